// Snapshots: the next decoded picture of a player as a bottom-up RGB32 bitmap
// in a buffer of the application's.
//
// A request carries the picture size it was made for (the size
// KAPL_GetBitmapSize reported, for which the application sized its buffer)
// and is served only by a picture of that size; a picture of another size
// (the player was opened again at a new size) drops it.
#pragma once

#include "decoder/decoder_library.h"
#include "slots/player_slot.h"

namespace kapl {

// KAPL_GetBitmapSize and KAPL_GetBitmap for an index in range.
void GetBitmapSize(int index, int* width, int* height);
int RequestSnapshot(int index, void* buffer);

// Serves the slot's pending snapshot request from `picture`: takes the
// request, converts the picture into the request's buffer and posts
// NOTIFY_SNAPSHOT_READY. Does nothing when no request is pending.
void TakeSnapshot(const Picture& picture, int index);

// Drops a pending request without serving it. The caller holds the slot's
// control mutex.
void CancelSnapshot(PlayerSlot& slot);

}  // namespace kapl
