// snapshot: one frame as a picture file, decoded from the key frame before it.
#include <cstdio>
#include <optional>

#include "tools/kaplrec/commands.h"
#include "tools/kaplrec/output_file.h"
#include "tools/kaplrec/picture_file.h"
#include "tools/kaplrec/played_media.h"
#include "tools/kaplrec/tool_error.h"

namespace kaplrec {

namespace {

// First pass, without decoding: where the frame is and the key frame before it.
class FrameFinder final : public WalkVisitor {
  public:
    // Remembers the target number; record() and keepGoing() then end the pass as soon as that
    // frame turns up.
    explicit FrameFinder(uint64_t target) : target_(target) {}
    void record(const WalkRecord& record) override {
        if (!record.isVideo()) return;
        // The key frame is noted before the target test, so a target that is itself a key frame
        // becomes its own starting point.
        if (record.isKey()) key_ = record;
        // Numbers start at 0, so the last number 99 gives 100 frames. The count is partial when
        // the target stops the pass, but it is printed only when the target was not found.
        frames_ = record.number + 1;
        if (record.number == target_) {
            found_ = record;
            done_ = true;
        }
    }
    void gap(const WalkGap&) override {}
    bool keepGoing() override { return !done_; }

    uint64_t target_;
    uint64_t frames_ = 0;
    std::optional<WalkRecord> key_;
    std::optional<WalkRecord> found_;
    bool done_ = false;
};

}  // namespace

int RunSnapshot(const std::string& path, uint64_t frame, const std::string& out, bool force) {
    ImageFormatOf(out);
    const std::vector<std::string> inputs{path};
    CheckOutputPath(out, force, inputs);
    RecordingFile file(path);
    // The first pass decodes nothing, yet it needs the decoder for its input capacity.
    FrameDecoder decoder(path, file.header());

    FrameFinder finder(frame);
    WalkRecords(file, decoder.inputCapacity(), finder);
    if (!finder.found_) {
        throw ToolError(path + ": there is no frame " + std::to_string(frame) + " (it has " +
                        std::to_string(finder.frames_) + " frames)");
    }
    // Must come before key_ is dereferenced: a frame skipped at the start of the recording can
    // have no key frame before it.
    if (finder.found_->skipped) {
        throw ToolError(path + ": frame " + std::to_string(frame) +
                        " is not shown: playback passes over it waiting for a key frame");
    }
    // A played frame always has a key frame before it (the wait ends there).
    const WalkRecord& key = *finder.key_;

    std::optional<RgbImage> image;
    // Called for pictures from the key frame on; the earlier ones serve only as references, so
    // just the target is converted to RGB.
    PlayedMedia media(decoder,
                      [&](const WalkRecord& record, const PictureRef& picture) {
                          if (record.number != frame) return;
                          image = ToRgb(picture);
                      },
                      {});
    WalkStart start;
    start.offset = key.offset;
    // Numbering continues from the key frame's own number. With the key frame at 250 and frame 263
    // wanted, 14 frames go through the decoder and the last one still matches the target.
    start.videoNumber = key.number;
    // Stops once the frame is reached, decoded or not.
    class Until final : public WalkVisitor {
      public:
        Until(PlayedMedia& media, uint64_t frame) : media_(media), frame_(frame) {}
        void record(const WalkRecord& record) override {
            media_.record(record);
            if (record.isVideo() && record.number >= frame_) done_ = true;
        }
        void gap(const WalkGap&) override {}
        bool keepGoing() override { return !done_; }

      private:
        PlayedMedia& media_;
        uint64_t frame_;
        bool done_ = false;
    } until(media, frame);
    WalkRecords(file, decoder.inputCapacity(), until, start);
    // The image stays empty when the target was reached but gave no picture. The count of failed
    // decodes then chooses the wording.
    if (!image) {
        throw ToolError(path + ": frame " + std::to_string(frame) +
                        (media.failedDecodes() > 0
                             ? " cannot be decoded (it or a frame before it "
                               "back to the key frame " +
                                   std::to_string(key.number) + " does not decode)"
                             : " cannot be decoded"));
    }
    WriteImage(*image, out, force, inputs);
    std::printf("%s: frame %llu (%s), %dx%d, decoded from the key frame %llu at offset %llu\n",
                out.c_str(), static_cast<unsigned long long>(frame),
                FrameTime(frame, file.header()).c_str(), image->width, image->height,
                static_cast<unsigned long long>(key.number),
                static_cast<unsigned long long>(key.offset));
    return STATUS_OK;
}

}  // namespace kaplrec
