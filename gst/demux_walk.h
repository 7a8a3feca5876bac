// The records of a recording one at a time, as a player's playback thread
// reaches them: the record reader's window and refills, the scan for the
// next magic after damage, and the wait for a key frame at the start, after
// a seek that found none and after every damaged stretch.
#pragma once

#include <cstdint>

#include "format/record_reader.h"
#include "format/records.h"

namespace kapl::gst {

class DemuxWalk {
  public:
    struct Step {
        enum class Kind {
            kRecord,   // a record playback reaches; see the fields below
            kDamaged,  // bytes the scan passed over; a key-frame wait follows
            kEnd,      // nothing more is played
        };
        Kind kind = Kind::kEnd;
        uint64_t offset = 0;  // file offset of the record's magic, or of the damage
        uint32_t type = 0;
        uint32_t length = 0;
        const uint8_t* payload = nullptr;  // valid until the next call
        bool skipped = false;              // passed over by the key-frame wait
        uint64_t number = 0;               // video: video records before it; audio: audio records
    };

    // `window` holds READ_WINDOW_SIZE bytes; `inputCapacity` is that of the
    // decoder the records are for (the frame-word rule).
    DemuxWalk(platform::FileService& files, platform::FileHandle file, uint8_t* window,
              uint32_t inputCapacity)
        : reader_(files, file, window) {
        rule_.inputCapacity = inputCapacity;
    }

    // From the start of the records, as playback starts.
    void startAtBeginning();
    // From the record at `offset`, as a seek lays out the window.
    void startAt(uint64_t offset, bool waitForKeyFrame, uint64_t videoNumber, uint64_t audioNumber);

    // The next step. `keepGoing(argument)` is asked before each window the
    // scan after damage reads; a no ends the walk (kEnd).
    Step next(bool (*keepGoing)(const void*), const void* argument);

  private:
    RecordReader reader_;
    DecoderContext rule_{};
    bool waiting_ = true;
    bool ended_ = false;
    uint32_t pendingSkip_ = 0;
    bool skipPending_ = false;
    uint64_t videoNumber_ = 0;
    uint64_t audioNumber_ = 0;
};

}  // namespace kapl::gst
