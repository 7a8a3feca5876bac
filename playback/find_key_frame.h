// Turning a seek request into a file position.
#pragma once

#include <cstdint>

#include "api/player_slot.h"

namespace kapl {

// Finds the last key frame among the first `seekTarget` video records of the
// slot's recording (the first one for a target of 0), reading the file from
// its first record through `readWindow` (READ_WINDOW_SIZE bytes, used as
// scratch). Stores its offset and number in `keyFrameOffset` (with
// `keyFrameOffsetHigh`) and `keyFrameNumber` and returns 1; returns 0 when
// there is none, having stored the first record's offset and number 0 (or
// what it found before the scan ended). A stop request (`running` cleared)
// ends the scan at once with nothing stored. Audio records are not counted;
// the records are stepped over by their length without further tests.
int FindKeyFrame(PlayerSlot& slot, uint8_t* readWindow);

}  // namespace kapl
