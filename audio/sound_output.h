// Sound output: the process-wide sound device object and each player's sound
// ring, a looping buffer of 32000 bytes (4 s of 8-bit mono PCM at 8000
// samples a second) into which the decoding thread writes blocks of 320.
#pragma once

#include <cstdint>

#include "kaplsdk.h"
#include "slots/player_slot.h"

namespace kapl {

// Where an audio block comes from. A recording's ring does not start while
// its player is held, stepping or about to seek (its sound would loop stale
// until it plays on); a stream has no such states.
enum class AudioSource { kRecording, kStream };

// KAPL_SetAudioPreview for an index in range.
int SetAudioPreview(int index, platform::Window window, int on);

// Writes one audio block of 320 bytes into the slot's ring, on the thread
// that decodes the player; starts the ring once four blocks are primed.
void WriteAudioBlock(PlayerSlot& slot, const uint8_t* block, AudioSource source);

// Counts one video frame without audio; the fifth in a row stops the ring.
void CountFrameWithoutAudio(PlayerSlot& slot);

// Stops the slot's sound ring, if it has one.
void StopSoundRing(PlayerSlot& slot);

// The stop of an application request (pause, step, seek, audio off):
// ordered with the decoding thread's start of the ring, so that the
// ring is never started after it by a decision taken before it.
void StopSoundForRequest(PlayerSlot& slot);

// Stops and releases the slot's sound ring, if it has one.
void ReleaseSoundRing(PlayerSlot& slot);

// Releases the sound device object, if there is one.
void ReleaseSoundDevice();

}  // namespace kapl
