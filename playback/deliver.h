// The hand-over of one decoded picture, shared by file playback and live
// streams.
#pragma once

#include "decoder/decoder_library.h"
#include "slots/player_slot.h"

namespace kapl {

// On the thread that decoded the picture: draws it when video preview is on,
// hands it to the frame callback, and serves a pending snapshot request.
void DeliverFrame(PlayerSlot& slot, int index, const Picture& picture);

}  // namespace kapl
