// Sound output: the process-wide DirectSound object and each player's sound
// ring.
#pragma once

#include <cstdint>

#include "api/player_slot.h"

namespace kapl {

// Stops the slot's sound ring, if it has one.
void StopSoundRing(PlayerSlot& slot);

// Stops and releases the slot's sound ring, if it has one.
void ReleaseSoundRing(PlayerSlot& slot);

// Releases the DirectSound object, if there is one.
void ReleaseSoundDevice();

// Writes one audio block of 320 bytes into the slot's ring.
void WriteAudioBlock(PlayerSlot& slot, const uint8_t* block);

// Counts one video frame without audio; the fifth in a row stops the ring.
void CountFrameWithoutAudio(PlayerSlot& slot);

}  // namespace kapl
