// What platform/clock.h promises whatever the backend: the tick moves on
// every millisecond as time passes, and a sleep lasts at least its time as
// the tick measures it, on any thread. A virtual clock's time moves by
// exactly what is slept.
//
// Real clocks are held to generous bounds only: the tests run on loaded
// machines, under sanitizers and under Wine.
#include "tests/contract/clock_contract.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace kapl::testing {

namespace {

// Far beyond any sleep's lateness on a loaded machine.
constexpr uint32_t LATENESS_BOUND_MS = 1000;

class ClockContract : public ::testing::TestWithParam<const ClockBackend*> {
  protected:
    void SetUp() override { clock_ = backend().make(); }

    const ClockBackend& backend() const { return *GetParam(); }
    platform::Clock& clock() { return *clock_; }

    // What a sleep of `milliseconds` took on the tick (which wraps at 2^32).
    uint32_t timedSleep(uint32_t milliseconds) {
        const uint32_t start = clock().tickCount();
        clock().sleep(milliseconds);
        return clock().tickCount() - start;
    }

    void expectSleptFor(uint32_t milliseconds, uint32_t took) {
        if (backend().isVirtual) {
            EXPECT_EQ(took, milliseconds);
        } else {
            EXPECT_GE(took, milliseconds);
            EXPECT_LT(took, milliseconds + LATENESS_BOUND_MS);
        }
    }

    std::unique_ptr<platform::Clock> clock_;
};

// With precise waits held, as a playing thread holds them: a clock whose tick
// steps by more than a millisecond measures some 1 ms sleeps as none.
TEST_P(ClockContract, SleepLastsAtLeastItsTimeOnTheTick) {
    struct Case {
        uint32_t milliseconds;
        int times;
    };
    const Case cases[] = {{0, 3}, {1, 20}, {2, 5}, {5, 3}, {20, 2}, {100, 1}};
    clock().holdPreciseWaits();
    for (const Case& c : cases) {
        for (int i = 0; i < c.times; ++i) {
            SCOPED_TRACE("sleep " + std::to_string(c.milliseconds) + " ms, #" + std::to_string(i));
            expectSleptFor(c.milliseconds, timedSleep(c.milliseconds));
        }
    }
    clock().releasePreciseWaits();
}

// Pacing measured on the tick is exact to one: while 50 ms pass the tick
// shows most of them (a tick that stepped by 15.6 ms would show 4).
TEST_P(ClockContract, TickMovesOnEveryMillisecond) {
    constexpr uint32_t SPAN_MS = 50;
    constexpr uint32_t SHOWN_AT_LEAST = 10;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const uint32_t start = clock().tickCount();
    uint32_t last = start;
    uint32_t shown = 0;
    while (last - start < SPAN_MS && std::chrono::steady_clock::now() < giveUp) {
        if (backend().isVirtual) clock().sleep(1);  // its time passes only so
        const uint32_t now = clock().tickCount();
        if (now != last) ++shown;
        EXPECT_LT(now - last, SPAN_MS + LATENESS_BOUND_MS) << "the tick went back";
        last = now;
    }
    ASSERT_GE(last - start, SPAN_MS) << "the tick stood still";
    EXPECT_GE(shown, SHOWN_AT_LEAST);
}

// Called from any thread: the playback threads of several players sleep at
// once. On a virtual clock each sleep moves the time for everyone, so each
// thread sees at least its own.
TEST_P(ClockContract, SleepsOnSeveralThreadsAtOnceEachLastTheirTime) {
    constexpr int THREADS = 4;
    constexpr int SLEEPS = 10;
    constexpr uint32_t SLEEP_MS = 2;
    std::atomic<int> tooShort{0}, tooLong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < SLEEPS; ++i) {
                const uint32_t took = timedSleep(SLEEP_MS);
                if (took < SLEEP_MS) ++tooShort;
                if (!backend().isVirtual && took >= SLEEP_MS + LATENESS_BOUND_MS) ++tooLong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(tooShort.load(), 0);
    EXPECT_EQ(tooLong.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(, ClockContract, ::testing::ValuesIn(ClockBackendsUnderTest()),
                         BackendName);

}  // namespace
}  // namespace kapl::testing
