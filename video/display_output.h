// Video output through the display device: the process-wide DirectDraw
// object, primary surface and clipper, and each player's off-screen surface.
#pragma once

#include <cstddef>

#include "decoder/decoder_library.h"
#include "kaplsdk.h"
#include "slots/player_slot.h"

namespace kapl {

// Makes the DirectDraw object, sets the cooperative level, makes the primary
// surface and the clipper and attaches the clipper. Returns false when the
// object, its level or the primary surface cannot be set up (nothing is kept
// then); true also when only the clipper fails.
bool SetUpDisplayDevice();

// Releases the clipper, then the primary surface and the DirectDraw object;
// each pointer is null afterwards.
void ReleaseDisplayDevice();

// KAPL_SetVideoPreview and KAPL_RefreshWindow for an index in range.
int SetVideoPreview(int index, platform::Window window, const KAPL_RECT* destination, int on);
int RefreshWindow(int index);

// Releases the slot's off-screen surface, if it has one. The caller holds the
// slot's control lock and no thread draws into the surface.
void ReleaseSurface(PlayerSlot& slot);

// The bytes that drawing the pictures of all players with a surface goes
// through every frame (their surfaces, planes and decoders' reference
// pictures).
size_t DrawingWorkingSetBytes();

// Draws the decoded picture into the slot's surface and shows it in the
// player's window; does nothing without a surface, or with one made for
// another picture size. Called on the thread that decodes the player, for
// every picture while its preview is on.
void RenderFrame(const Picture& picture, PlayerSlot& slot);

// After a fault abandoned a guarded body on this thread: unlocks the slot's
// surface if drawing left it locked, and frees the blit if this thread held
// it, so that later pictures (of every player) are drawn again.
void RecoverVideoAfterFault(PlayerSlot& slot);

}  // namespace kapl
