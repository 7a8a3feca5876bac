/*
 * Waits and counts milliseconds using the system's monotonic time.
 */
#include <cerrno>
#include <ctime>

#include "platform/posix/backends_posix.h"

namespace kapl::platform {

void PosixClock::sleep(uint32_t milliseconds) {
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal cuts the sleep short and leaves the rest in `remaining`, so the loop continues with
    // that.
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

uint32_t PosixClock::tickCount() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // Wraps after about 49.7 days; compare ticks by unsigned subtraction.
    return static_cast<uint32_t>(ms);
}

}  // namespace kapl::platform
