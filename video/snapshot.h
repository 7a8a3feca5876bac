// Snapshots: the next decoded picture of a player as a bottom-up RGB32 bitmap
// in a buffer of the application's.
//
// A request carries the picture size it was made for (the size
// KAPL_GetBitmapSize reported, for which the application sized its buffer)
// and is served only by a picture of that size; a picture of another size
// (the player was opened again at a new size) drops it. A request that tells
// its buffer's size is placed only when the picture fits it, served only
// when it still does, and told with NOTIFY_SNAPSHOT_REFUSED when dropped.
#pragma once

#include "decoder/decoder_library.h"
#include "slots/player_slot.h"

namespace kapl {

// A request whose buffer's size was not told (KAPL_GetBitmap).
inline constexpr uint32_t SNAPSHOT_UNSIZED = 0xFFFFFFFFu;

// KAPL_GetBitmapSize, and KAPL_GetBitmap (capacity SNAPSHOT_UNSIZED) or
// KAPL_GetBitmapSized, for an index in range.
void GetBitmapSize(int index, int* width, int* height);
int RequestSnapshot(int index, void* buffer, uint32_t capacity);

// Serves the slot's pending snapshot request from `picture`: takes the
// request, converts the picture into the request's buffer and posts
// NOTIFY_SNAPSHOT_READY. Does nothing when no request is pending.
void TakeSnapshot(const Picture& picture, int index);

// Drops a pending request without serving it. The caller holds the slot's
// control mutex.
void CancelSnapshot(PlayerSlot& slot);

}  // namespace kapl
