// KAPL_GetLastErrorText: the copy rules, one text per thread, and the reason
// each failing export gives.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "report/last_error.h"
#include "tests/unit/playback_fixture.h"

namespace kapl::testing {
namespace {

// These tests make the library's exports fail and compare the text they leave with its exact
// wording, so a reworded message has to be changed here too. The text belongs to the calling
// thread, so LastFailure must run on the thread whose call failed. Most failures come from bad
// arguments or real temporary files, the rest from switches in the fixture's fakes. The table
// tests walk a list of named cases, and two of them first plant the text "earlier" to tell a new
// reason from an untouched one. In some tables the cases share one player, so what a case leaves
// behind matters to those after it.
std::string LastFailure() {
    char text[LAST_FAILURE_CAPACITY];
    KAPL_GetLastErrorText(text, sizeof text);
    return text;
}

class FailureReason : public PlaybackTest {};

TEST_F(FailureReason, CopiesWithAZeroCutToFitAndReportsTheWholeLength) {
    // Index 40 lies beyond the last player, 31, which gives a known text of 51 characters to copy
    // below.
    ASSERT_EQ(KAPL_ReleasePlayer(40), 0);
    const std::string reason = "player 40: index out of range (players are 0 to 31)";
    const int length = static_cast<int>(reason.size());

    char text[80];
    // The fill of 'x' shows which bytes a call wrote: the closing zero must come from the copy,
    // and bytes past the given size must still be 'x'.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(KAPL_GetLastErrorText(text, sizeof text), length);
    EXPECT_EQ(std::string(text), reason);

    std::memset(text, 'x', sizeof text);
    // The result is the full 51, not the 6 characters copied. A caller thus sees that the text was
    // cut when the result is not less than the size it passed.
    EXPECT_EQ(KAPL_GetLastErrorText(text, 7), length);
    EXPECT_EQ(std::string(text), "player");  // six characters and the zero
    EXPECT_EQ(text[7], 'x');

    std::memset(text, 'x', sizeof text);
    // A size of 1 has room for the zero alone, so the copy is an empty string and the byte after
    // it stays as it was.
    EXPECT_EQ(KAPL_GetLastErrorText(text, 1), length);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(text[1], 'x');

    std::memset(text, 'x', sizeof text);
    // With a size of zero or less, or without a buffer, nothing is written but the length is still
    // returned. A caller can ask for the length first and then provide that many bytes plus one
    // for the zero.
    EXPECT_EQ(KAPL_GetLastErrorText(text, 0), length);
    EXPECT_EQ(KAPL_GetLastErrorText(text, -5), length);
    EXPECT_EQ(KAPL_GetLastErrorText(nullptr, 80), length);
    EXPECT_EQ(text[0], 'x');
}

TEST_F(FailureReason, SuccessLeavesTheLastReasonAndEachThreadHasItsOwn) {
    ASSERT_EQ(KAPL_GetTotalFrames(-1), 0);
    const std::string reason = LastFailure();
    EXPECT_EQ(reason, "player -1: index out of range (players are 0 to 31)");
    const int player = KAPL_CreatePlayer();
    // A new player has no frames to count, so 0 is a valid answer here, while the same 0 for
    // player -1 above was a failure. The result alone does not tell the two apart.
    EXPECT_EQ(KAPL_GetTotalFrames(player), 0);  // succeeds, though the result is 0
    EXPECT_EQ(KAPL_SetVideoCrop(player, 2), 0);
    EXPECT_EQ(LastFailure(), reason);

    std::string onOtherThread;
    int lengthOnOtherThread = -1;
    // The thread is joined at once, so the two locals it fills can be read below without a lock.
    std::thread([&] {
        // This has to come before the failing KAPL_Play: it shows that the reason set on the first
        // thread is not visible here.
        lengthOnOtherThread = KAPL_GetLastErrorText(nullptr, 0);
        KAPL_Play(33);
        onOtherThread = LastFailure();
    }).join();
    EXPECT_EQ(lengthOnOtherThread, 0);  // nothing has failed on that thread
    EXPECT_EQ(onOtherThread, "player 33: index out of range (players are 0 to 31)");
    EXPECT_EQ(LastFailure(), reason);
}

// Every export that refuses an index with a failure result says so; those
// that return 1 (or nothing) for it set nothing.
struct IndexCase {
    const char* name;
    // Gets the index to try. Exports that return nothing are wrapped with a comma expression that
    // yields 1, so they fit the same check as those that return 1.
    std::function<int(int)> call;
    // True: the call must return 0 and name the index. False: it must return 1 and leave the
    // earlier text alone.
    bool refusesWithFailure;
};

TEST_F(FailureReason, IndexOutOfRange) {
    // The arguments besides the index are shared by the cases through reference captures, so they
    // must outlive the table.
    HeaderData header{KAPL_MAGIC, 352, 288, 0, 0, 0};
    int a = 0, b = 0;
    uint8_t buffer[16];
    const std::vector<IndexCase> cases = {
        {"ReleasePlayer", [](int i) { return KAPL_ReleasePlayer(i); }, true},
        {"OpenFile", [](int i) { return KAPL_OpenFile(i, "x.kap"); }, true},
        {"OpenFileUtf8", [](int i) { return KAPL_OpenFileUtf8(i, "x.kap"); }, true},
        {"GetHeaderData", [&](int i) { return KAPL_GetHeaderData(i, &header); }, true},
        {"Play", [](int i) { return KAPL_Play(i); }, true},
        {"PlayKeyFrame", [](int i) { return KAPL_PlayKeyFrame(i, 100); }, true},
        {"GotoKeyFrame", [](int i) { return KAPL_GotoKeyFrame(i, 5, 0); }, true},
        {"GetTotalFrames", [](int i) { return KAPL_GetTotalFrames(i); }, true},
        {"GetCurFrameNum", [](int i) { return KAPL_GetCurFrameNum(i); }, true},
        {"GetKeyFramePos", [&](int i) { return KAPL_GetKeyFramePos(i, &a, &b); }, true},
        {"OpenStream", [&](int i) { return KAPL_OpenStream(i, &header, 0); }, true},
        {"GetBitmapSize", [&](int i) { return KAPL_GetBitmapSize(i, &a, &b); }, true},
        {"GetBitmap", [&](int i) { return KAPL_GetBitmap(i, buffer); }, true},
        {"SetVideoPreview", [](int i) { return KAPL_SetVideoPreview(i, nullptr, nullptr, 1); },
         true},
        {"RefreshWindow", [](int i) { return KAPL_RefreshWindow(i); }, true},
        {"SetVideoCrop", [](int i) { return KAPL_SetVideoCrop(i, 8); }, true},
        {"Stop", [](int i) { return KAPL_Stop(i); }, false},
        {"ZoomIn", [](int i) { return KAPL_ZoomIn(i, 1, 0, 0); }, false},
        {"CloseStream", [](int i) { return KAPL_CloseStream(i); }, false},
        {"SetAudioPreview", [](int i) { return KAPL_SetAudioPreview(i, nullptr, 1); }, false},
        {"WriteToStreamOneFrame",
         [](int i) {
             const StreamPacket packet{KAPL_MAGIC, 0};
             return KAPL_WriteToStreamOneFrame(i, &packet, 0);
         },
         false},
        {"Pause", [](int i) { return KAPL_Pause(i), 1; }, false},
        {"StepForward", [](int i) { return KAPL_StepForward(i), 1; }, false},
        {"SetFPS", [](int i) { return KAPL_SetFPS(i, 1, 1), 1; }, false},
    };
    for (const IndexCase& c : cases) {
        // -1 and 32 are the direct neighbours of the valid range 0 to 31, where a comparison that
        // is off by one would show; 40 lies further out.
        for (const int index : {-1, 32, 40}) {
            // Planted anew before each call: a refusing export must replace it, the others must
            // leave it.
            SetLastFailure("earlier");
            const int result = c.call(index);
            if (c.refusesWithFailure) {
                EXPECT_EQ(result, 0) << c.name;
                EXPECT_EQ(LastFailure(), "player " + std::to_string(index) +
                                             ": index out of range (players are 0 to 31)")
                    << c.name;
            } else {
                EXPECT_EQ(result, 1) << c.name;
                EXPECT_EQ(LastFailure(), "earlier") << c.name;
            }
        }
    }
}

// The reasons of KAPL_OpenFile, for the file service's failures and for
// files that are no recording.
struct OpenCase {
    const char* name;
    // Sets up the failure and fills in the expected text. That text quotes the path, and the paths
    // of temporary files are known only once the files are written, so it cannot be a constant in
    // the table.
    std::function<std::string(std::string* reason)> prepare;  // returns the path to open
};

TEST_F(FailureReason, OpenFile) {
    // One valid recording serves several cases: its directory is the base for a missing name and
    // is itself opened as a path, and the file is what the fake refuses to open.
    const std::string good = RecordingBuilder().key().write();
    const std::string dir = good.substr(0, good.rfind('/'));
    const std::vector<OpenCase> cases = {
        {"Missing",
         [&](std::string* reason) {
             *reason = "cannot open '" + dir + "/none.kap': no such file";
             return dir + "/none.kap";
         }},
        {"MissingDirectory",
         [&](std::string* reason) {
             *reason = "cannot open '" + good + "/x.kap': no such file";
             // The recording, a plain file, stands where a directory is needed. The expected
             // reason is the same as for a missing file.
             return good + "/x.kap";
         }},
        {"Directory",
         [&](std::string* reason) {
             *reason = "cannot open '" + dir + "': is a directory";
             return dir;
         }},
        {"PermissionDenied",
         [&](std::string* reason) {
             // The file is valid, so the refusal comes from the fake alone. The loop below clears
             // the switch after the open.
             fake_.files.refuseOpens = platform::OpenFailure::kAccessDenied;
             *reason = "cannot open '" + good + "': permission denied";
             return good;
         }},
        {"SystemError",
         [&](std::string* reason) {
             fake_.files.refuseOpens = platform::OpenFailure::kOther;
             *reason = "cannot open '" + good + "': system error 0";
             return good;
         }},
        {"Empty",
         [&](std::string* reason) {
             const std::string path = WriteTempFile({});
             *reason = "'" + path +
                       "' is not a recording: it ends after 0 bytes, inside the "
                       "64-byte header";
             return path;
         }},
        {"ShortHeader",
         [&](std::string* reason) {
             std::vector<uint8_t> bytes = RecordingBuilder().build();
             // Ten bytes are fewer than the 64 of the header, so the file ends inside it, and the
             // reason gives the count found.
             bytes.resize(10);
             const std::string path = WriteTempFile(bytes);
             *reason = "'" + path +
                       "' is not a recording: it ends after 10 bytes, inside the "
                       "64-byte header";
             return path;
         }},
        {"WrongMagic",
         [&](std::string* reason) {
             std::vector<uint8_t> bytes = RecordingBuilder().key().build();
             // The magic is stored with its lowest byte first, so byte 0 is the 'K' (0x4B) of
             // 0x0450414B. Replacing it with 'X' (0x58) changes only the last two digits, giving
             // 0x04504158.
             bytes[0] = 'X';
             const std::string path = WriteTempFile(bytes);
             *reason = "'" + path +
                       "' is not a recording: the header's magic is 0x04504158, "
                       "not 0x0450414B (\"KAP\" 0x04)";
             return path;
         }},
    };
    // One player takes all the failing opens in turn, so a failed open must leave it able to try
    // the next path.
    const int player = KAPL_CreatePlayer();
    for (const OpenCase& c : cases) {
        std::string reason;
        // Must run before the open, as it writes the file or sets the fake's refusal.
        const std::string path = c.prepare(&reason);
        EXPECT_EQ(KAPL_OpenFile(player, path.c_str()), 0) << c.name;
        EXPECT_EQ(LastFailure(), reason) << c.name;
        // Without this the refusal of one case would carry over and hide the reasons of the cases
        // after it.
        fake_.files.refuseOpens = platform::OpenFailure::kNone;
    }
    // Covers the files that were opened and then turned down for their header: their handles must
    // be closed as well.
    EXPECT_EQ(fake_.files.openHandles(), 0);
    // With no path to quote, the reason names the player instead.
    EXPECT_EQ(KAPL_OpenFile(player, nullptr), 0);
    EXPECT_EQ(LastFailure(), "player " + std::to_string(player) + ": no path given");
}

TEST_F(FailureReason, LongPathsKeepTheirEndAndTheReason) {
    // The path comes to 311 bytes, more than the 260 that the reason must stay below, so it cannot
    // be quoted whole.
    const std::string dir(300, 'd');
    const std::string path = "/" + dir + "/\xC3\xA9t\xC3\xA9.kap";  // "été"
    const int player = KAPL_CreatePlayer();
    ASSERT_EQ(KAPL_OpenFileUtf8(player, path.c_str()), 0);
    const std::string reason = LastFailure();
    EXPECT_LT(reason.size(), 260u);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    // The dots stand for the cut front of the path.
    EXPECT_EQ(reason.rfind("cannot open '...", 0), 0u) << reason;
    // The file name survives whole, with its two-byte characters intact, and so does the closing
    // quote before the reason.
    EXPECT_NE(reason.find("/\xC3\xA9t\xC3\xA9.kap': "), std::string::npos) << reason;
    // Not "no such file" only: the name is too long for the system.
    EXPECT_TRUE(reason.ends_with(": no such file") || reason.ends_with(": not a valid file name"))
        << reason;
}

TEST_F(FailureReason, OtherExports) {
    struct Case {
        const char* name;
        // Must return 0 when the export fails; a case whose export signals failure otherwise
        // converts the result.
        std::function<int()> call;  // a failing call
        std::string reason;
    };
    const int player = KAPL_CreatePlayer();
    const std::string p = "player " + std::to_string(player);
    const HeaderData wrongMagic{0x12345678u, 352, 288, 0, 0, 0};
    const HeaderData zeroWidth{KAPL_MAGIC, 0, 288, 0, 0, 0};
    const HeaderData good{KAPL_MAGIC, 352, 288, 0, 0, 0};
    const std::string recording = RecordingBuilder().key().write();
    // The order of the cases matters, since they work on the same player. PlayWithoutThread leaves
    // a recording open, which StreamOnARecording needs, and StreamWithoutHeader then replaces the
    // player with an empty one for the stream cases after it.
    const std::vector<Case> cases = {
        {"PlayWithoutRecording", [&] { return KAPL_Play(player); }, p + ": no recording is open"},
        {"PlayWithoutThread",
         [&] {
             // The fake's switch is set only around the call and put back before returning, so
             // later cases are not affected.
             fake_.threads.refuseStart = true;
             KAPL_OpenFile(player, recording.c_str());
             const int result = KAPL_Play(player);
             fake_.threads.refuseStart = false;
             return result;
         },
         p + ": the playback thread cannot be started"},
        {"StreamOnARecording", [&] { return KAPL_OpenStream(player, &good, 0); },
         p + " has a recording open: a stream needs a player without one"},
        {"StreamWithoutHeader",
         [&] {
             // Releasing drops the open recording, which would otherwise be the reason for the
             // refusal. The new player is expected in the same slot, as the index and the text
             // prefix are kept.
             KAPL_ReleasePlayer(player);
             KAPL_CreatePlayer();
             return KAPL_OpenStream(player, nullptr, 0);
         },
         p + ": no stream header given"},
        {"StreamWithWrongMagic", [&] { return KAPL_OpenStream(player, &wrongMagic, 0); },
         p + ": not a stream header: its magic is 0x12345678, not 0x0450414B"},
        {"StreamOfZeroWidth", [&] { return KAPL_OpenStream(player, &zeroWidth, 0); },
         p + ": picture size 0 x 288 refused (each side 1 to 8192 pixels)"},
        {"StreamTheDecoderRefuses",
         [&] {
             // The header is a valid one, so the decoder's refusal is the only thing left to
             // report.
             fake_.decoder.refuseOpen = true;
             const int result = KAPL_OpenStream(player, &good, 0);
             fake_.decoder.refuseOpen = false;
             return result;
         },
         p + ": the decoder library cannot decode 352 x 288 pictures"},
        {"SnapshotWithoutBuffer", [&] { return KAPL_GetBitmap(player, nullptr); },
         p + ": no buffer for the snapshot"},
        {"RefreshWithoutPicture", [&] { return KAPL_RefreshWindow(player); },
         p + ": no picture has been drawn to show again"},
        {"PreviewOfAFreeSlot", [&] { return KAPL_SetVideoPreview(20, nullptr, nullptr, 1); },
         "player 20 is not created (KAPL_CreatePlayer)"},
        {"AudioWithoutRing",
         [&] {
             fake_.sound.failRing = true;
             const int result = KAPL_SetAudioPreview(player, nullptr, 1);
             fake_.sound.failRing = false;
             return result;
         },
         p + ": the sound device cannot make a sound buffer"},
        {"AllPlayersInUse",
         [&] {
             // One player exists already, so creating 31 more fills the 32 slots. The next call
             // returns -1, and adding 1 turns that into the 0 the loop expects.
             for (int i = 1; i < MAX_PLAYERS; ++i) KAPL_CreatePlayer();
             return KAPL_CreatePlayer() + 1;  // -1 when refused
         },
         "all 32 players are in use"},
        {"NoDisplay",
         [&] {
             // The library must be shut down first so that KAPL_InitSDK starts it afresh and tries
             // the display. This also ends the players the other cases use, so the case stands
             // last.
             KAPL_ReleaseSDK();
             fake_.display.failOpen = true;
             return KAPL_InitSDK();
         },
         "no display device: started without video preview"},
    };
    for (const Case& c : cases) {
        SetLastFailure("earlier");
        EXPECT_EQ(c.call(), 0) << c.name;
        EXPECT_EQ(LastFailure(), c.reason) << c.name;
    }
}

TEST_F(FailureReason, FromTheFramesOwnCallback) {
    const int player = OpenPlayer(RecordingBuilder().key(1).delta(2).delta(3));
    std::vector<std::string> reasons;
    std::vector<int> results;
    FrameLog::onFrame = [&](const Delivered& frame) {
        // Acts on one frame only, so each list gets exactly two entries.
        if (frame.value != 1) return;
        results.push_back(KAPL_InitSDK());
        // Read inside the callback, on the thread that made the failing call; the test's own
        // thread would not see this text.
        reasons.push_back(LastFailure());
        results.push_back(KAPL_OpenFile(player, "other.kap"));
        reasons.push_back(LastFailure());
    };
    ASSERT_EQ(KAPL_Play(player), 1);
    // The lists are filled on another thread without a lock, so they may be compared only after
    // playback has ended.
    ASSERT_TRUE(WaitForEnd(player));
    // The open is tried at once, also from the player's own callback.
    EXPECT_EQ(results, (std::vector<int>{0, 0}));
    EXPECT_EQ(reasons, (std::vector<std::string>{"KAPL_InitSDK is refused from a callback",
                                                 "cannot open 'other.kap': no such file"}));
}

// A thread's reason goes with the thread: a new thread that gets the same id
// (the system reuses ids) never inherits it, and a hundred threads that each
// failed once leave no entry behind.
TEST(FailureReasonThreads, AThreadsReasonIsFreedAsItEnds) {
    // Compared as a difference, since threads that failed in earlier tests, such as the one
    // running this, may still have an entry.
    const int before = FailureEntriesInUse();
    // Each thread is joined before the next starts, which gives the system the chance to hand out
    // the same id again.
    for (int round = 0; round < 100; ++round) {
        std::thread([] {
            EXPECT_EQ(KAPL_Play(-1), 0);
            char reason[128];
            // Shows that the thread really had a reason stored; without that, the count at the end
            // would prove nothing.
            EXPECT_GT(KAPL_GetLastErrorText(reason, sizeof reason), 0);
        }).join();
    }
    // If each thread left its entry behind, the count would be 100 higher here.
    EXPECT_EQ(FailureEntriesInUse(), before);
}

}  // namespace
}  // namespace kapl::testing
