// The playback thread of a file player: its start, its end and the waits for
// it, in one place.
//
// The thread's life is one word of the slot, `threadLife`:
//
//   kNone --Play--> kStarting --thread begins--> kPlaying --loop ends--> kEnding --last step-->
//   kNone
//               \--creation fails--> kNone
//
// - kNone -> kStarting: StartPlayback (KAPL_Play), on an application thread
//   holding the slot's control lock. `running` is set first, so a stop asked
//   from now on ends the playback that this call starts.
// - kStarting -> kNone: the same call, when the thread cannot be created.
// - kStarting -> kPlaying: the new thread, as its first step; it records
//   itself as the slot's decoding thread.
// - kPlaying -> kEnding: the thread, when its loop ends: the end of the
//   recording, or a stop request (`running` cleared by any thread).
// - kEnding -> kNone: the thread's last access to the slot, with release
//   order, so that whoever sees kNone sees everything the thread did with the
//   slot's file, surface, sound ring and decoder.
//
// Only StartPlayback creates a thread, under the control lock, and only from
// kNone: a slot never has two. Waits for the end (EndPlayback) poll the word
// and give the control lock up while they sleep; they end when the playback
// they waited for has ended, even when another one has been started since.
// A release asked for from the player's own callback (`pendingRelease`) is
// carried out by the thread after kNone, as any application thread would
// carry it out.
#pragma once

#include <cstdint>

#include "slots/player_slot.h"

namespace kapl {

// Poll periods of the waits for a playback thread, in ms.
inline constexpr uint32_t STOP_POLL_MS = 10;
inline constexpr uint32_t RELEASE_POLL_MS = 5;

// True when the calling thread decodes the player now: its playback thread,
// or the thread handling one of its stream packets (a frame callback calling
// back into the library).
bool OnDecodingThread(const PlayerSlot& slot);

// True while the slot has a playback thread (any state but kNone).
bool PlaybackAlive(const PlayerSlot& slot);

// True once the slot's last playback thread has finished every step, a
// release asked for from its callback included.
bool PlaybackFinished(int index);

// KAPL_Play's start of a new playback thread, holding the control lock:
// claims the slot, sets `running` and creates the thread. False when the
// thread cannot be created; nothing is left claimed then.
bool StartPlayback(int index);

// Asks the slot's playback thread to stop and, unless called on that very
// thread, waits for its end, polling every `pollMs` ms with the control lock
// (held by the caller) given up while it sleeps. Returns false on the thread
// itself (it has only been asked), true once the playback that was running
// when the call began has ended.
bool EndPlayback(PlayerSlot& slot, uint32_t pollMs);

// Like EndPlayback, but waits until no playback thread is left at all (one
// started while the lock was given up is stopped too), so that the caller,
// holding the lock, may release what a thread would use.
bool EndAllPlayback(PlayerSlot& slot, uint32_t pollMs);

// Waits until every playback thread has finished its last steps (its pending
// release included), polling every `pollMs` ms. The caller holds no control
// lock. A playback thread that calls it (to finish a release of the library)
// does not wait for itself.
void WaitForPlaybackThreads(uint32_t pollMs);

}  // namespace kapl
