// repair: a copy of a recording with only what playback plays, so that it
// plays the same pictures and sound and verifies clean.
#include <cstdio>
#include <cstring>

#include "format/records.h"
#include "tools/kaplrec/commands.h"
#include "tools/kaplrec/output_file.h"
#include "tools/kaplrec/tool_error.h"

namespace kaplrec {

namespace {

// Copies every played record; counts what is left out.
class RepairWriter final : public WalkVisitor {
  public:
    explicit RepairWriter(OutputFile& out) : out_(out) {}

    void record(const WalkRecord& record) override {
        if (record.skipped) {
            ++leftOutRecords_;
            leftOutBytes_ += 8 + uint64_t{record.length};
            if (record.isVideo()) {
                ++leftOutFrames_;
                // Frame numbers after this one are one lower in the copy.
                shifts_.push_back(record.number);
            }
            return;
        }
        // The magic is written as it should be: playback never looks at the
        // magic of a record it steps to, so the bytes there may be anything.
        uint8_t head[8];
        const uint32_t magic = kapl::RECORD_MAGIC;
        std::memcpy(head, &magic, 4);
        std::memcpy(head + 4, &record.frameWord, 4);
        out_.write(head, sizeof head);
        out_.write(record.payload, record.length);
        if (record.isVideo()) ++keptFrames_;
        ++keptRecords_;
    }
    void gap(const WalkGap& gap) override { leftOutBytes_ += gap.length; }

    uint64_t keptFrames_ = 0;
    uint64_t keptRecords_ = 0;
    uint64_t leftOutFrames_ = 0;
    uint64_t leftOutRecords_ = 0;
    uint64_t leftOutBytes_ = 0;
    std::vector<uint64_t> shifts_;  // frame numbers of the frames left out

  private:
    OutputFile& out_;
};

}  // namespace

int RunRepair(const std::string& in, const std::string& out, bool force) {
    RecordingFile file(in);
    FrameDecoder decoder(in, file.header());
    const std::vector<std::string> inputs{in};
    OutputFile output(out, force, inputs);
    output.write(file.headerBytes(), kapl::FILE_HEADER_BYTES);
    RepairWriter writer(output);
    WalkRecords(file, decoder.inputCapacity(), writer);
    if (writer.keptFrames_ > 0x7FFFFFFF) throw ToolError(out + ": too many frames for a header");
    const int32_t total = static_cast<int32_t>(writer.keptFrames_);
    output.writeAt(kapl::FileHeader::TOTAL_FRAMES_AT, &total, 4);
    output.commit();

    std::printf("%s: %llu records kept (%llu video frames)", out.c_str(),
                static_cast<unsigned long long>(writer.keptRecords_),
                static_cast<unsigned long long>(writer.keptFrames_));
    if (writer.leftOutBytes_ == 0) {
        std::printf("; nothing left out\n");
    } else {
        std::printf("; left out %llu bytes: %llu records playback skips (%llu video frames)\n",
                    static_cast<unsigned long long>(writer.leftOutBytes_),
                    static_cast<unsigned long long>(writer.leftOutRecords_),
                    static_cast<unsigned long long>(writer.leftOutFrames_));
    }
    if (file.header().totalFrames != total) {
        std::printf("  header frame count %d -> %d\n", file.header().totalFrames, total);
    }
    // Where the frame numbers of the copy come to differ from the original's.
    for (size_t i = 0; i < writer.shifts_.size();) {
        size_t j = i;
        while (j + 1 < writer.shifts_.size() && writer.shifts_[j + 1] == writer.shifts_[j] + 1) ++j;
        std::printf(
            "  frames %llu..%llu of %s are not there; frame numbers after them are %llu "
            "lower\n",
            static_cast<unsigned long long>(writer.shifts_[i]),
            static_cast<unsigned long long>(writer.shifts_[j]), in.c_str(),
            static_cast<unsigned long long>(j + 1));
        i = j + 1;
    }
    return STATUS_OK;
}

}  // namespace kaplrec
