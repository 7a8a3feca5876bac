// Start and shutdown of the library, handing out and releasing players.
//
// A release asked for on a player's decoding thread (from its frame
// callback) cannot wait for that thread: it stops what it can and leaves the
// rest to the thread, which finishes it once it is done with the slot (a
// playback thread as it ends, a stream packet as it returns).
#pragma once

#include <cstdint>

namespace kapl {

// KAPL_InitSDK: shuts an earlier start down, resets the slot table and the
// process-wide objects, installs the default frame callback, starts the
// decoder library and sets up the display device. 1 when the display device
// is there, 0 when not; 0 as well, with nothing done, from a frame callback.
int StartLibrary();

// KAPL_ReleaseSDK: ends every playback thread and stream, closes every file,
// releases every surface and sound ring, then the display and sound devices
// and the decoder library, whose result it returns. From a frame callback it
// stops every player, leaves the rest to the calling thread and returns 1.
int ReleaseLibrary();

// KAPL_CreatePlayer: the lowest free slot, or -1.
int CreatePlayer();

// KAPL_ReleasePlayer for an index in range.
void ReleasePlayer(int index);

// The release of a player, also as its decoding thread finishes one that was
// asked for from its callback. Takes the slot's control lock.
void ReleasePlayerSlot(int index);

// Ends what feeds the slot's decoder before its input changes: stops its
// playback thread and waits for the end of every playback (polling every
// `pollMs` ms, the control lock given up while it sleeps), then closes its
// stream decoder. The caller holds the control lock and reads the slot's
// fields afresh afterwards. False on the slot's own decoding thread, where it
// can only ask.
bool EndSlotInput(int index, uint32_t pollMs);

// Called by a thread that owes a release of the library (asked for from a
// frame callback on it) as it finishes decoding a player; does the release
// once the thread decodes no player at all.
void FinishPendingLibraryRelease();

// True when this thread owes a release of the library.
bool OwesLibraryRelease();

// True while a release of the library asked for from a frame callback is
// still under way.
bool LibraryReleasePending();

}  // namespace kapl
