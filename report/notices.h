// Notices to the application: a finished snapshot, the end of a recording.
// They go to the registered window as a message and to the notify callback,
// each where one is set.
#pragma once

#include <cstdint>

#include "kaplsdk.h"
#include "report/callback_pair.h"

namespace kapl {

// The notify callback with its user pointer (KAPL_SetNotifyCallback).
// Process-wide, kept across KAPL_InitSDK and KAPL_ReleaseSDK.
extern CallbackPair<KAPL_NotifyCallback> g_notifyCallback;

// Posts notice `code` for player `index`, on the calling thread (the thread
// that raises it).
void PostNotice(int index, int32_t code);

}  // namespace kapl
