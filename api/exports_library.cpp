// Exports: library start and shutdown, notices, the frame callback, player
// slots.
#include "kaplsdk.h"
#include "playback/lifecycle.h"
#include "report/last_error.h"
#include "slots/player_slot.h"

using namespace kapl;

extern "C" {

int KAPL_CALL KAPL_InitSDK(void) {
    return StartLibrary();
}

int KAPL_CALL KAPL_ReleaseSDK(void) {
    return ReleaseLibrary();
}

KAPL_WINDOW KAPL_CALL KAPL_RegisterNotify(KAPL_WINDOW window, KAPL_MESSAGE message) {
    g_notifyWindow.set(window);
    g_notifyMessage.set(message);
    return window;
}

FrameCallback KAPL_CALL KAPL_SetCallBack(FrameCallback callback) {
    // Null stands for "no callback": delivery skips it.
    g_frameCallback.set(callback);
    return callback;
}

int KAPL_CALL KAPL_CreatePlayer(void) {
    return CreatePlayer();
}

int KAPL_CALL KAPL_ReleasePlayer(int index) {
    if (!AcceptPlayerIndex(index)) return 0;
    ReleasePlayer(index);
    return 1;
}

}  // extern "C"
