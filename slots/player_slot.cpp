/*
 * Holds the storage for the slot table and the process-wide words, and puts a slot back to its
 * idle values. ResetSlot only overwrites words: it takes no control lock and closes no file,
 * decoder, surface or sound buffer, so whatever the slot still holds must be released first or its
 * handle is lost.
 */
#include "slots/player_slot.h"

#include <cstring>

namespace kapl {

// Static storage starts each id at 0, which is a valid index and not the free mark, so ResetSlot
// has to run before an id is tested.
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

void ResetSlot(PlayerSlot& s) {
    s.id.set(-1);
    s.streamMode.set(0);
    s.width.set(0);
    s.height.set(0);
    s.crop.set(DEFAULT_CROP);
    s.running.set(0);
    s.seekRequest.set(SEEK_NONE);
    s.keyFrameOffset.set(0);
    s.keyFrameNumber.set(0);
    s.keyFrameInterval.set(0);
    s.speedUp.set(0);
    s.speedShift.set(0);
    s.paceTarget.set(0);
    s.frameNumber.set(0);
    s.pauseState.set(PAUSE_NONE);
    s.videoOn.set(0);
    s.videoWindow.set(nullptr);
    s.surface.set(nullptr);
    // Plain memory, unlike the shared words around it: no other thread may be using the
    // description meanwhile.
    std::memset(&s.surfaceDesc, 0, sizeof s.surfaceDesc);
    s.frameOnSurface.set(0);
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
    // OpenStream refuses a slot whose file differs from NO_FILE, so this value lets the slot take
    // a stream.
    s.file.set(platform::NO_FILE);
    s.totalFrames.set(0);
    s.frameRateFlag.set(0);
    s.headerExtra.set(0);

    s.keyFrameOffsetHigh.set(0);
    s.threadLife.set(static_cast<int32_t>(ThreadLife::kNone));
    s.threadGeneration.set(0);
    s.decodingThread.set(0);
    s.packetThread.set(0);
    s.pendingRelease.set(static_cast<int32_t>(PendingRelease::kNone));
    s.closeAfterPacket.set(nullptr);
    s.decoderWidth.set(0);
    s.decoderHeight.set(0);
    s.surfaceFormat.set(0);
    s.surfaceWidth.set(0);
    s.surfaceHeight.set(0);
    s.lockedSurface.set(nullptr);
    s.snapshotWidth.set(0);
    s.snapshotHeight.set(0);
}

}  // namespace kapl
