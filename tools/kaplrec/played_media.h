// What a player shows and plays of a recording, in order: every picture the
// decoder delivers and every audio block played, with the numbers playback
// gives them.
#pragma once

#include <functional>

#include "tools/kaplrec/frame_decoder.h"
#include "tools/kaplrec/record_walk.h"

namespace kaplrec {

class PlayedMedia : public WalkVisitor {
  public:
    using FrameSink = std::function<void(const WalkRecord& record, const PictureRef& picture)>;
    using AudioSink = std::function<void(const WalkRecord& record, const uint8_t* block)>;

    // `onFrame` gets each delivered picture, `onAudio` the 320 bytes of each
    // played audio block; either may be empty. With keyFramesOnly only key
    // frames are decoded (a key frame needs no picture before it), for
    // sheets of key frames.
    PlayedMedia(FrameDecoder& decoder, FrameSink onFrame, AudioSink onAudio,
                bool keyFramesOnly = false)
        : decoder_(decoder),
          onFrame_(std::move(onFrame)),
          onAudio_(std::move(onAudio)),
          keyFramesOnly_(keyFramesOnly) {}

    void record(const WalkRecord& record) override;
    void gap(const WalkGap&) override {}
    bool keepGoing() override { return !stopped_; }

    // Ends the walk after the current record.
    void stop() { stopped_ = true; }
    uint64_t failedDecodes() const { return failedDecodes_; }

  private:
    FrameDecoder& decoder_;
    FrameSink onFrame_;
    AudioSink onAudio_;
    bool keyFramesOnly_;
    bool stopped_ = false;
    uint64_t failedDecodes_ = 0;
    PlayedAudio audio_;
};

}  // namespace kaplrec
