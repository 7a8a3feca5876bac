#include "platform/posix/backends_posix.h"

namespace kapl::platform {

const Platform& DefaultPlatform() {
    static PosixFiles files;
    static PosixThreads threads;
    static PosixClock clock;
    static NullNotifier notifier;
    static SignalFaultGuard faultGuard;
    static HeadlessDisplay display;
    static NullSound sound(clock);
    static const Platform platform{&files,      &threads, &clock, &notifier,
                                   &faultGuard, &display, &sound};
    return platform;
}

}  // namespace kapl::platform
