// Requests that steer a file player, and where it stands. The functions take
// an index in range; the exports test it.
//
// The setters write slot words that the playback thread polls (and stop the
// sound ring where audio preview is on); the thread carries them out.
#pragma once

#include <cstdint>

#include "kaplsdk.h"
#include "platform/file.h"

namespace kapl {

// KAPL_OpenFile: gives up the slot's earlier input, opens the recording and
// takes its header into the slot. 1 when opened, 0 when it cannot be opened
// or read, its header is wrong, or it is called from the frame callback of a
// player whose playback thread is still using its file.
int OpenRecording(int index, const char* path, platform::PathEncoding encoding);
void GetHeaderData(int index, HeaderData* out);

int Play(int index);
void Stop(int index);
void Pause(int index);
void StepForward(int index);
void GotoKeyFrame(int index, int32_t frameNumber, int pauseAfter);
void PlayKeyFrame(int index, uint32_t intervalMs);
void SetSpeed(int index, int faster, int32_t shift);

int32_t TotalFrames(int index);
int32_t CurrentFrameNumber(int index);
void KeyFramePosition(int index, int* offset, int* frameNumber);

}  // namespace kapl
