// What kaplrec says a player shows is what libkaplsdk.so shows: the fixtures
// and their repaired copies played through the library, every picture caught
// by the frame callback with its frame number.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "kaplsdk.h"
#include "tests/kaplrec/fixtures.h"
#include "tests/kaplrec/run_tool.h"

namespace kaplrec::testing {
namespace {

struct Shown {
    int frame = 0;
    std::vector<uint8_t> planes;  // Y, U, V rows without padding
};

std::mutex g_mutex;
std::vector<Shown> g_shown;

void KAPL_CALLBACK OnFrame(int player, unsigned char* y, unsigned char* u, unsigned char* v,
                           int lumaPitch, int chromaPitch) {
    Shown shown;
    // Counted already: the picture's own number is one less.
    shown.frame = KAPL_GetCurFrameNum(player) - 1;
    for (int row = 0; row < HEIGHT; ++row) {
        shown.planes.insert(shown.planes.end(), y + row * lumaPitch, y + row * lumaPitch + WIDTH);
    }
    for (unsigned char* plane : {u, v}) {
        for (int row = 0; row < HEIGHT / 2; ++row) {
            shown.planes.insert(shown.planes.end(), plane + row * chromaPitch,
                                plane + row * chromaPitch + WIDTH / 2);
        }
    }
    std::lock_guard lock(g_mutex);
    g_shown.push_back(std::move(shown));
}

std::vector<uint8_t> PatternPlanes(int frame) {
    const kadc::Picture p = PatternFrame(frame);
    std::vector<uint8_t> planes(p.y.begin(), p.y.end());
    planes.insert(planes.end(), p.u.begin(), p.u.end());
    planes.insert(planes.end(), p.v.begin(), p.v.end());
    return planes;
}

// Plays `path` to its end at full speed: until `pictures` have come and the
// frame number has reached `lastNumber`, then a little longer for anything
// that should not come.
std::vector<Shown> Play(const std::string& path, size_t pictures, int lastNumber) {
    {
        std::lock_guard lock(g_mutex);
        g_shown.clear();
    }
    KAPL_InitSDK();
    KAPL_SetCallBack(&OnFrame);
    const int player = KAPL_CreatePlayer();
    EXPECT_GE(player, 0);
    EXPECT_EQ(KAPL_OpenFile(player, path.c_str()), 1);
    KAPL_SetFPS(player, 1, 6);  // no waits between frames
    EXPECT_EQ(KAPL_Play(player), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        size_t count = 0;
        {
            std::lock_guard lock(g_mutex);
            count = g_shown.size();
        }
        if (count >= pictures && KAPL_GetCurFrameNum(player) >= lastNumber) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << path << ": playback did not reach its end";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    KAPL_ReleasePlayer(player);
    KAPL_ReleaseSDK();
    std::lock_guard lock(g_mutex);
    return g_shown;
}

// The fixtures, and the clean one with 5 stray bytes after its last record
// (which playback then does not play).
std::vector<Fixture> Recordings() {
    std::vector<Fixture> all{CleanRecording(), DamagedRecording(), CutShortRecording(),
                             NoKeyFrameRecording()};
    Fixture stray = CleanRecording();
    stray.name = "stray";
    std::vector<uint8_t> bytes = ReadFileBytes(stray.path);
    bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
    WriteFileBytes(stray.path, bytes);
    stray.playedBlocks.pop_back();  // the last record is the last tone block
    all.push_back(stray);
    return all;
}

TEST(SdkPlayback, TheRepairedCopyShowsTheSamePicturesAsTheOriginal) {
    for (const Fixture& f : Recordings()) {
        SCOPED_TRACE(f.name);
        const std::string repaired = TempPath(f.name + "-repaired.kap");
        ASSERT_EQ(RunTool({"repair", f.path, repaired}).status, 0);

        // The original as the fixture was made: the pictures at their numbers.
        const int lastNumber = static_cast<int>(f.frames);
        const std::vector<Shown> original = Play(f.path, f.shown.size(), lastNumber);
        ASSERT_EQ(original.size(), f.shown.size());
        for (size_t i = 0; i < original.size(); ++i) {
            EXPECT_EQ(original[i].frame, static_cast<int>(f.shown[i].first)) << i;
            EXPECT_TRUE(original[i].planes == PatternPlanes(f.shown[i].second)) << i;
        }

        // The copy: the same pictures, numbered without the frames left out.
        const std::vector<Shown> copy =
            Play(repaired, f.shown.size(), static_cast<int>(f.shown.size()));
        ASSERT_EQ(copy.size(), original.size());
        for (size_t i = 0; i < copy.size(); ++i) {
            EXPECT_EQ(copy[i].frame, static_cast<int>(i));
            EXPECT_TRUE(copy[i].planes == original[i].planes) << i;
        }

        // What the tool exports is what the player showed.
        const std::string y4m = TempPath("played.y4m");
        ASSERT_EQ(RunTool({"export", f.path, y4m}).status, 0);
        const std::vector<uint8_t> exported = ReadFileBytes(y4m);
        std::vector<uint8_t> expected;
        const std::string head = "YUV4MPEG2 W160 H120 F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG\n";
        expected.insert(expected.end(), head.begin(), head.end());
        for (const Shown& s : original) {
            expected.insert(expected.end(), {'F', 'R', 'A', 'M', 'E', '\n'});
            expected.insert(expected.end(), s.planes.begin(), s.planes.end());
        }
        EXPECT_TRUE(exported == expected);
    }
}

}  // namespace
}  // namespace kaplrec::testing
