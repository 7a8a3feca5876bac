#include "platform/backend_choice.h"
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
    static HeadlessDisplay headless;
    // SDL's event watch refers to it until the process ends: never destroyed.
    static SdlDisplay* const sdlDisplay = new SdlDisplay();
    static DisplayDevice* const displays[] = {sdlDisplay, &headless};
    static ChosenDisplay display(displays);
    static MemorySound memorySound(clock);
    static SdlSound sdlSound;
    static SoundDevice* const sounds[] = {&sdlSound, &memorySound};
    static ChosenSound sound(sounds);
    static const Platform platform{&files,      &threads, &clock, &notifier,
                                   &faultGuard, &display, &sound};
    return platform;
}

}  // namespace kapl::platform
