// Playback on fake services: a frame log filled by the frame callback, and
// waits in real time for what the playback thread does in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kaplsdk.h"
#include "playback/player_thread.h"
#include "slots/player_slot.h"
#include "tests/fixtures/recording_builder.h"
#include "tests/unit/sdk_fixture.h"

namespace kapl::testing {

struct Delivered {
    int index;
    uint8_t value;        // first luma sample: the fake decoder paints the payload's first byte
    int32_t frameNumber;  // the slot's frameNumber during the callback
    uint32_t tick;        // virtual time of the callback
};

// Collects what the frame callback receives, for every player.
class FrameLog {
  public:
    static void KAPL_CALLBACK Callback(int index, unsigned char* y, unsigned char*, unsigned char*,
                                       int, int);
    static void Reset();
    static std::vector<Delivered> Frames();
    static std::vector<uint8_t> Values();
    // Called inside the callback, on the decoding thread, after the frame is
    // logged.
    static std::function<void(const Delivered&)> onFrame;
    static platform::Clock* clock;
};

// Polls `condition` in real time until it holds or `timeout` passes.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

inline const KAPL_WINDOW kNoticeWindow = reinterpret_cast<KAPL_WINDOW>(0x4242);
inline constexpr uint32_t NOTICE_MESSAGE = 0x8400;

class PlaybackTest : public SdkTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A player with `recording` open.
    int OpenPlayer(const RecordingBuilder& recording);
    bool ThreadEnded(int index) const { return PlaybackFinished(index); }
    bool WaitForEnd(int index) {
        return WaitUntil([&] { return ThreadEnded(index); });
    }
    // Plays `recording` to its end; returns the values delivered.
    std::vector<uint8_t> PlayToEnd(const RecordingBuilder& recording, int* player = nullptr);
    // The playback thread is in its hold: it has polled at least `polls` more times.
    bool WaitForHold(int index, int polls = 3);
    std::vector<Notice> EndNotices() const;
    // Sleeps of the thread that delivered the frames, in order.
    std::vector<uint32_t> PlaybackSleeps() const;

    std::atomic<platform::ThreadId> playbackThread_{0};
};

}  // namespace kapl::testing
