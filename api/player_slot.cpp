/*
 * Defines the slot table and the process-wide words, resets a slot, and sends notices out. A
 * notice goes first to the notify callback, then to the registered window. The storage starts
 * zeroed, which does not mean free: a slot can be handed out only once its id is -1.
 */
#include "api/player_slot.h"

#include <cstring>

#include "api/notify_callback.h"
#include "platform/platform.h"

namespace kapl {

PlayerSlot g_players[MAX_PLAYERS];

SharedWord<int32_t> g_audioWritePos;
SharedWord<int32_t> g_audioPrimeCount;
SharedWord<platform::DeviceObject> g_ddraw;
SharedWord<platform::DeviceObject> g_primary;
SharedWord<platform::DeviceObject> g_clipper;
SharedWord<platform::Window> g_clipperWindow;
SharedWord<platform::DeviceObject> g_dsound;
SharedWord<platform::Window> g_dsoundWindow;
SharedWord<platform::Window> g_notifyWindow;
SharedWord<uint32_t> g_notifyMessage;
SharedWord<int32_t> g_zoomSteps;
SharedWord<FrameCallback> g_frameCallback;
SharedWord<int32_t> g_libraryReleasePending;

// Handles are only forgotten here, so surface, sound ring, decoder and file must be released
// beforehand. The zeros are not yet a usable slot: KAPL_InitSDK then sets id to -1, file to
// kNoFile and crop to DEFAULT_CROP.
void ClearSlot(PlayerSlot& s) {
    s.id.set(0);
    s.streamMode.set(0);
    s.width.set(0);
    s.height.set(0);
    s.crop.set(0);
    s.running.set(0);
    s.seekRequest.set(0);
    s.keyFrameOffset.set(0);
    s.keyFrameNumber.set(0);
    s.keyFrameInterval.set(0);
    s.speedUp.set(0);
    s.speedShift.set(0);
    s.paceTarget.set(0);
    s.frameNumber.set(0);
    s.pauseState.set(0);
    s.videoOn.set(0);
    s.videoWindow.set(nullptr);
    s.surface.set(nullptr);
    // Plain memory, not an atomic word: no other thread may be using the surface description
    // meanwhile.
    std::memset(&s.surfaceDesc, 0, sizeof s.surfaceDesc);
    s.frameOnSurface.set(0);
    s.surfaceIsRgb.set(0);
    s.destRect.set({});
    s.srcRect.set({});
    s.snapshotPending.set(0);
    s.snapshotBuffer.set(nullptr);
    s.audioOn.set(0);
    s.framesSinceAudio.set(0);
    s.soundBuffer.set(nullptr);
    s.soundPlaying.set(0);
    s.decoderActive.set(0);
    s.waitKeyFrame.set(0);
    s.decoder.set(nullptr);
    s.seekTarget.set(0);
    s.file.set(0);
    s.totalFrames.set(0);
    s.frameRateFlag.set(0);
    s.headerExtra.set(0);
    s.keyFrameOffsetHigh.set(0);
    s.playbackThread.set(0);
    s.releaseAtThreadEnd.set(0);
    s.streamThread.set(0);
    s.streamContext.set(nullptr);
    s.closeAfterPacket.set(nullptr);
    s.lockedSurface.set(nullptr);
}

void PostNotice(int index, int32_t code) {
    CallNotifyCallback(index, code);
    // Read after the callback has returned, so a window that the callback registers or clears
    // already counts for this notice.
    platform::Window window = g_notifyWindow.get();
    if (window == nullptr) return;
    platform::Services().notifier->post(window, g_notifyMessage.get(),
                                        static_cast<uintptr_t>(index), code);
}

}  // namespace kapl
