// Start and shutdown of the library, handing out and releasing players, and
// the work left to a slot's last user.
//
// A call made on a decoding thread (from a callback, about any player)
// never waits for a thread: what needs a player's threads gone is asked for
// and carried out by the last user of that player as it leaves
// (SettleSlot), and a shutdown by the last user of the whole library.
#pragma once

#include <cstdint>

namespace kapl {

// KAPL_InitSDK: shuts an earlier start down, resets the slot table and the
// process-wide objects, installs the default frame callback, starts the
// decoder library and sets up the display device. 1 when the display device
// is there, 0 when not; 0 as well, with nothing done, on a decoding thread.
int StartLibrary();

// KAPL_ReleaseSDK: ends every playback thread and stream, closes every file,
// releases every surface and sound ring, then the display and sound devices
// and the decoder library, whose result it returns. On a decoding thread it
// stops every player and returns 1; the last user of the library carries
// the rest out. A shutdown that meets one under way on another thread joins
// it: on a decoding thread it returns 1 at once, on an application thread it
// returns that shutdown's result once it is done.
int ReleaseLibrary();

// KAPL_CreatePlayer: the lowest free slot, or -1.
int CreatePlayer();

// KAPL_ReleasePlayer for an index in range.
void ReleasePlayer(int index);

// What a slot's last user does as it leaves, holding the control mutex:
// a release asked for on a decoding thread, the release of a surface made
// for another picture size, a start asked for while the thread ended.
// Does nothing while the slot still has users.
void SettleSlot(int index);

// Closes the slot's file (unless its playback thread still reads it: the
// thread closes it as it ends). The caller holds the control mutex.
void GiveUpFile(int index);

// Called by a thread that has just left every player it decoded: carries
// out a shutdown asked for on a decoding thread once no player has a user.
// `selfCounted`: the caller is a playback thread, still counted as live.
void FinishAskedLibraryRelease(bool selfCounted);

// True while a shutdown is asked for or under way.
bool LibraryReleasePending();

// A playback thread's last step: runs `uncount` (which counts the thread
// out) under the library mutex and wakes the waits for playback threads, so
// that a wait that sees the thread counted out sees it gone from the
// library's state.
void NoteThreadFinished(void (*uncount)());

// After a fault survived on this thread: gives back every library mutex
// that the abandoned code held.
void GiveBackLocksAfterFault();

}  // namespace kapl
