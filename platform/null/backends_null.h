// Backends without a device: usable everywhere, by the native library as
// its fallbacks and by tests and tools.
#pragma once

#include "platform/platform.h"

namespace kapl::platform {

// No window system: notices are dropped.
class NullNotifier final : public Notifier {
  public:
    void post(Window, uint32_t, uintptr_t, intptr_t) override {}
};

// A display that keeps its surfaces in memory and shows nothing: every
// format and size up to 8192 x 8192 is taken, locks give the surface's rows
// (system memory), shows succeed. For tests, tools and fuzzers that want
// pictures drawn as on a real device. Each open makes a device of its own.
DisplayDevice* OpenMemoryDisplay(void* context);

// Sound rings in memory; a playing ring's position advances with `clock`
// (the context, a Clock*) at 8000 bytes a second, so the write-ahead logic
// behaves as on a device. Always opens: the native library's last sound
// backend.
SoundDevice* OpenMemorySound(void* clock);

}  // namespace kapl::platform
