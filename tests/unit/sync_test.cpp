// The timed wait of the library's condition, on the real platform (built
// into the native unit tests and, with the Win32 backend, into the Wine
// tests). Real time, so the bounds are generous: a wait that ends long
// before its time (a deadline on the wrong clock lies in the past) or far
// after it (one that never runs out) fails.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/sync.h"

namespace kapl::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

long long MillisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start)
        .count();
}

TEST(TimedWait, RunsOutAfterItsTime) {
    Mutex mutex(LockRank::kLeaf);
    Condition condition;
    for (uint32_t milliseconds : {1u, 60u}) {
        MutexHolder hold(mutex);
        const auto start = SteadyClock::now();
        EXPECT_FALSE(condition.waitFor(mutex, milliseconds)) << milliseconds << " ms";
        const long long waited = MillisecondsSince(start);
        EXPECT_GE(waited, static_cast<long long>(milliseconds) - 1) << milliseconds << " ms";
        EXPECT_LT(waited, 10000) << milliseconds << " ms";
        EXPECT_TRUE(mutex.heldHere());  // taken back
    }
}

TEST(TimedWait, EndsOnANotifyLongBeforeItsTime) {
    Mutex mutex(LockRank::kLeaf);
    Condition condition;
    bool done = false;  // under `mutex`
    std::thread notifier([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        MutexHolder hold(mutex);
        done = true;
        condition.notifyAll();
    });
    const auto start = SteadyClock::now();
    {
        MutexHolder hold(mutex);
        while (!done) condition.waitFor(mutex, 60000);
    }
    EXPECT_LT(MillisecondsSince(start), 30000);
    notifier.join();
}

}  // namespace
}  // namespace kapl::platform
