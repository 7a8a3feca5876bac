// Requests that steer a file player's playback thread, and where it stands.
// The setters only write slot words that the thread polls (and stop the
// sound ring where audio preview is on); the thread carries them out.
#include "api/last_error.h"
#include "api/player_slot.h"
#include "audio/sound_output.h"

using namespace kapl;

namespace {

constexpr uint32_t MAX_KEY_FRAME_INTERVAL_MS = 10000;

void StopRingIfAudioOn(PlayerSlot& slot) {
    if (slot.audioOn.get()) StopSoundRing(slot);
}

}  // namespace

extern "C" {

void KAPL_CALL KAPL_Pause(int index) {
    if (!IsPlayerIndex(index)) return;
    PlayerSlot& slot = g_players[index];
    slot.pauseState.set(PAUSE_HOLD);
    StopRingIfAudioOn(slot);
}

void KAPL_CALL KAPL_StepForward(int index) {
    if (!IsPlayerIndex(index)) return;
    PlayerSlot& slot = g_players[index];
    slot.pauseState.set(PAUSE_STEP);
    StopRingIfAudioOn(slot);
}

int KAPL_CALL KAPL_GotoKeyFrame(int index, int frameNumber, int pauseAfter) {
    if (!AcceptPlayerIndex(index)) return 0;
    PlayerSlot& slot = g_players[index];
    slot.seekTarget.set(frameNumber);
    slot.pauseState.set(PAUSE_NONE);
    // Written last, with release order: the thread that sees the request
    // sees its target and pause state too.
    slot.seekRequest.publish(pauseAfter ? SEEK_AND_PAUSE : SEEK_AND_PLAY);
    StopRingIfAudioOn(slot);
    return 1;
}

int KAPL_CALL KAPL_PlayKeyFrame(int index, unsigned int intervalMs) {
    if (!AcceptPlayerIndex(index)) return 0;
    g_players[index].keyFrameInterval.set(
        intervalMs > MAX_KEY_FRAME_INTERVAL_MS ? MAX_KEY_FRAME_INTERVAL_MS : intervalMs);
    return 1;
}

void KAPL_CALL KAPL_SetFPS(int index, int faster, int shift) {
    if (!IsPlayerIndex(index)) return;
    PlayerSlot& slot = g_players[index];
    slot.speedShift.set(shift);
    slot.speedUp.set(faster);
    if (shift == 0) slot.paceTarget.set(0);
}

int KAPL_CALL KAPL_GetTotalFrames(int index) {
    if (!AcceptPlayerIndex(index)) return 0;
    return g_players[index].totalFrames.get();
}

int KAPL_CALL KAPL_GetCurFrameNum(int index) {
    if (!AcceptPlayerIndex(index)) return 0;
    const PlayerSlot& slot = g_players[index];
    // A seek that is still pending reports where it goes.
    if (slot.seekRequest.acquire() != SEEK_NONE) return slot.seekTarget.get();
    return slot.frameNumber.get();
}

int KAPL_CALL KAPL_GetKeyFramePos(int index, int* offset, int* frameNumber) {
    if (!AcceptPlayerIndex(index)) return 0;
    const PlayerSlot& slot = g_players[index];
    // The low 32 bits of the offset, as the export has always reported it;
    // the library itself keeps the whole offset.
    if (offset != nullptr) *offset = static_cast<int>(slot.keyFrameOffset.get());
    if (frameNumber != nullptr) *frameNumber = slot.keyFrameNumber.get();
    return 1;
}

}  // extern "C"
