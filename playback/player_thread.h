// The playback thread of a file player: its start, its end and the waits for
// it, in one place.
//
// The thread's life is one word of the slot, `threadLife`, moved only under
// the slot's control mutex:
//
//   kNone --StartPlayback--> kPlaying --loop over--> kEnding --last step--> kNone
//
// - kNone -> kPlaying: StartPlayback (KAPL_Play, or the last user of the slot
//   carrying out a start asked for on a decoding thread). `running` is set
//   first, so a stop asked from now on ends the playback that this starts.
//   When the thread cannot be created the slot goes back to kNone at once.
// - kPlaying -> kEnding: the thread, when its loop ends (the end of the
//   recording, or `running` cleared by any thread).
// - kEnding -> kNone: the thread's last step with the slot: it stops the
//   sound ring, closes the file it read if the slot no longer holds it,
//   carries out what was left to the slot's last user (SettleSlot) and
//   signals `changed`.
//
// Waits for the end (EndPlayback, EndAllPlayback) wait on `changed`; they end
// when the playback they waited for has ended, even when another one has
// been started since. On a decoding thread they only ask.
#pragma once

#include <cstdint>

#include "slots/player_slot.h"

namespace kapl {

// True while the slot has a playback thread (any state but kNone).
bool PlaybackAlive(const PlayerSlot& slot);

// True once the slot's playback thread has ended and every step left to it
// (a release asked for from its callback included) is done.
bool PlaybackFinished(int index);

// Starts a new playback thread, holding the control mutex, the slot without
// one: sets `running` and creates the thread. False when the thread cannot
// be created; nothing is left claimed then.
bool StartPlayback(int index);

// Asks the slot's playback thread to stop (and drops a start left to the
// slot's last user). Unless called on a decoding thread, waits until the
// playback that was running when the call began has ended. The caller holds
// the control mutex, which the wait gives up while it sleeps. True when it
// waited (or there was nothing to wait for).
bool EndPlayback(PlayerSlot& slot);

// Like EndPlayback, but waits until no playback thread is left at all (one
// started while the mutex was given up is stopped too).
bool EndAllPlayback(PlayerSlot& slot);

// Playback threads that have not finished their last step in the library.
int32_t LivePlaybackThreads();

}  // namespace kapl
