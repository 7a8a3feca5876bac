/*
 * Posts a notice, as player index and code, to the registered window; without a window the notice
 * is dropped.
 */
#include "slots/notices.h"

#include "platform/platform.h"
#include "slots/player_slot.h"

namespace kapl {

void PostNotice(int index, int32_t code) {
    platform::Window window = g_notifyWindow.get();
    if (window == nullptr) return;
    platform::Services().notifier->post(window, g_notifyMessage.get(),
                                        static_cast<uintptr_t>(index), code);
}

}  // namespace kapl
