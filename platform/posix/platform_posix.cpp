#include "platform/null/backends_null.h"
#include "platform/posix/backends_posix.h"
#include "platform/sdl/backends_sdl.h"

namespace kapl::platform {

const Platform& DefaultPlatform() {
    static PosixFiles files;
    static PosixThreads threads;
    static PosixClock clock;
    // Notices are dropped by SDL's notifier while SDL's events do not run.
    static SdlNotifier notifier;
    static SignalFaultGuard faultGuard;
    // SDL's display where SDL video starts on a driver that shows windows,
    // no display otherwise; SDL audio where a device of the ring's format
    // opens, rings in memory otherwise.
    static const DisplayBackend displays[] = {{"SDL", &OpenSdlDisplay}, NO_DISPLAY};
    static const SoundBackend sounds[] = {{"SDL", &OpenSdlSound},
                                          {"memory", &OpenMemorySound, &clock}};
    static const Platform platform{&files,      &threads, &clock, &notifier,
                                   &faultGuard, displays, sounds};
    return platform;
}

}  // namespace kapl::platform
