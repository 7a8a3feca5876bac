#include <windows.h>

#include <mmsystem.h>

#include "platform/win32/backends_win32.h"

namespace kapl::platform {

namespace {

// The performance counter's rate, counts per second; fixed at boot, and
// never 0 on the systems the library runs on (XP and later).
uint64_t CounterFrequency() {
    LARGE_INTEGER frequency;
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) return 0;
    return static_cast<uint64_t>(frequency.QuadPart);
}

// The finest period the system's timer takes; 1 ms on every Windows since
// 2000 and under Wine.
constexpr UINT PRECISE_PERIOD_MS = 1;

}  // namespace

Win32Clock::Win32Clock() : frequency_(CounterFrequency()) {}

void Win32Clock::sleep(uint32_t milliseconds) {
    Sleep(milliseconds);
}

uint32_t Win32Clock::tickCount() {
    LARGE_INTEGER counter;
    if (frequency_ == 0 || !QueryPerformanceCounter(&counter)) return GetTickCount();
    // Whole seconds and the rest apart, so that the product never overflows;
    // the cast keeps the low 32 bits, which wrap as the contract says.
    const auto count = static_cast<uint64_t>(counter.QuadPart);
    const uint64_t seconds = count / frequency_;
    const uint64_t rest = count % frequency_;
    return static_cast<uint32_t>(seconds * 1000u + rest * 1000u / frequency_);
}

void Win32Clock::holdPreciseWaits() {
    timeBeginPeriod(PRECISE_PERIOD_MS);
}

void Win32Clock::releasePreciseWaits() {
    timeEndPeriod(PRECISE_PERIOD_MS);
}

}  // namespace kapl::platform
