/*
 * Holds the notify callback with its user pointer and calls it on the thread that raises a notice.
 */
#include "api/notify_callback.h"

#include "api/callback_pair.h"
#include "kaplsdk.h"

namespace kapl {

namespace {

// Process-wide, kept across KAPL_InitSDK and KAPL_ReleaseSDK.
CallbackPair<KAPL_NotifyCallback> g_notifyCallback;

}  // namespace

void CallNotifyCallback(int index, int32_t code) {
    if (g_notifyCallback.function() == nullptr) return;
    const auto callback = g_notifyCallback.get();
    // Tested again because another thread may have cleared the callback since the quick test
    // above.
    if (callback.function != nullptr) callback.function(index, code, callback.user);
}

}  // namespace kapl

extern "C" int KAPL_CALL KAPL_SetNotifyCallback(KAPL_NotifyCallback callback, void* user) {
    kapl::g_notifyCallback.set(callback, callback != nullptr ? user : nullptr);
    return 1;
}
