#include "decoder/decoder_library.h"
#include "platform/win32/backends_win32.h"

namespace kapl::platform {

const Platform& DefaultPlatform() {
    static Win32Files files;
    static Win32Threads threads;
    static Win32Clock clock;
    static Win32Notifier notifier;
    static SehFaultGuard faultGuard;
    static DirectDrawDisplay display;
    static DirectSoundDevice sound;
    static const Platform platform{&files,      &threads, &clock, &notifier,
                                   &faultGuard, &display, &sound, &KadcLibrary()};
    return platform;
}

}  // namespace kapl::platform
