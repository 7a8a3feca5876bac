// Live stream input: a stream player's decoder.
#pragma once

#include "api/player_slot.h"

namespace kapl {

// Opens a decoder of the slot's picture size. Returns 1 when it is open, 0
// when the decoder library refused.
int OpenStreamDecoder(int index);

// Closes the slot's decoder; returns 1.
int CloseSlotDecoder(int index);

}  // namespace kapl
