// Waiting and the millisecond tick, for pacing and for the polling waits.
//
// Called from any thread. A test clock may be virtual: sleep() then moves its
// time forward by exactly the requested amount.
#pragma once

#include <cstdint>

#include "platform/sync.h"

namespace kapl::platform {

class Clock {
  public:
    virtual ~Clock() = default;

    // Suspends the calling thread for at least `milliseconds` ms. While
    // precise waits are held (below), a sleep ends within about a
    // millisecond of its time; otherwise it may end up to one step of the
    // system's timer later (15.6 ms on Windows).
    virtual void sleep(uint32_t milliseconds) = 0;
    // Waits on `condition`, whose `mutex` the caller holds, for at most
    // `milliseconds` ms: a notify may end it sooner, and it may wake without
    // one (the caller tests what it waits for in a loop). The playback
    // thread's pacing and held waits, which a request cuts short. A virtual
    // clock moves its time as sleep() does, with the mutex given back.
    virtual void waitFor(Condition& condition, Mutex& mutex, uint32_t milliseconds) {
        condition.waitFor(mutex, milliseconds);
    }

    // Milliseconds since an arbitrary start, wrapping at 2^32. It moves on
    // every millisecond, so that pacing measured on it is exact to one: the
    // Windows backend reads the performance counter (GetTickCount steps by
    // 15.6 ms, and by up to 17 ms under Wine).
    virtual uint32_t tickCount() = 0;

    // Holds and gives back the system's 1 ms timer period that precise
    // sleeps need (timeBeginPeriod / timeEndPeriod on Windows; nothing where
    // sleeps are precise anyway). Holds are counted: each is given back by
    // one release, from any thread. Playback threads hold it while they run,
    // so the period is back to the system's once playback has ended.
    virtual void holdPreciseWaits() = 0;
    virtual void releasePreciseWaits() = 0;
};

}  // namespace kapl::platform
