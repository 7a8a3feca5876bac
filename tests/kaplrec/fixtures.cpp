/*
 * Builds the recordings that the kaplrec tests run on, each as a temporary file paired with a
 * Fixture saying what playback should find in it. A builder drives one Writer through frames and
 * tone blocks in order and fills the fixture from its loop index and the byte offsets noted before
 * each write, so the expectations do not depend on reading the file back. The finish call closes
 * the recording and hands back a copy of the fixture. Setup that fails to open, encode or finish
 * aborts the test program.
 */
#include "tests/kaplrec/fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/fixtures/recording_builder.h"
#include "tools/recording_writer.h"
#include "tools/test_pattern.h"

namespace kaplrec::testing {

namespace {

using kapl::tools::RecordingWriter;

// Writes frames and tone blocks and notes where each record starts.
class Writer {
  public:
    // A builder that passes a frame count must also set headerFrames in the fixture itself; this
    // constructor does not copy it there.
    explicit Writer(const std::string& name, int32_t headerFrames = -1) {
        fixture_.name = name;
        fixture_.path = TempPath(name + ".kap");
        kapl::tools::RecordingHeader header{WIDTH, HEIGHT, 0, 0, headerFrames};
        if (!writer_.open(fixture_.path, header)) std::abort();
        if (headerFrames >= 0) writer_.keepTotalFrames();
    }
    // Where the next record will start. Taken before and after a write, it gives that record's
    // place and length.
    uint64_t offset() const { return writer_.bytesWritten(); }
    // Frame `frame` of the pattern as a record; `broken` gives it a frame
    // word of type 9, which the decoder refuses.
    uint64_t frame(int frame, bool broken = false, bool garbage = false) {
        const bool key = frame % KEY_EVERY == 0;
        const kadc::Picture picture = PatternFrame(frame);
        // Encoding happens even for a frame about to be spoiled, so the encoder moves on and later
        // delta frames build on a picture the file lacks. Frames must therefore be passed in
        // order.
        auto payload = encoder_.encode(picture.view(), key);
        if (!payload) std::abort();
        if (garbage) payload = std::vector<uint8_t>(200, 0x55);
        const uint64_t at = offset();
        if (broken) {
            auto bytes = kapl::tools::EncodeRecord(9, *payload);
            writer_.writeBytes(bytes);
        } else {
            writer_.writeRecord(key ? kapl::tools::TYPE_KEY : kapl::tools::TYPE_DELTA, *payload);
        }
        return at;
    }
    uint64_t tone(int block, uint32_t bytes = kapl::tools::AUDIO_BLOCK_BYTES) {
        const uint64_t at = offset();
        std::vector<uint8_t> samples = kapl::tools::ToneBlock(block);
        // A smaller size cuts the block's end off; a larger one pads it with zero bytes.
        samples.resize(bytes);
        writer_.writeRecord(kapl::tools::TYPE_AUDIO, samples);
        return at;
    }
    void bytes(const std::vector<uint8_t>& raw) { writer_.writeBytes(raw); }
    Fixture& fixture() { return fixture_; }
    // Returns a copy, so changes made through fixture() after this call do not reach the caller. A
    // headerFrames still at 0 counts as not set and takes the number of video records.
    Fixture finish() {
        if (!writer_.finish()) std::abort();
        if (fixture_.headerFrames == 0) fixture_.headerFrames = writer_.videoRecords();
        return fixture_;
    }
    kadc::Encoder& encoder() { return encoder_; }

  private:
    Fixture fixture_;
    RecordingWriter writer_;
    kadc::Encoder encoder_{WIDTH, HEIGHT};
};

}  // namespace

kadc::Picture PatternFrame(int frame) {
    kadc::Picture picture(WIDTH, HEIGHT);
    kapl::tools::DrawTestPattern(frame, picture);
    return picture;
}

std::string TempPath(const std::string& name) {
    // The builder's folder for this run, removed when the run ends.
    const std::string probe = kapl::testing::WriteTempFile({}, "probe");
    const std::filesystem::path folder = std::filesystem::path(probe).parent_path();
    std::filesystem::remove(probe);
    static int counter = 0;
    // The counter goes in front so that the extension stays last. Asking twice for "clean.kap" may
    // give "1-clean.kap" and "2-clean.kap", so callers must keep the path they were given.
    return (folder / (std::to_string(++counter) + "-" + name)).string();
}

// A file that cannot be opened gives the same empty result as an empty one.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::fclose(file);
    return bytes;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        std::abort();
    }
    std::fclose(file);
}

// Expects a plain 44-byte header with the data length in bytes 40 to 43, and that many bytes after
// it.
std::vector<uint8_t> WavSamples(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    if (bytes.size() < 44) return {};
    uint32_t length = 0;
    std::memcpy(&length, bytes.data() + 40, 4);
    return std::vector<uint8_t>(bytes.begin() + 44, bytes.begin() + 44 + length);
}

Fixture CleanRecording() {
    Writer w("clean");
    Fixture& f = w.fixture();
    for (int i = 0; i < FRAMES; ++i) {
        const uint64_t at = w.frame(i);
        if (i % KEY_EVERY == 0) f.keyFrameTable.push_back({i, at});
        f.shown.push_back({i, i});
        w.tone(i);
        f.playedBlocks.push_back(i);
    }
    f.frames = FRAMES;
    // Exact only while FRAMES is a multiple of KEY_EVERY: 25 frames with a key every 10 would have
    // three keys, but the division gives 2.
    f.keyFrames = FRAMES / KEY_EVERY;
    f.audioBlocks = FRAMES;
    return w.finish();
}

// Like the clean recording, but with tone blocks of the given size and playedBlocks left empty.
Fixture ShortToneRecording(uint32_t toneBytes) {
    Writer w("short-tones");
    Fixture& f = w.fixture();
    for (int i = 0; i < FRAMES; ++i) {
        const uint64_t at = w.frame(i);
        if (i % KEY_EVERY == 0) f.keyFrameTable.push_back({i, at});
        f.shown.push_back({i, i});
        w.tone(i, toneBytes);
    }
    f.frames = FRAMES;
    f.keyFrames = FRAMES / KEY_EVERY;
    f.audioBlocks = FRAMES;
    return w.finish();
}

Fixture DamagedRecording() {
    Writer w("damaged", FRAMES);
    Fixture& f = w.fixture();
    f.headerFrames = FRAMES;
    ExpectedProblem brokenWord{"damaged"};
    ExpectedProblem stray{"damaged"};
    // The broken record at 5 gets no number, so later pictures are one behind: picture 6 is number
    // 5, and key picture 10 is number 9.
    uint64_t number = 0;  // frame numbers as playback counts them
    for (int i = 0; i < FRAMES; ++i) {
        const uint64_t at = w.frame(i, i == 5);
        if (i == 5) {
            brokenWord.offset = at;
            brokenWord.length = w.offset() - at;  // up to the tone block's magic
        } else {
            if (i % KEY_EVERY == 0) f.keyFrameTable.push_back({number, at});
            const bool skipped = (i > 5 && i < 10) || (i > 13 && i < 20);
            if (skipped) {
                ExpectedProblem& p = i < 10 ? brokenWord : stray;
                // The old count is 0 only for the first skipped frame. The broken word skips
                // pictures 6 to 9, numbers 5 to 8; the stray bytes skip pictures 14 to 19, numbers
                // 13 to 18.
                if (p.skippedFrames++ == 0) p.firstSkippedFrame = number;
            } else {
                f.shown.push_back({number, i});
            }
            for (auto [resumeAt, p] : {std::pair{10, &brokenWord}, std::pair{20, &stray}}) {
                if (i != resumeAt) continue;
                p->resumes = true;
                p->resumeOffset = at;
                p->resumeFrame = number;
            }
            ++number;
        }
        w.tone(i);
        // Block 5 is skipped too, as it follows the broken record, which makes five blocks for
        // four frames.
        const bool toneSkipped = (i >= 5 && i < 10) || (i > 13 && i < 20);
        if (toneSkipped) {
            ++(i < 10 ? brokenWord : stray).skippedAudioBlocks;
        } else {
            f.playedBlocks.push_back(i);
        }
        // Written after tone 13, so frame 13 and its block still play and the damage lies between
        // two records.
        if (i == 13) {
            stray.offset = w.offset();
            stray.length = 37;
            w.bytes(std::vector<uint8_t>(37, 0xEE));
        }
    }
    f.frames = FRAMES - 1;
    f.keyFrames = FRAMES / KEY_EVERY;
    f.audioBlocks = FRAMES;
    f.problems = {brokenWord, stray};
    return w.finish();
}

Fixture CutShortRecording() {
    Writer w("cut");
    Fixture& f = w.fixture();
    uint64_t last = 0;
    for (int i = 0; i < FRAMES; ++i) {
        last = w.frame(i);
        if (i % KEY_EVERY == 0) f.keyFrameTable.push_back({i, last});
        if (i + 1 < FRAMES) {
            f.shown.push_back({i, i});
            w.tone(i);
            f.playedBlocks.push_back(i);
        }
    }
    Fixture done = w.finish();
    const uint64_t size = std::filesystem::file_size(done.path);
    // Cuts into the last frame, which has no tone block after it. The file must be finished first,
    // and that record must be longer than 50 bytes. With the record at 10000 and a size of 10300,
    // the damage is 250 bytes long.
    std::filesystem::resize_file(done.path, size - 50);
    done.headerFrames = FRAMES;
    done.frames = FRAMES - 1;
    done.keyFrames = FRAMES / KEY_EVERY;
    done.audioBlocks = FRAMES - 1;
    ExpectedProblem cut{"cut-short"};
    cut.offset = last;
    cut.length = size - 50 - last;
    done.problems = {cut};
    return done;
}

Fixture NoKeyFrameRecording() {
    Writer w("nokey", 19);
    Fixture& f = w.fixture();
    ExpectedProblem start{"no-key-frame-at-start"};
    start.offset = 64;
    // Frame 0, the only key frame, is encoded but not written.
    kadc::Encoder& encoder = w.encoder();
    // The deltas that follow need this picture as their base in the encoder. Going through frame()
    // would have written it to the file.
    if (!encoder.encode(PatternFrame(0).view(), true)) std::abort();
    for (int i = 1; i < 20; ++i) {
        auto payload = encoder.encode(PatternFrame(i).view(), false);
        if (!payload) std::abort();
        w.bytes(kapl::tools::EncodeRecord(kapl::tools::TYPE_DELTA, *payload));
        ++start.skippedFrames;
    }
    start.length = w.offset() - 64;
    f.headerFrames = 19;
    f.frames = 19;
    f.problems = {start};
    return w.finish();
}

Fixture BadKeyFrameRecording(uint64_t& keyOffset) {
    Writer w("badkey");
    for (int i = 0; i < FRAMES; ++i) {
        // Record 10 keeps its key frame type and only its payload is garbage. The caller gets its
        // place through keyOffset; no problems are listed in the fixture.
        const uint64_t at = w.frame(i, false, i == 10);
        if (i == 10) keyOffset = at;
        w.tone(i);
    }
    return w.finish();
}

}  // namespace kaplrec::testing
