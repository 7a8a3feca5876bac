// Exports: recordings, playback control and position.
#include "kaplsdk.h"
#include "playback/control.h"
#include "report/last_error.h"
#include "slots/player_slot.h"

using namespace kapl;

extern "C" {

int KAPL_CALL KAPL_OpenFile(int index, const char* path) {
    if (!AcceptPlayerIndex(index)) return 0;
    // KAPL_OpenFileUtf8 takes the same route; only the encoding tag differs, and the path is
    // handed on unconverted.
    return OpenRecording(index, path, platform::PathEncoding::kNarrow);
}

int KAPL_CALL KAPL_GetHeaderData(int index, HeaderData* out) {
    if (!AcceptPlayerIndex(index)) return 0;
    // A null out is skipped and the call still returns 1, so 1 does not prove that a header was
    // delivered.
    if (out != nullptr) GetHeaderData(index, out);
    return 1;
}

int KAPL_CALL KAPL_Play(int index) {
    if (!AcceptPlayerIndex(index)) return 0;
    return Play(index);
}

int KAPL_CALL KAPL_Stop(int index) {
    // Stopping a player that cannot exist is treated as done: 1, with no failure text.
    if (IsPlayerIndex(index)) Stop(index);
    return 1;
}

void KAPL_CALL KAPL_Pause(int index) {
    if (IsPlayerIndex(index)) Pause(index);
}

void KAPL_CALL KAPL_StepForward(int index) {
    if (IsPlayerIndex(index)) StepForward(index);
}

int KAPL_CALL KAPL_GotoKeyFrame(int index, int frameNumber, int pauseAfter) {
    if (!AcceptPlayerIndex(index)) return 0;
    GotoKeyFrame(index, frameNumber, pauseAfter);
    // The 1 says only that the index was accepted; GotoKeyFrame's outcome is not reported.
    return 1;
}

int KAPL_CALL KAPL_PlayKeyFrame(int index, unsigned int intervalMs) {
    if (!AcceptPlayerIndex(index)) return 0;
    PlayKeyFrame(index, intervalMs);
    return 1;
}

// What is passed on is a direction and a shift, not a frame rate. With no return value, a bad
// index is dropped silently.
void KAPL_CALL KAPL_SetFPS(int index, int faster, int shift) {
    if (IsPlayerIndex(index)) SetSpeed(index, faster, shift);
}

int KAPL_CALL KAPL_GetTotalFrames(int index) {
    if (!AcceptPlayerIndex(index)) return 0;
    return TotalFrames(index);
}

int KAPL_CALL KAPL_GetCurFrameNum(int index) {
    // The 0 of a refused index can also be read as a frame number; only the failure text names the
    // refusal.
    if (!AcceptPlayerIndex(index)) return 0;
    return CurrentFrameNumber(index);
}

int KAPL_CALL KAPL_GetKeyFramePos(int index, int* offset, int* frameNumber) {
    if (!AcceptPlayerIndex(index)) return 0;
    KeyFramePosition(index, offset, frameNumber);
    return 1;
}

}  // extern "C"
