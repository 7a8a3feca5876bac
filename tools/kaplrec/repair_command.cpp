// repair: a copy of a recording with only what a player shows right and
// plays, so that it verifies clean.
//
// Two walks over the original. The first decodes every played frame, the
// key-frame groups side by side, and notes the frames that do not decode.
// The second writes the copy: every played record, less
//   - the damaged bytes and the records playback skips after them while it
//     waits for a key frame (the reader's and the walk's rules);
//   - each frame that does not decode and the frames after it up to the next
//     key frame: a player draws those delta frames on a picture that is not
//     theirs (the one before the frame that failed), so it shows them wrong;
//   - audio blocks before the copy's first key frame, should the first key
//     frame of the original not decode: a player of the copy waits for a key
//     frame and would skip them.
// The audio blocks a player plays among left-out frames stay, and sound as
// they did (see RepairWriter::record).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "format/records.h"
#include "tools/kaplrec/commands.h"
#include "tools/kaplrec/gop_decoder.h"
#include "tools/kaplrec/output_file.h"
#include "tools/kaplrec/tool_error.h"

namespace kaplrec {

namespace {

// Why a video frame of the original is not in the copy.
struct LeftOutReason {
    enum class Kind {
        kWaitAtStart,      // playback skips it waiting for the first key frame
        kWaitAfterDamage,  // playback skips it waiting for a key frame after damage
        kDoesNotDecode,    // it, or a frame before it in its key-frame group, does not decode
    };
    Kind kind = Kind::kWaitAtStart;
    // kWaitAfterDamage: file offset of the damage. kDoesNotDecode: frame
    // number of the frame that does not decode.
    uint64_t cause = 0;

    bool operator==(const LeftOutReason&) const = default;
};

// Consecutive frames left out for one reason.
struct LeftOutStretch {
    uint64_t first = 0;  // frame numbers of the original
    uint64_t last = 0;
    LeftOutReason reason;
};

// Copies the records a player plays and shows right; counts what it leaves out.
class RepairWriter final : public WalkVisitor {
  public:
    // `undecodable`: file offsets of the played frames that do not decode, in
    // file order.
    RepairWriter(OutputFile& out, std::vector<uint64_t> undecodable)
        : out_(out), undecodable_(std::move(undecodable)) {}

    void record(const WalkRecord& record) override {
        if (record.skipped) {
            leaveOut(record);
            ++skippedRecords_;
            if (record.isVideo()) {
                ++skippedFrames_;
                noteFrame(record.number, waitReason_);
            }
            return;
        }
        originalAudio_.copy(record.payload, record.length);
        if (record.isVideo()) {
            // A key frame that decodes needs no picture before it.
            if (record.isKey()) dropping_ = false;
            // Frames after the first failure of a group may fail too; they
            // are left out for that first one.
            if (!dropping_ &&
                std::binary_search(undecodable_.begin(), undecodable_.end(), record.offset)) {
                ++undecodableFrames_;
                dropping_ = true;
                dropCause_ = record.number;
            }
            if (dropping_) {
                leaveOut(record);
                ++droppedFrames_;
                noteFrame(record.number, {LeftOutReason::Kind::kDoesNotDecode, dropCause_});
                return;
            }
            if (record.isKey()) keyFrameWritten_ = true;
            write(record.frameWord, record.payload, record.length);
            ++keptFrames_;
            return;
        }
        if (!keyFrameWritten_) {
            leaveOut(record);
            ++audioBeforeKeyFrame_;
            if (!audioBeforeKeyFrameBlocks_.empty() &&
                audioBeforeKeyFrameBlocks_.back().second + 1 == record.number) {
                audioBeforeKeyFrameBlocks_.back().second = record.number;
            } else {
                audioBeforeKeyFrameBlocks_.push_back({record.number, record.number});
            }
            return;
        }
        // A player plays the first 320 bytes of its input buffer: a shorter
        // block is followed there by what the records before it left. Where
        // the records left out change those bytes, the block is written out
        // to 320 bytes with the ones a player of the original plays.
        PlayedAudio inCopy = copyAudio_;
        inCopy.copy(record.payload, record.length);
        if (record.length < PlayedAudio::BLOCK_BYTES &&
            std::memcmp(inCopy.block(), originalAudio_.block(), PlayedAudio::BLOCK_BYTES) != 0) {
            const uint32_t word =
                kapl::FrameWord::Make(record.type, PlayedAudio::BLOCK_BYTES, record.frameWord >> 24)
                    .value;
            write(word, originalAudio_.block(), PlayedAudio::BLOCK_BYTES);
            ++lengthenedAudioBlocks_;
            return;
        }
        write(record.frameWord, record.payload, record.length);
    }

    void gap(const WalkGap& gap) override {
        leftOutBytes_ += gap.length;
        waitReason_ = {LeftOutReason::Kind::kWaitAfterDamage, gap.offset};
    }

    uint64_t keptFrames_ = 0;
    uint64_t keptRecords_ = 0;
    uint64_t leftOutBytes_ = 0;
    uint64_t skippedRecords_ = 0;  // passed over by key-frame waits
    uint64_t skippedFrames_ = 0;
    // Played frames that do not decode, the first of their key-frame groups.
    uint64_t undecodableFrames_ = 0;
    uint64_t droppedFrames_ = 0;  // those and the frames after them in their groups
    uint64_t audioBeforeKeyFrame_ = 0;
    // Their audio block numbers, as (first, last) stretches.
    std::vector<std::pair<uint64_t, uint64_t>> audioBeforeKeyFrameBlocks_;
    uint64_t lengthenedAudioBlocks_ = 0;
    std::vector<LeftOutStretch> stretches_;  // in file order

  private:
    void write(uint32_t frameWord, const uint8_t* payload, uint32_t length) {
        // The magic is written as it should be: playback never looks at the
        // magic of a record it steps to, so the bytes there may be anything.
        uint8_t head[8];
        const uint32_t magic = kapl::RECORD_MAGIC;
        std::memcpy(head, &magic, 4);
        std::memcpy(head + 4, &frameWord, 4);
        out_.write(head, sizeof head);
        out_.write(payload, length);
        copyAudio_.copy(payload, length);
        ++keptRecords_;
    }

    void leaveOut(const WalkRecord& record) { leftOutBytes_ += 8 + uint64_t{record.length}; }

    void noteFrame(uint64_t number, const LeftOutReason& reason) {
        if (!stretches_.empty() && stretches_.back().last + 1 == number &&
            stretches_.back().reason == reason) {
            stretches_.back().last = number;
            return;
        }
        stretches_.push_back({number, number, reason});
    }

    OutputFile& out_;
    const std::vector<uint64_t> undecodable_;
    LeftOutReason waitReason_;  // of the key-frame wait that skips records
    bool dropping_ = false;     // from a frame that does not decode to the next key frame
    uint64_t dropCause_ = 0;
    bool keyFrameWritten_ = false;
    PlayedAudio originalAudio_;  // what a player of the original plays for an audio block
    PlayedAudio copyAudio_;      // what a player of the copy plays
};

std::string Frames(uint64_t first, uint64_t last) {
    if (first == last) return "frame " + std::to_string(first);
    return "frames " + std::to_string(first) + ".." + std::to_string(last);
}

std::string Why(const LeftOutStretch& s) {
    const std::string them = s.first == s.last ? "it" : "them";
    switch (s.reason.kind) {
        case LeftOutReason::Kind::kWaitAtStart:
            return "playback skips " + them + " waiting for the first key frame";
        case LeftOutReason::Kind::kWaitAfterDamage:
            return "playback skips " + them +
                   " waiting for a key frame after the damage at offset " +
                   std::to_string(s.reason.cause);
        case LeftOutReason::Kind::kDoesNotDecode:
            break;
    }
    // A stretch of this kind starts at the frame that does not decode.
    std::string text = "frame " + std::to_string(s.first) + " does not decode";
    if (s.last > s.first) {
        text += ", and a player draws " + Frames(s.first + 1, s.last) +
                " after it, up to the next key frame, on a picture that is not theirs";
    }
    return text;
}

// Decodes every frame the walk plays as verify does; the file offsets of the
// ones that do not decode, in file order. Within a key-frame group everything
// from its first failure on is left out, so only the first failure of each
// group counts, and that one is the same however the groups are decoded.
std::vector<uint64_t> UndecodableFrames(const RecordingFile& file, uint32_t inputCapacity,
                                        unsigned threads) {
    std::vector<uint64_t> offsets;
    if (threads == 1) {
        // In order, holding no more than the record in hand.
        for (const Problem& p : SurveyRecording(file, true).problems) {
            if (p.kind == Problem::Kind::kDecodeFailed) offsets.push_back(p.offset);
        }
        return offsets;
    }
    // The groups side by side; the frames that a worker decodes after a key
    // frame that failed (on another group's picture) are left out anyway, so
    // they need no second decoding in order.
    GroupDecoder groups(file, threads);
    WalkRecords(file, inputCapacity, groups);
    for (const FailedDecode& failed : groups.finish().failures) offsets.push_back(failed.offset);
    return offsets;
}

}  // namespace

int RunRepair(const std::string& in, const std::string& out, bool force, unsigned jobs) {
    if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
    const std::vector<std::string> inputs{in};
    CheckOutputPath(out, force, inputs);
    RecordingFile file(in);
    FrameDecoder decoder(in, file.header());
    std::vector<uint64_t> undecodable = UndecodableFrames(file, decoder.inputCapacity(), jobs);

    OutputFile output(out, force, inputs);
    output.write(file.headerBytes(), kapl::FILE_HEADER_BYTES);
    RepairWriter writer(output, std::move(undecodable));
    WalkRecords(file, decoder.inputCapacity(), writer);
    if (writer.keptFrames_ > 0x7FFFFFFF) throw ToolError(out + ": too many frames for a header");
    const int32_t total = static_cast<int32_t>(writer.keptFrames_);
    output.writeAt(kapl::FileHeader::TOTAL_FRAMES_AT, &total, 4);
    output.commit();

    const auto count = [](uint64_t n) { return static_cast<unsigned long long>(n); };
    std::printf("%s: %llu records kept (%llu video frames)", out.c_str(),
                count(writer.keptRecords_), count(writer.keptFrames_));
    if (writer.leftOutBytes_ == 0) {
        std::printf("; nothing left out\n");
    } else {
        std::string parts;
        const auto add = [&](const std::string& part) {
            parts += (parts.empty() ? "" : ", ") + part;
        };
        if (writer.skippedRecords_ > 0 ||
            (writer.droppedFrames_ == 0 && writer.audioBeforeKeyFrame_ == 0)) {
            add(std::to_string(writer.skippedRecords_) + " records playback skips (" +
                std::to_string(writer.skippedFrames_) + " video frames)");
        }
        if (writer.droppedFrames_ > 0) {
            const uint64_t failed = writer.undecodableFrames_;
            const uint64_t after = writer.droppedFrames_ - failed;
            const bool one = failed == 1;
            if (after == 0) {
                add(std::to_string(failed) + (one ? " video frame that does not decode"
                                                  : " video frames that do not decode"));
            } else {
                add(std::to_string(writer.droppedFrames_) +
                    " video frames a player does not show right (" + std::to_string(failed) +
                    (one ? " does not decode, " : " do not decode, ") + std::to_string(after) +
                    " are delta frames after " + (one ? "it" : "them") + ")");
            }
        }
        if (writer.audioBeforeKeyFrame_ > 0) {
            add(std::to_string(writer.audioBeforeKeyFrame_) +
                " audio blocks before the first key frame that decodes");
        }
        std::printf("; left out %llu bytes: %s\n", count(writer.leftOutBytes_), parts.c_str());
    }
    if (file.header().totalFrames != total) {
        std::printf("  header frame count %d -> %d\n", file.header().totalFrames, total);
    }
    // Where the frame numbers of the copy come to differ from the original's.
    uint64_t lower = 0;
    for (const LeftOutStretch& s : writer.stretches_) {
        lower += s.last - s.first + 1;
        const bool one = s.first == s.last;
        std::printf("  %s of %s %s; frame numbers after %s are %llu lower: %s\n",
                    Frames(s.first, s.last).c_str(), in.c_str(),
                    one ? "is not there" : "are not there", one ? "it" : "them", count(lower),
                    Why(s).c_str());
    }
    for (const auto& [first, last] : writer.audioBeforeKeyFrameBlocks_) {
        const bool one = first == last;
        std::printf(
            "  audio %s of %s %s not there: a player of the copy would skip %s waiting "
            "for its first key frame\n",
            (one ? "block " + std::to_string(first)
                 : "blocks " + std::to_string(first) + ".." + std::to_string(last))
                .c_str(),
            in.c_str(), one ? "is" : "are", one ? "it" : "them");
    }
    if (writer.lengthenedAudioBlocks_ > 0) {
        std::printf(
            "  %llu short audio blocks written out to 320 bytes, with the bytes a player of %s "
            "plays after each (left there by the frames left out before it)\n",
            count(writer.lengthenedAudioBlocks_), in.c_str());
    }
    return STATUS_OK;
}

}  // namespace kaplrec
