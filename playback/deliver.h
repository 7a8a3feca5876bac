// The hand-over of one decoded picture, shared by file playback and live
// streams.
#pragma once

#include "decoder/decoder_library.h"
#include "slots/player_slot.h"

namespace kapl {

// On the thread that decoded the picture: draws it when video preview is on,
// hands it to the frame callback, and serves a pending snapshot request.
void DeliverFrame(PlayerSlot& slot, int index, const Picture& picture);

// After a fault abandoned a guarded body on this thread (decoding, drawing,
// the application's callback and the calls it made into the library):
// unlocks the slot's surface if drawing left it locked, and gives back every
// library lock the abandoned code held.
void RecoverAfterFault(PlayerSlot& slot);

}  // namespace kapl
