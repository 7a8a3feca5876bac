/*
 * Delivers a notice synchronously, first to the callback and then to the window, so a slow
 * callback delays the window's message.
 */
#include "report/notices.h"

#include "platform/foreign_call.h"
#include "platform/platform.h"
#include "platform/sync.h"
#include "slots/player_slot.h"

namespace kapl {

CallbackPair<KAPL_NotifyCallback> g_notifyCallback;

void PostNotice(int index, int32_t code) {
    // A copy, so the callback may set another one while it runs without changing the function and
    // pointer used here.
    const auto callback = g_notifyCallback.get();
    if (callback.function != nullptr) {
        platform::CallNotifyCallback(callback.function, index, code, callback.user);
    }
    platform::Window window = g_notifyWindow.get();
    if (window == nullptr) return;
    // A window system may run the application's event watches inside it.
    platform::CheckNoLockHeld("a notice");
    platform::Services().notifier->post(window, g_notifyMessage.get(),
                                        static_cast<uintptr_t>(index), code);
}

}  // namespace kapl
