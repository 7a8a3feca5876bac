// Snapshots: the next decoded picture of a player as a bottom-up RGB32 bitmap
// in a buffer of the application's.
#pragma once

#include "api/player_slot.h"

namespace kapl {

// Serves the slot's pending snapshot request from the picture in `context`:
// takes the request, converts the picture into the request's buffer and
// posts NOTIFY_SNAPSHOT_READY. Does nothing when no request is pending.
void TakeSnapshot(DecoderContext* context, int index);

}  // namespace kapl
