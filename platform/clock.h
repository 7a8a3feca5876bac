// Waiting and the millisecond tick, for pacing and for the polling waits.
//
// Called from any thread. A test clock may be virtual: sleep() then moves its
// time forward by exactly the requested amount.
#pragma once

#include <cstdint>

namespace kapl::platform {

class Clock {
  public:
    virtual ~Clock() = default;

    // Suspends the calling thread for at least `milliseconds` ms (Sleep).
    virtual void sleep(uint32_t milliseconds) = 0;

    // Milliseconds since an arbitrary start, wrapping at 2^32 (GetTickCount).
    virtual uint32_t tickCount() = 0;
};

}  // namespace kapl::platform
