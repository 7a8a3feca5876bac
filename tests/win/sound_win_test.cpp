// The sound KAPLSDK.dll plays through Wine's DirectSound, judged from what
// reached the sound device: scripts/wine-run.sh has ALSA write it to a file
// (8000 Hz unsigned 8-bit mono), named to the program by
// KAPL_SOUND_CAPTURE_PATH. Packets come at the pace of a live source by the
// real clock; the analysis allows for where the device's buffering put the
// sound and for the edges its resampling smears.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kadclib/encoder.h"
#include "tests/fixtures/sound_signature.h"
#include "tests/win/sdk_library.h"
#include "tools/recording_writer.h"
#include "tools/test_pattern.h"

namespace kapl::wintest {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::FeedAtThePaceOfSound;

Bytes AudioPacket(const Bytes& block) {
    return tools::EncodeRecord(tools::TYPE_AUDIO, block);
}

Bytes KeyPacket() {
    kadc::Encoder encoder(32, 32);
    kadc::Picture picture(32, 32);
    return tools::EncodeRecord(tools::TYPE_KEY, *encoder.encode(picture.view(), true));
}

class DllSound : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* path = std::getenv("KAPL_SOUND_CAPTURE_PATH");
        if (path == nullptr) GTEST_SKIP() << "needs scripts/wine-run.sh's sound capture";
        capture_ = path;
        ASSERT_EQ(sdk_.InitSDK(), 1);
        window_ = CreateWindowA("STATIC", "sound", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    }
    void TearDown() override {
        sdk_.ReleaseSDK();
        if (window_ != nullptr) DestroyWindow(window_);
    }

    int StreamPlayer() {
        const int player = sdk_.CreatePlayer();
        KAPL_HeaderData header{KAPL_MAGIC, 32, 32, 0, 0, 0};
        EXPECT_EQ(sdk_.OpenStream(player, &header, 0), 1);
        EXPECT_EQ(sdk_.SetAudioPreview(player, window_, 1), 1);
        return player;
    }
    int Write(int player, const Bytes& packet) {
        return sdk_.WriteToStreamOneFrame(
            player, reinterpret_cast<const KAPL_StreamPacket*>(packet.data()), 0);
    }
    // Releases the library, and with it the DirectSound device; Wine closes
    // its ALSA device then, which writes out the rest: the capture is
    // complete.
    Bytes Captured() {
        sdk_.ReleaseSDK();
        std::ifstream in(capture_, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    const Sdk& sdk_ = LoadSdk();
    std::string capture_;
    HWND window_ = nullptr;
};

// Two streams with audio preview on at once, each with a ring of its own:
// one plays the numbered sequence, the other silence, and the mix holds the
// sequence whole, block after block. Then the other way round.
TEST_F(DllSound, TwoStreamsEachPlayTheirOwnSoundWithoutGapsOrStaleBlocks) {
    constexpr int BLOCKS = 64;  // 2.56 s of the sequence
    // Silence after it, so that all of it is played even by a device slower
    // than the clock; 96 blocks in all stay within one lap of the ring.
    constexpr int AFTER_BLOCKS = 32;
    for (const int sequencePlayer : {0, 1}) {
        SCOPED_TRACE(sequencePlayer == 0 ? "the first player plays the sequence"
                                         : "the second player plays the sequence");
        if (sequencePlayer == 1) {
            ASSERT_EQ(sdk_.InitSDK(), 1);
        }
        const int players[2] = {StreamPlayer(), StreamPlayer()};
        const Bytes key = KeyPacket();
        const Bytes silence = AudioPacket(testing::SilentBlock());
        FeedAtThePaceOfSound(BLOCKS + AFTER_BLOCKS, [&](int tick) {
            for (int i = 0; i < 2; ++i) {
                if (tick == 0) Write(players[i], key);
                const bool sequence = i == sequencePlayer && tick < BLOCKS;
                Write(players[i], sequence ? AudioPacket(testing::SequenceBlock(tick)) : silence);
            }
        });
        const Bytes played = Captured();
        EXPECT_EQ(testing::JudgeSequence(played, BLOCKS), "");
    }
}

// A stream that has filled its whole ring with a tone is closed while
// packets go on coming: the ring is stopped, not left to loop its last
// seconds.
TEST_F(DllSound, ClosingAStreamSilencesIt) {
    constexpr int TONE_BLOCKS = 110;  // 4.4 s: more than the ring holds
    constexpr int AFTER_CLOSE = 38;   // 1.5 s
    const int player = StreamPlayer();
    const Bytes key = KeyPacket();
    FeedAtThePaceOfSound(TONE_BLOCKS + AFTER_CLOSE, [&](int tick) {
        if (tick == 0) Write(player, key);
        if (tick == TONE_BLOCKS) sdk_.CloseStream(player);
        Write(player, AudioPacket(tools::ToneBlock(tick)));
    });
    const Bytes played = Captured();
    ASSERT_GT(testing::LoudSamples(played), 8000u * 3) << "the tone was not played";
    const size_t tail = 8000;  // the last second
    ASSERT_GT(played.size(), tail);
    EXPECT_EQ(testing::LoudSamples(std::span(played).last(tail)), 0u)
        << "sound after the stream was closed";
}

}  // namespace
}  // namespace kapl::wintest
