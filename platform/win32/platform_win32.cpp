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
const Platform g_platform{&g_files,      &g_threads,     &g_clock,    &g_notifier,
                          &g_faultGuard, WIN32_DISPLAYS, WIN32_SOUNDS};

}  // namespace

const DisplayBackend WIN32_DISPLAYS[2] = {{"DirectDraw", &OpenDirectDraw}, NO_DISPLAY};
const SoundBackend WIN32_SOUNDS[2] = {{"DirectSound", &OpenDirectSound}, NO_SOUND};

const Platform& DefaultPlatform() {
    return g_platform;
}

}  // namespace kapl::platform
