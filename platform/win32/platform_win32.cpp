#include "platform/win32/backends_win32.h"

namespace kapl::platform {

namespace {

// Objects of static storage made as the library is loaded, not at first use
// (which would need a guard, and with it a threading runtime in the DLL).
Win32Files g_files;
Win32Threads g_threads;
Win32Clock g_clock;
Win32Notifier g_notifier;
SehFaultGuard g_faultGuard;
DirectDrawDisplay g_display;
DirectSoundDevice g_sound;
const Platform g_platform{&g_files,      &g_threads, &g_clock, &g_notifier,
                          &g_faultGuard, &g_display, &g_sound};

}  // namespace

const Platform& DefaultPlatform() {
    return g_platform;
}

}  // namespace kapl::platform
