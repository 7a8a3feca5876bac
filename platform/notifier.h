// Notices to the application: a window message posted to its window
// (PostMessageA on Windows, an SDL user event on Linux).
//
// Called from the thread that decodes a player (playback thread or the
// application thread that feeds a stream), from several such threads at
// once. Posting never waits for the window's thread, and never fails in a way
// the library looks at: a notice that cannot be posted is lost.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace kapl::platform {

class Notifier {
  public:
    virtual ~Notifier() = default;

    // Posts `message` with wParam and lParam to `window` (PostMessageA). The
    // result is not reported: a notice that cannot be posted is lost.
    virtual void post(Window window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};

}  // namespace kapl::platform
