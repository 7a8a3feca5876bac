// kaplrec as a user runs it: the reports on recordings with damage at known
// offsets, the outputs of every command, and one clear line for bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "nlohmann/json.hpp"
#include "pixel/rgb32.h"
#include "tests/fixtures/recording_builder.h"
#include "tests/kaplrec/fixtures.h"
#include "tests/kaplrec/run_tool.h"
#include "tools/recording_writer.h"
#include "tools/test_pattern.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include "stb/stb_image.h"

namespace kaplrec::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The recording is made on the first call and kept for the life of the process, so tests share one
// file and references to the fixture stay valid. A test that needs other bytes must read the file
// and write its changed copy under another name, as changing this one would disturb the tests that
// run later.
const Fixture& Clean() {
    static const Fixture f = CleanRecording();
    return f;
}
const Fixture& Damaged() {
    static const Fixture f = DamagedRecording();
    return f;
}
const Fixture& CutShort() {
    static const Fixture f = CutShortRecording();
    return f;
}
const Fixture& NoKeyFrame() {
    static const Fixture f = NoKeyFrameRecording();
    return f;
}

// The position in this list is the parameter of the Reports tests. A fixture added here is not
// picked up by them until the upper bound of their Range grows as well.
std::vector<const Fixture*> AllFixtures() {
    return {&Clean(), &Damaged(), &CutShort(), &NoKeyFrame()};
}

// Counts newline characters, so a message without a final newline gives 0. Tests that expect 1
// therefore also demand that the error line is ended.
size_t Lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Files in the folder of `path` whose names start with its name: the output
// and anything temporary left beside it.
std::vector<std::string> FilesBeside(const std::string& path) {
    std::vector<std::string> found;
    const fs::path p(path);
    for (const auto& entry : fs::directory_iterator(p.parent_path())) {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 is a starts-with test. For bad.kap it finds bad.kap itself and
        // also a name such as bad.kap.tmp, so an empty result means that neither output nor
        // leftover exists.
        if (name.rfind(p.filename().string(), 0) == 0) found.push_back(name);
    }
    return found;
}

// The pixels a player's snapshot has for pattern frame `frame`, as RGB.
std::vector<uint8_t> PatternRgb(int frame) {
    // Runs the pattern picture through the library's own colour conversion, so a snapshot can be
    // compared for equality instead of within a tolerance. The conversion gives four bytes a
    // pixel, blue first; the loop drops the fourth and turns the order round to the one LoadRgb
    // returns.
    const kadc::Picture p = PatternFrame(frame);
    std::vector<uint8_t> bgrx(size_t{WIDTH} * HEIGHT * 4);
    kapl::ConvertYuv420ToRgb32(bgrx.data(), WIDTH * 4, p.y.data(), p.u.data(), p.v.data(),
                               p.lumaPitch, p.chromaPitch, WIDTH, HEIGHT, 0);
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < bgrx.size(); i += 4) {
        rgb.insert(rgb.end(), {bgrx[i + 2], bgrx[i + 1], bgrx[i]});
    }
    return rgb;
}

std::vector<uint8_t> LoadRgb(const std::string& path, int& width, int& height) {
    int channels = 0;
    // Asking for 3 channels gives the same RGB layout whatever the image file stores. A file that
    // cannot be read gives an empty vector, which then fails the comparison with the expected
    // pixels.
    unsigned char* pixels = stbi_load(path.c_str(), &width, &height, &channels, 3);
    if (pixels == nullptr) return {};
    std::vector<uint8_t> rgb(pixels, pixels + size_t(width) * height * 3);
    stbi_image_free(pixels);
    return rgb;
}

// A YUV4MPEG2 stream of pattern frames, written here byte by byte.
std::string PatternY4m(int frames, int width, int height, const std::string& rate,
                       const std::string& colour = " C420jpeg XYSCSS=420JPEG") {
    // The colour text is appended directly after A1:1, so a caller's value must bring its own
    // leading space, as " C422" does. The default is the tag that export writes, which the
    // byte-for-byte comparison in the Make tests depends on.
    std::string text = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                       " F" + rate + " Ip A1:1" + colour + "\n";
    for (int i = 0; i < frames; ++i) {
        kadc::Picture p(width, height);
        kapl::tools::DrawTestPattern(i, p);
        text += "FRAME\n";
        // The planes are appended whole, without going row by row. That is right only while a
        // Picture's rows have no padding, because the stream format has no room for any.
        text.append(p.y.begin(), p.y.end());
        text.append(p.u.begin(), p.u.end());
        text.append(p.v.begin(), p.v.end());
    }
    return text;
}

std::string WriteText(const std::string& name, const std::string& text) {
    const std::string path = TempPath(name);
    WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path;
}

// --- info, index, verify on the four fixtures ---

class Reports : public ::testing::TestWithParam<int> {
  protected:
    // GetParam() is an index into AllFixtures(), from 0 to 3, so each test body runs once for each
    // recording.
    const Fixture& fixture() const { return *AllFixtures()[static_cast<size_t>(GetParam())]; }
};

TEST_P(Reports, InfoFindsTheRegionsAtTheirOffsets) {
    const Fixture& f = fixture();
    const ToolRun run = RunTool({"info", "--json", f.path});
    ASSERT_EQ(run.status, 0) << run.err;
    // info prints an array with one object for each file it was given, so a single recording is
    // element 0. at() throws if the array is empty, which fails the test instead of reading past
    // the end.
    const json j = json::parse(run.out).at(0);
    EXPECT_EQ(j["frames"], f.frames);
    EXPECT_EQ(j["keyFrames"], f.keyFrames);
    EXPECT_EQ(j["audioBlocks"], f.audioBlocks);
    EXPECT_EQ(j["header"]["totalFrames"], f.headerFrames);
    // The header's frame count is a claim and f.frames is what the file holds. The flag must be
    // true exactly when they are equal, so a fixture with a wrong claim expects false here.
    EXPECT_EQ(j["headerCountAgrees"], uint64_t(f.headerFrames) == f.frames);
    EXPECT_EQ(j["playedFrames"], f.shown.size());
    EXPECT_EQ(j["size"], fs::file_size(f.path));
    const json& problems = j["problems"];
    // This has to be an ASSERT: the loop below uses one index for both lists, and a longer report
    // would read past the end of f.problems.
    ASSERT_EQ(problems.size(), f.problems.size()) << problems.dump(1);
    for (size_t i = 0; i < problems.size(); ++i) {
        const ExpectedProblem& e = f.problems[i];
        const json& p = problems[i];
        SCOPED_TRACE(p.dump());
        EXPECT_EQ(p["kind"], e.kind);
        EXPECT_EQ(p["offset"], e.offset);
        EXPECT_EQ(p["length"], e.length);
        // For a recording that stops inside a record only the kind, offset and length are
        // compared; the skip and resume fields are not looked at.
        if (e.kind == "cut-short") continue;
        EXPECT_EQ(p["skippedFrames"], e.skippedFrames);
        // The number of the first skipped frame means something only when at least one frame was
        // skipped, so it is left unchecked for a count of 0.
        if (e.skippedFrames > 0) {
            EXPECT_EQ(p["firstSkippedFrame"], e.firstSkippedFrame);
        }
        EXPECT_EQ(p["skippedAudioBlocks"], e.skippedAudioBlocks);
        if (e.resumes) {
            EXPECT_EQ(p["resumesAt"]["offset"], e.resumeOffset);
            EXPECT_EQ(p["resumesAt"]["frame"], e.resumeFrame);
        } else {
            EXPECT_TRUE(p["resumesAt"].is_null());
        }
    }
}

// The fixture's table holds pairs of frame number and file offset. The sizes must agree before the
// entries are compared, and the order counts too, since entry i is compared with entry i.
TEST_P(Reports, IndexListsTheKeyFramesPlaybackReaches) {
    const Fixture& f = fixture();
    const ToolRun run = RunTool({"index", "--json", f.path});
    ASSERT_EQ(run.status, 0) << run.err;
    const json table = json::parse(run.out)["keyFrames"];
    ASSERT_EQ(table.size(), f.keyFrameTable.size());
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i]["frame"], f.keyFrameTable[i].first);
        EXPECT_EQ(table[i]["offset"], f.keyFrameTable[i].second);
    }
}

TEST_P(Reports, VerifyNamesEveryRegionAndExitsOneOnDamage) {
    const Fixture& f = fixture();
    const ToolRun run = RunTool({"verify", f.path});
    const bool clean = f.problems.empty();
    // Damage gives status 1 and a clean recording 0. Status 2 belongs to files that cannot be read
    // as recordings, which the test with many files covers.
    EXPECT_EQ(run.status, clean ? 0 : 1) << run.out << run.err;
    // No progress bar: standard error is a file.
    EXPECT_EQ(run.err, "");
    if (clean) {
        EXPECT_NE(run.out.find(": clean, 30 frames decoded"), std::string::npos) << run.out;
        return;
    }
    for (const ExpectedProblem& e : f.problems) {
        EXPECT_NE(run.out.find(e.kind + " at offset " + std::to_string(e.offset) + ":"),
                  std::string::npos)
            << run.out;
    }
    // The header-count line must appear when the claim is wrong and must be absent when it is
    // right. Comparing the two booleans tests both directions with one expectation.
    const bool countDisagrees = uint64_t(f.headerFrames) != f.frames;
    EXPECT_EQ(run.out.find("header-count the header claims " + std::to_string(f.headerFrames)) !=
                  std::string::npos,
              countDisagrees)
        << run.out;
}

// The names come from the fixtures, so they must be unique and valid in a test name. GoogleTest
// asks for them while it registers the tests, which means that all four recordings are made before
// the first test body runs, whichever tests were selected.
INSTANTIATE_TEST_SUITE_P(Fixtures, Reports, ::testing::Range(0, 4), [](const auto& info) {
    return AllFixtures()[static_cast<size_t>(info.param)]->name;
});

TEST(Verify, ManyFilesAtOnceReportInOrderWithTheWorstStatus) {
    // The text is longer than the 64-byte file header, so it is refused for its first bytes. A
    // shorter file would be refused for its size, with another message, as the 40-byte file in the
    // BadInput test is.
    const std::string notRecording = WriteText(
        "text.kap", "Not a recording at all, just a line of text that is longer than a header.\n");
    const ToolRun run = RunTool({"verify", "--jobs", "3", Clean().path, Damaged().path,
                                 notRecording, CutShort().path, NoKeyFrame().path});
    // One unreadable file outweighs the three damaged ones: the status is the worst of all the
    // files, 2, and not that of the last one, which is only damaged.
    EXPECT_EQ(run.status, 2);
    const size_t clean = run.out.find(Clean().path + ": clean");
    const size_t damaged = run.out.find(Damaged().path + ": damaged");
    const size_t cut = run.out.find(CutShort().path + ": damaged");
    const size_t nokey = run.out.find(NoKeyFrame().path + ": damaged");
    ASSERT_NE(clean, std::string::npos) << run.out;
    // Three jobs can finish in any order, but the reports must come out in the order of the
    // arguments. The positions in the output are compared because the text between them differs
    // from recording to recording.
    EXPECT_LT(clean, damaged);
    EXPECT_LT(damaged, cut);
    EXPECT_LT(cut, nokey);
    EXPECT_NE(run.out.find("5 files: 1 clean, 3 damaged, 1 unreadable"), std::string::npos);
    // The error output is compared as a whole: the unreadable file gets its one line there, and
    // the reports on the other four must not add anything to it.
    EXPECT_EQ(run.err, "kaplrec: " + notRecording +
                           ": not a recording (it does not start with \"KAP\\x04\")\n");
}

TEST(Verify, AFrameThatDoesNotDecodeIsDamage) {
    // A key frame whose payload is not the codec's: the frame word is fine,
    // the decoder refuses the picture.
    kapl::testing::RecordingBuilder builder({WIDTH, HEIGHT, 0, 0, 0});
    builder.key(0x40, 100);
    const std::string path = builder.write();
    const ToolRun run = RunTool({"verify", path});
    EXPECT_EQ(run.status, 1);
    // Records begin right after the 64-byte file header, so the only frame of this recording is at
    // offset 64.
    EXPECT_NE(run.out.find("decode-failed at offset 64: frame 0"), std::string::npos) << run.out;
}

TEST(Verify, SideBySideDecodingReportsWhatDecodingInOrderDoes) {
    uint64_t keyOffset = 0;
    // Fills keyOffset with the place of the key frame that does not decode, which the last
    // expectation looks for in the report.
    const Fixture badKey = BadKeyFrameRecording(keyOffset);
    std::vector<const Fixture*> all = AllFixtures();
    all.push_back(&badKey);
    for (const Fixture* f : all) {
        const ToolRun inOrder = RunTool({"verify", "--jobs", "1", f->path});
        const ToolRun sideBySide = RunTool({"verify", "--jobs", "8", f->path});
        // Both runs name the same file, so their reports can be compared as they are, without
        // replacing paths.
        EXPECT_EQ(inOrder.status, sideBySide.status) << f->name;
        EXPECT_EQ(inOrder.out, sideBySide.out) << f->name;
    }
    // The frames after the key frame that fails decode against frame 9.
    const ToolRun run = RunTool({"verify", "--jobs", "8", badKey.path});
    // The 20 right frames are 0..9 and 20..29, because key frame 20 starts afresh. The group from
    // 10 to 19 is lost: 1 frame fails and 9 decode to wrong pictures.
    EXPECT_EQ(run.status, 1);
    // Frame 10 does not decode; 11..19 decode, but on frame 9's picture.
    EXPECT_NE(run.out.find("a player shows 20 of its 30 frames right (9 more decode"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("decode-failed at offset " + std::to_string(keyOffset) + ": frame 10 "),
              std::string::npos)
        << run.out;
}

TEST(Verify, DamageWithNoMagicAfterItRunsToTheEnd) {
    std::vector<uint8_t> bytes = ReadFileBytes(Clean().path);
    // Taken before the stray bytes are added, so it is also the offset of the first of them, where
    // the damage must be reported. The records before it are untouched, and all the frames must
    // still count as played.
    const uint64_t end = bytes.size();
    bytes.insert(bytes.end(), 20, 0xEE);  // stray bytes after the last record
    const std::string path = TempPath("tail.kap");
    WriteFileBytes(path, bytes);
    const json info = json::parse(RunTool({"info", "--json", path}).out).at(0);
    ASSERT_EQ(info["problems"].size(), 1u);
    EXPECT_EQ(info["problems"][0]["kind"], "damaged");
    EXPECT_EQ(info["problems"][0]["offset"], end);
    EXPECT_EQ(info["problems"][0]["length"], 20);
    EXPECT_EQ(info["problems"][0]["toEndOfFile"], true);
    EXPECT_EQ(info["playedFrames"], FRAMES);
}

// --- repair ---

TEST(Repair, TheCopyVerifiesCleanAndShowsWhatTheOriginalShowed) {
    for (const Fixture* f : AllFixtures()) {
        SCOPED_TRACE(f->name);
        // Kept to show that repair only reads its input: the file must hold the same bytes
        // afterwards.
        const std::vector<uint8_t> before = ReadFileBytes(f->path);
        const std::string out = TempPath(f->name + "-repaired.kap");
        const ToolRun repair = RunTool({"repair", f->path, out});
        ASSERT_EQ(repair.status, 0) << repair.err;
        EXPECT_EQ(ReadFileBytes(f->path), before);

        const ToolRun verify = RunTool({"verify", out});
        EXPECT_EQ(verify.status, 0) << verify.out;
        const json info = json::parse(RunTool({"info", "--json", out}).out).at(0);
        EXPECT_EQ(info["frames"], f->shown.size());
        EXPECT_EQ(info["header"]["totalFrames"], f->shown.size());

        // The same pictures and sound, in the same order.
        std::vector<std::vector<uint8_t>> exported;
        // Each round adds the video and then the sound, so elements 0 and 1 belong to the original
        // and 2 and 3 to the copy. Both rounds ask for the same file names, and export refuses a
        // file that exists, so the loop depends on TempPath returning a path with no file at it.
        for (const std::string& recording : {f->path, out}) {
            const std::string y4m = TempPath("export.y4m");
            const std::string wav = TempPath("export.wav");
            ASSERT_EQ(RunTool({"export", recording, y4m, "--audio", wav}).status, 0);
            exported.push_back(ReadFileBytes(y4m));
            exported.push_back(ReadFileBytes(wav));
        }
        EXPECT_EQ(exported[0], exported[2]);
        EXPECT_EQ(exported[1], exported[3]);
    }
    // A clean recording comes back byte for byte.
    const std::string out = TempPath("clean-copy.kap");
    ASSERT_EQ(RunTool({"repair", Clean().path, out}).status, 0);
    EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(Clean().path));
}

TEST(Repair, SaysWhereTheFrameNumbersMove) {
    const ToolRun run = RunTool({"repair", Damaged().path, TempPath("moved.kap")});
    ASSERT_EQ(run.status, 0);
    // Frames 5..8 are 4 frames, and 13..18 are 6 more, which makes 10. The numbers count the
    // records found in the damaged file, 29 of them, so 29 - 10 leaves the 19 frames of the new
    // header, while the old header still claims 30.
    EXPECT_NE(run.out.find("frames 5..8 of " + Damaged().path +
                           " are not there; frame numbers after them are 4 lower"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("frames 13..18 of " + Damaged().path +
                           " are not there; frame numbers after them are 10 lower"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("header frame count 30 -> 19"), std::string::npos) << run.out;
}

TEST(Repair, NeverWritesOverItsInput) {
    const std::vector<uint8_t> before = ReadFileBytes(Damaged().path);
    // --force allows an existing file to be replaced, so without it the command could be refused
    // merely because the output exists. With it, the refusal must come from input and output being
    // the same file.
    const ToolRun run = RunTool({"repair", Damaged().path, Damaged().path, "--force"});
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
    EXPECT_EQ(ReadFileBytes(Damaged().path), before);
}

// --- frames that do not decode: repair leaves them out, info does not call them clean ---

struct RecordAt {
    uint64_t offset = 0;  // of its magic
    uint32_t type = 0;
    uint32_t length = 0;  // payload bytes
};

// The records of a whole recording, as its frame words lay them out.
std::vector<RecordAt> RecordsOf(const std::vector<uint8_t>& bytes) {
    std::vector<RecordAt> records;
    // A record is 4 bytes of magic, a 4-byte frame word and the payload. The loop trusts each
    // length to find the next record and does not look at the magic, so it suits only a recording
    // whose frame words are intact.
    for (uint64_t at = 64; at + 8 <= bytes.size();) {
        uint32_t word = 0;
        std::memcpy(&word, bytes.data() + at + 4, 4);
        // The low 4 bits of the word are the type and the 20 bits above them the payload length. A
        // word of 0x1401 is type 1 with 0x140 = 320 bytes, so the next record starts 328 bytes
        // further on.
        records.push_back({at, word & 0xF, (word >> 4) & 0xFFFFF});
        at += 8 + records.back().length;
    }
    return records;
}

enum class Damage {
    kPayload,          // 64 bytes flipped in the middle of the frame's payload
    kAcrossFrameWord,  // 64 bytes flipped: the payload's last 32, then the next record's
                       // magic, frame word and first 24 payload bytes
    kShortFrameWord,   // the frame word says 5 bytes fewer than the payload has
};

struct Hit {
    int frame;  // its frame number, and the pattern frame it holds
    Damage damage;
};

// The records are laid out anew from the bytes on each call. Flipped payload bytes leave that
// layout intact, so several such hits can be applied in turn. The other two kinds break a frame
// word, and a hit applied after one of them would land in the wrong place. The ASSERTs end only
// this function, not the test that called it.
void Apply(std::vector<uint8_t>& bytes, const Hit& hit) {
    const std::vector<RecordAt> records = RecordsOf(bytes);
    std::vector<RecordAt> video;
    // With the audio blocks left out, a position in this list is a frame number, which is how a
    // Hit names its target.
    std::copy_if(records.begin(), records.end(), std::back_inserter(video),
                 [](const RecordAt& r) { return r.type != kapl::tools::TYPE_AUDIO; });
    ASSERT_LT(size_t(hit.frame), video.size());
    const RecordAt& r = video[size_t(hit.frame)];
    ASSERT_GE(r.length, 128u);  // 64 bytes in its middle are all payload
    const uint64_t payload = r.offset + 8;
    uint64_t from = 0;
    switch (hit.damage) {
        case Damage::kPayload:
            // The 64 bytes are centred in the payload: with a length of 200 they are payload bytes
            // 68 to 131. The frame word stays as it was, so the record is still found and only
            // decoding can notice.
            from = payload + r.length / 2 - 32;
            break;
        case Damage::kAcrossFrameWord:
            // Starts 32 bytes before the end of the payload; the other 32 bytes cover the next
            // record's 8 bytes of magic and frame word and 24 of its payload. A record with at
            // least that much payload must therefore follow the frame.
            from = payload + r.length - 32;
            break;
        case Damage::kShortFrameWord: {
            uint32_t word = 0;
            std::memcpy(&word, bytes.data() + r.offset + 4, 4);
            // The length starts at bit 4, so taking away 5 << 4 lowers it by 5 and leaves the type
            // alone. With at least 128 bytes there is no borrow. The next record is then looked
            // for 5 bytes too early, where there is no magic.
            word -= 5u << 4;
            std::memcpy(bytes.data() + r.offset + 4, &word, 4);
            return;
        }
    }
    // XOR with 0xFF changes every byte it touches, whatever its value, so the damage cannot happen
    // to leave the data as it was.
    for (uint64_t i = from; i < from + 64; ++i) bytes[i] ^= 0xFF;
}

// A YUV4MPEG2 stream of the pattern frames not in `leftOut` (ranges of pattern
// frames), as export writes what a player shows.
std::vector<uint8_t> PatternFramesExcept(const std::vector<std::pair<int, int>>& leftOut) {
    // Must match the header line that export writes, byte for byte, because the result is compared
    // with a whole exported file.
    const std::string head = "YUV4MPEG2 W160 H120 F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG\n";
    std::vector<uint8_t> y4m(head.begin(), head.end());
    for (int i = 0; i < FRAMES; ++i) {
        // Both ends of a range are left out: {15, 19} drops 5 frames.
        if (std::any_of(leftOut.begin(), leftOut.end(),
                        [&](const auto& range) { return range.first <= i && i <= range.second; })) {
            continue;
        }
        const kadc::Picture p = PatternFrame(i);
        y4m.insert(y4m.end(), {'F', 'R', 'A', 'M', 'E', '\n'});
        y4m.insert(y4m.end(), p.y.begin(), p.y.end());
        y4m.insert(y4m.end(), p.u.begin(), p.u.end());
        y4m.insert(y4m.end(), p.v.begin(), p.v.end());
    }
    return y4m;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // The search goes on after the inserted text, so a path that itself contains IN is not
    // replaced again, which would never end. The text to replace must not be empty.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

struct UndecodableCase {
    const char* name;
    std::vector<Hit> hits;
    // Pattern frames a player of the original does not show right (the ones
    // that do not decode, the delta frames after them up to the next key
    // frame, and what playback skips after damage); the copy has the rest.
    std::vector<std::pair<int, int>> leftOut;
    // Lines of repair's report; IN stands for the damaged recording.
    std::vector<std::string> says;
    // The copy plays the original's sound, less this many blocks at its start.
    size_t audioBlocksLeftOut = 0;
    // The base recording's audio blocks, bytes (the tone blocks are 320).
    uint32_t toneBytes = 320;
};

// GoogleTest finds this by its name and argument type and uses it to print the parameter. Without
// it a failure would show the raw bytes of the struct.
void PrintTo(const UndecodableCase& c, std::ostream* os) {
    *os << c.name;
}

class UndecodableFrames : public ::testing::TestWithParam<UndecodableCase> {};

// These three strings are joined into the table below while the program starts. Objects in one
// source file are initialised in the order they are defined, so they must stay above the table.
const std::string NOT_THERE = " of IN are not there; frame numbers after them are ";
const std::string ONE_NOT_THERE = " of IN is not there; frame numbers after it are ";
const std::string SKIPS = "lower: playback skips them waiting for a key frame after the damage";

// The clean recording's 30 frames (key frames 0, 10, 20, a tone block after
// each frame) with damage that leaves frame words a player accepts in front
// of payloads that do not decode.
const UndecodableCase UNDECODABLE_CASES[] = {
    {"DeltaPayload",
     {{15, Damage::kPayload}},
     {{15, 19}},
     {"frames 15..19" + NOT_THERE +
      "5 lower: frame 15 does not decode, and a player draws frames 16..19 after it"}},
    {"KeyPayload",
     {{10, Damage::kPayload}},
     {{10, 19}},
     {"frames 10..19" + NOT_THERE + "10 lower: frame 10 does not decode, and"}},
    {"FirstKeyPayload",
     {{0, Damage::kPayload}},
     {{0, 9}},
     {"frames 0..9" + NOT_THERE + "10 lower: frame 0 does not decode",
      "audio blocks 0..9 of IN are not there: a player of the copy would skip them"},
     10},
    {"TwoGroups",
     {{5, Damage::kPayload}, {22, Damage::kPayload}},
     {{5, 9}, {22, 29}},
     {"frames 5..9" + NOT_THERE + "5 lower: frame 5 does not decode",
      "frames 22..29" + NOT_THERE + "13 lower: frame 22 does not decode"}},
    {"DeltaAcrossFrameWord",
     {{15, Damage::kAcrossFrameWord}},
     {{15, 19}},
     {"frame 15" + ONE_NOT_THERE + "1 lower: frame 15 does not decode\n",
      "frames 16..19" + NOT_THERE + "5 " + SKIPS}},
    {"KeyAcrossFrameWord",
     {{10, Damage::kAcrossFrameWord}},
     {{10, 19}},
     {"frame 10" + ONE_NOT_THERE + "1 lower: frame 10 does not decode\n",
      "frames 11..19" + NOT_THERE + "10 " + SKIPS}},
    {"ShortFrameWord",
     {{15, Damage::kShortFrameWord}},
     {{15, 19}},
     {"frame 15" + ONE_NOT_THERE + "1 lower: frame 15 does not decode\n",
      "frames 16..19" + NOT_THERE + "5 " + SKIPS}},
    // Each 100-byte tone block is played with 220 bytes of the frame before
    // it; the copy's blocks after the frames left out keep those bytes.
    {"ShortAudioBlocks",
     {{15, Damage::kPayload}},
     {{15, 19}},
     {"frames 15..19" + NOT_THERE + "5 lower: frame 15 does not decode",
      "5 short audio blocks written out to 320 bytes"},
     0,
     100},
};

TEST_P(UndecodableFrames, RepairLeavesThemOutAndSaysWhereTheFrameNumbersMove) {
    const UndecodableCase& c = GetParam();
    // Only the case with 100-byte tone blocks needs this recording. It is static, so the cases
    // that run in one process share a single copy of it.
    static const Fixture shortTones = ShortToneRecording(100);
    const Fixture& base = c.toneBytes == 320 ? Clean() : shortTones;
    std::vector<uint8_t> bytes = ReadFileBytes(base.path);
    for (const Hit& hit : c.hits) Apply(bytes, hit);
    const std::string in = TempPath(std::string(c.name) + ".kap");
    WriteFileBytes(in, bytes);

    // The damage is there: verify finds the frames that do not decode.
    const ToolRun damaged = RunTool({"verify", in});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.out.find("decode-failed at offset"), std::string::npos) << damaged.out;
    // Adds up the ranges, ends included. For TwoGroups 5..9 is 5 frames and 22..29 is 8, so verify
    // must say that a player shows 30 - 13 = 17 frames right.
    size_t notRight = 0;
    for (const auto& [first, last] : c.leftOut) notRight += size_t(last - first + 1);
    EXPECT_NE(damaged.out.find("a player shows " + std::to_string(FRAMES - notRight) + " of its " +
                               std::to_string(FRAMES) + " frames right"),
              std::string::npos)
        << damaged.out;

    // info decodes nothing: it does not call the recording undamaged.
    const ToolRun info = RunTool({"info", in});
    ASSERT_EQ(info.status, 0) << info.err;
    // The absence of this line is what matters: info looks only at the records, so it may not
    // claim that a recording with a broken payload has no damage.
    EXPECT_EQ(info.out.find("damage      none"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("decoded     no: kaplrec verify decodes every frame"),
              std::string::npos)
        << info.out;
    EXPECT_EQ(json::parse(RunTool({"info", "--json", in}).out).at(0)["decoded"], false);

    const std::string out = TempPath(std::string(c.name) + "-repaired.kap");
    const ToolRun repair = RunTool({"repair", in, out});
    ASSERT_EQ(repair.status, 0) << repair.err;
    EXPECT_EQ(ReadFileBytes(in), bytes);
    for (const std::string& line : c.says) {
        // The table cannot know the temporary path, so IN is replaced with it here, just before
        // the search.
        EXPECT_NE(repair.out.find(Replace(line, "IN", in)), std::string::npos) << line << "\n"
                                                                               << repair.out;
    }

    // The copy verifies clean, counts its frames in the header and shows
    // only right pictures: all the others.
    const ToolRun verify = RunTool({"verify", out});
    EXPECT_EQ(verify.status, 0) << verify.out;
    size_t leftOut = 0;
    for (const auto& [first, last] : c.leftOut) leftOut += size_t(last - first + 1);
    const json copyInfo = json::parse(RunTool({"info", "--json", out}).out).at(0);
    EXPECT_EQ(copyInfo["frames"], FRAMES - leftOut);
    EXPECT_EQ(copyInfo["header"]["totalFrames"], FRAMES - leftOut);
    EXPECT_EQ(copyInfo["problems"].size(), 0u) << copyInfo.dump(1);

    std::vector<std::vector<uint8_t>> sound;
    for (const std::string& recording : {in, out}) {
        const std::string y4m = TempPath("export.y4m");
        const std::string wav = TempPath("export.wav");
        ASSERT_EQ(RunTool({"export", recording, y4m, "--audio", wav}).status, 0);
        // Only the copy's video is compared. The damaged recording is exported for its sound, as
        // its pictures include wrong ones.
        if (recording == out) {
            // The whole files are compared inside EXPECT_TRUE, because EXPECT_EQ would print both
            // byte vectors when they differ.
            EXPECT_TRUE(ReadFileBytes(y4m) == PatternFramesExcept(c.leftOut));
        }
        sound.push_back(WavSamples(wav));
    }
    // A block is 320 samples of one byte. For FirstKeyPayload 10 blocks are left out, so the first
    // 3200 bytes of the original's sound are dropped before the comparison; in the other cases
    // nothing is. The size check comes first because an iterator past the end would be invalid.
    const size_t cut = c.audioBlocksLeftOut * 320;
    ASSERT_GE(sound[0].size(), cut);
    EXPECT_TRUE(std::vector<uint8_t>(sound[0].begin() + std::ptrdiff_t(cut), sound[0].end()) ==
                sound[1]);

    // Decoding the key-frame groups side by side gives the same copy.
    const std::string inOrder = TempPath(std::string(c.name) + "-in-order.kap");
    const ToolRun one = RunTool({"repair", "--jobs", "1", in, inOrder});
    ASSERT_EQ(one.status, 0) << one.err;
    // The two reports may differ only where they name the output file, so that path is replaced
    // before they are compared.
    EXPECT_EQ(Replace(one.out, inOrder, out), repair.out);
    EXPECT_EQ(ReadFileBytes(inOrder), ReadFileBytes(out));
}

INSTANTIATE_TEST_SUITE_P(Damage, UndecodableFrames, ::testing::ValuesIn(UNDECODABLE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// --- snapshot, thumbs, audio ---

TEST(Snapshot, IsThatExactFrameInPngAndBmp) {
    for (const char* extension : {".png", ".bmp"}) {
        // Frame 0 is a key frame, 29 is the last frame, and 13 can be drawn only by decoding on
        // from key frame 10.
        for (int frame : {0, 13, 29}) {
            const std::string out = TempPath("snap" + std::string(extension));
            const ToolRun run = RunTool({"snapshot", Clean().path, std::to_string(frame), out});
            ASSERT_EQ(run.status, 0) << run.err;
            int width = 0, height = 0;
            const std::vector<uint8_t> rgb = LoadRgb(out, width, height);
            EXPECT_EQ(width, WIDTH);
            EXPECT_EQ(height, HEIGHT);
            EXPECT_TRUE(rgb == PatternRgb(frame)) << extension << " frame " << frame;
        }
    }
    // In the damaged recording frame 9 is pattern frame 10, the key frame after the damage.
    const std::string out = TempPath("snap-damaged.png");
    ASSERT_EQ(RunTool({"snapshot", Damaged().path, "9", out}).status, 0);
    int width = 0, height = 0;
    EXPECT_TRUE(LoadRgb(out, width, height) == PatternRgb(10));
}

TEST(Snapshot, RefusesFramesPlaybackDoesNotShow) {
    struct Case {
        const Fixture* fixture;
        const char* frame;
        const char* says;
    };
    // Frame 6 of the damaged recording is one of the frames 5..8 that playback skips. The
    // recording without a key frame shows nothing, not even frame 0. Frame 30 is one past the
    // last, because numbers start at 0. A refusal must also leave no output file.
    for (const Case& c :
         {Case{&Damaged(), "6", "is not shown"}, Case{&NoKeyFrame(), "0", "is not shown"},
          Case{&Clean(), "30", "there is no frame 30 (it has 30 frames)"}}) {
        const std::string out = TempPath("refused.png");
        const ToolRun run = RunTool({"snapshot", c.fixture->path, c.frame, out});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(Lines(run.err), 1u);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(Thumbs, PutsTheChosenFramesOnOneSheet) {
    struct Case {
        std::vector<std::string> options;
        const char* says;
    };
    // The clean recording has key frames 0, 10 and 20, and the same number of pictures is expected
    // without options. Every 4th of 30 frames gives 0, 4 and so on up to 28, which is 8 pictures.
    for (const Case& c : {Case{{}, "3 pictures"}, Case{{"--key-frames"}, "3 pictures"},
                          Case{{"--every", "4", "--columns", "3"}, "8 pictures"}}) {
        const std::string out = TempPath("sheet.png");
        std::vector<std::string> arguments{"thumbs", Clean().path, out, "--width", "80"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ToolRun run = RunTool(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        int width = 0, height = 0;
        EXPECT_FALSE(LoadRgb(out, width, height).empty());
        // Three pictures of width 80 side by side need 240 pixels, and the sheet must be wider
        // than that. A 160x120 frame scaled to a width of 80 is 60 high, so one row already
        // accounts for 60.
        EXPECT_GT(width, 80 * 3);
        EXPECT_GT(height, 60);
    }
    const ToolRun none = RunTool({"thumbs", NoKeyFrame().path, TempPath("none.png")});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no frame to show"), std::string::npos);
}

TEST(Audio, TheWavSamplesAreTheBlocksPlaybackPlays) {
    for (const Fixture* f : {&Clean(), &Damaged(), &CutShort()}) {
        const std::string out = TempPath(f->name + ".wav");
        const ToolRun run = RunTool({"audio", f->path, out});
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<uint8_t> expected;
        // playedBlocks numbers the tone blocks in the order playback reaches them. Blocks that are
        // skipped after damage are missing from it, so their samples must be missing from the file
        // as well.
        for (int block : f->playedBlocks) {
            const std::vector<uint8_t> tone = kapl::tools::ToneBlock(block);
            expected.insert(expected.end(), tone.begin(), tone.end());
        }
        EXPECT_TRUE(WavSamples(out) == expected) << f->name;
        const std::vector<uint8_t> header = ReadFileBytes(out);
        uint32_t rate = 0;
        // The offsets are those of a plain 44-byte WAV header: channels at 22, sample rate at 24
        // and bits a sample at 34. The rate is copied in the machine's byte order, which matches
        // the file on a little-endian machine.
        std::memcpy(&rate, header.data() + 24, 4);
        EXPECT_EQ(rate, 8000u);
        EXPECT_EQ(header[34], 8);  // bits a sample
        EXPECT_EQ(header[22], 1);  // channels
    }
}

// --- make and export ---

TEST(Make, ThenExportGivesTheVideoBackByteForByte) {
    struct Case {
        int width, height;
        const char* rate;
        const char* keyEvery;
    };
    // The cases take different paths: 33x17 has odd sides, so the chroma planes are rounded up,
    // and makes each frame a key frame. An interval of 100 is longer than the 12 frames, and 50:2
    // is a rate that can be reduced.
    for (const Case& c :
         {Case{64, 48, "25:1", "5"}, Case{33, 17, "30:1", "1"}, Case{160, 120, "50:2", "100"}}) {
        const std::string y4m = WriteText("in.y4m", PatternY4m(12, c.width, c.height, c.rate));
        const std::string kap = TempPath("made.kap");
        ASSERT_EQ(RunTool({"make", y4m, "--key-every", c.keyEvery, kap}).status, 0);
        const std::string back = TempPath("back.y4m");
        ASSERT_EQ(RunTool({"export", kap, back}).status, 0);
        if (std::string(c.rate) == "50:2") {
            // Written back as 25:1, the same rate.
            std::string expected = PatternY4m(12, c.width, c.height, "25:1");
            EXPECT_TRUE(ReadFileBytes(back) ==
                        std::vector<uint8_t>(expected.begin(), expected.end()));
        } else {
            EXPECT_EQ(ReadFileBytes(back), ReadFileBytes(y4m)) << c.width << "x" << c.height;
        }
        EXPECT_EQ(RunTool({"verify", kap}).status, 0);
    }
}

TEST(Make, PutsTheWavSamplesIntoAudioBlocks) {
    const std::string y4m = WriteText("in.y4m", PatternY4m(10, 32, 32, "25:1"));
    // 700 samples: two whole blocks and one padded with silence.
    std::vector<uint8_t> samples(700);
    // Multiplying by 7 and keeping the low byte gives 256 different values before the pattern
    // repeats, so samples that were moved or swapped within a block show up in the comparison.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7);
    // The header is written out by hand and its last four bytes hold the length of the data, so it
    // has to change together with the size of samples.
    std::vector<uint8_t> wav = {'R', 'I', 'F',  'F',  0,   0,   0,    0,    'W',  'A', 'V',
                                'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,    1,   0,
                                1,   0,   0x40, 0x1F, 0,   0,   0x40, 0x1F, 0,    0,   1,
                                0,   8,   0,    'd',  'a', 't', 'a',  0xBC, 0x02, 0,   0};
    wav.resize(44 + samples.size());
    std::copy(samples.begin(), samples.end(), wav.begin() + 44);
    const std::string wavPath = TempPath("in.wav");
    WriteFileBytes(wavPath, wav);
    const std::string kap = TempPath("with-audio.kap");
    ASSERT_EQ(RunTool({"make", y4m, "--audio", wavPath, kap}).status, 0);
    const std::string back = TempPath("back.wav");
    ASSERT_EQ(RunTool({"audio", kap, back}).status, 0);
    // Three blocks of 320 make 960 samples, so 260 are added to the 700. 0x80 is the middle of the
    // unsigned 8-bit range, which is silence; zeros would be a full swing to one side.
    samples.resize(960, 0x80);
    EXPECT_TRUE(WavSamples(back) == samples);
    const json info = json::parse(RunTool({"info", "--json", kap}).out).at(0);
    EXPECT_EQ(info["audioBlocks"], 3);
    EXPECT_EQ(info["frames"], 10);
}

TEST(Make, SaysWhichInputsARecordingCannotTake) {
    struct Case {
        std::string y4m;
        const char* says;
    };
    const std::string big = "YUV4MPEG2 W9000 H100 F25:1 C420jpeg\n";
    // Each input is wrong in one way, so the message can be tied to its cause. 30000:1001 is
    // 29.970 and no whole number of frames a second. A 16x16 frame needs 256 + 64 + 64 = 384
    // bytes, and the case that is cut short has 5.
    for (const Case& c : {
             Case{big, "pictures of 9000x100 do not fit a recording"},
             Case{PatternY4m(1, 16, 16, "30000:1001"), "is 29.970 frames a second"},
             Case{PatternY4m(1, 16, 16, "25:1", " C422"), "its frames are C422"},
             Case{"YUV4MPEG2 W16 H16 F25:1\nFRAME\nshort", "frame 0 is cut short"},
             Case{"P5 16 16 255\n", "not a YUV4MPEG2 stream"},
             Case{"YUV4MPEG2 W16 H16 F25:1\n", "it holds no frame"},
         }) {
        const std::string in = WriteText("bad.y4m", c.y4m);
        const std::string out = TempPath("bad.kap");
        const ToolRun run = RunTool({"make", in, out});
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(Lines(run.err), 1u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // The name is matched as a prefix, so this also catches a partly written temporary file
        // that was not removed after the failure.
        EXPECT_TRUE(FilesBeside(out).empty()) << "something was left beside " << out;
    }
}

// --- bad input, for every command ---

TEST(BadInput, OneLineAndNothingLeftBehind) {
    const std::string folder = fs::path(TempPath("x")).parent_path().string();
    const std::string missing = TempPath("missing.kap");
    const std::string text = WriteText("text.kap", "hello");
    const std::string truncated = TempPath("truncated.kap");
    std::vector<uint8_t> head = ReadFileBytes(Clean().path);
    // 40 bytes is less than the 64-byte file header. The bytes that are left are a genuine
    // beginning, so only the size can be the reason for the refusal.
    head.resize(40);
    WriteFileBytes(truncated, head);
    const std::string existing = WriteText("existing.png", "keep me");
    const std::string noFolder = TempPath("no-such-folder") + "/out.png";
    const std::string folderPng = TempPath("folder.png");
    // The folder's name ends in .png, so it meets the rule for extensions and must be refused for
    // being a directory.
    fs::create_directory(folderPng);

    struct Case {
        std::vector<std::string> arguments;
        const char* says;
    };
    const std::string clean = Clean().path;
    for (const Case& c : {
             Case{{"info", missing}, "no such file"},
             Case{{"info", folder}, "is a directory"},
             Case{{"info", text}, "not a recording"},
             Case{{"index", truncated}, "not a recording (40 bytes"},
             Case{{"verify", missing}, "no such file"},
             Case{{"repair", text, TempPath("r.kap")}, "not a recording"},
             Case{{"snapshot", clean, "3", existing}, "exists (--force replaces it)"},
             Case{{"snapshot", clean, "3", noFolder}, "cannot be written"},
             Case{{"snapshot", clean, "3", TempPath("x.jpg")}, "must end in .png or .bmp"},
             Case{{"thumbs", clean, folderPng}, "is a directory"},
             Case{{"audio", missing, TempPath("a.wav")}, "no such file"},
             Case{{"export", clean, existing}, "exists"},
             Case{{"make", missing, TempPath("m.kap")}, "no such file"},
         }) {
        const ToolRun run = RunTool(c.arguments);
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(Lines(run.err), 1u) << run.err;
        // rfind with position 0 tests for a prefix: the line must begin with the tool's name, not
        // merely contain it.
        EXPECT_EQ(run.err.rfind("kaplrec: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // Two of the commands above named this file as their output without --force, so it must still
    // hold its first text.
    EXPECT_EQ(ReadFileBytes(existing), std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    // --force replaces it.
    ASSERT_EQ(RunTool({"snapshot", clean, "3", existing, "--force"}).status, 0);
    int width = 0, height = 0;
    EXPECT_EQ(LoadRgb(existing, width, height), PatternRgb(3));
    // Replacing the file must leave just that one name in the folder, with no temporary file
    // beside it.
    EXPECT_EQ(FilesBeside(existing),
              std::vector<std::string>{fs::path(existing).filename().string()});
}

TEST(Help, EveryCommandHasHelpAndTheToolAVersion) {
    for (const char* command :
         {"info", "index", "verify", "repair", "snapshot", "thumbs", "audio", "export", "make"}) {
        const ToolRun run = RunTool({command, "--help"});
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_NE(run.out.find("Usage:"), std::string::npos) << command;
    }
    const ToolRun version = RunTool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("kaplrec ", 0), 0u);
    // Running the tool with no command, or with one it does not know, must count as a failure, so
    // a script with a mistyped command does not carry on.
    EXPECT_NE(RunTool({}).status, 0);
    EXPECT_NE(RunTool({"frobnicate"}).status, 0);
}

}  // namespace
}  // namespace kaplrec::testing
