// Exports beside the original ones: the version, failure reasons, the notify
// and log callbacks, UTF-8 paths.
#include "kaplsdk.h"
#include "playback/control.h"
#include "report/last_error.h"
#include "report/log.h"
#include "report/notices.h"

using namespace kapl;

extern "C" {

int KAPL_CALL KAPL_GetVersion(void) {
    return KAPL_VERSION;
}

int KAPL_CALL KAPL_GetLastErrorText(char* buffer, int size) {
    return CopyLastFailure(buffer, size);
}

int KAPL_CALL KAPL_SetNotifyCallback(KAPL_NotifyCallback callback, void* user) {
    g_notifyCallback.set(callback, callback != nullptr ? user : nullptr);
    return 1;
}

int KAPL_CALL KAPL_SetLogCallback(KAPL_LogCallback callback, void* user) {
    g_logCallback.set(callback, callback != nullptr ? user : nullptr);
    return 1;
}

int KAPL_CALL KAPL_OpenFileUtf8(int index, const char* path) {
    if (!AcceptPlayerIndex(index)) return 0;
    return OpenRecording(index, path, platform::PathEncoding::kUtf8);
}

}  // extern "C"
