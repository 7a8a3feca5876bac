// The ring watch: stops a live stream's sound ring once no packet of the
// stream has come for the ring's lead time.
//
// A stream's packets are handled on the application's threads, so nothing of
// the library runs when its feed simply stops, and its ring would loop its
// last four seconds for ever. The ring's play position runs RING_LEAD_MS
// behind its write position: that long after the stream's last packet the
// ring plays sound already heard, so the watch stops it then, as
// KAPL_CloseStream does. The stream's next audio blocks start it again after
// priming, as after any stop. A file player's ring is left to its playback
// thread (the five-frames rule and the thread's end).
//
// One library thread, started when a stream's ring first starts playing (a
// program that never plays a stream's sound never has it). It sleeps on its
// condition while no stream ring plays; otherwise it waits, with a timeout,
// for the earliest deadline: a playing stream ring's last packet tick plus
// the lead time. Ticks come from the services' clock, the timeout is real
// time: on a real clock the two move together; on a test's virtual clock
// (which moves only when told) the watch looks again each time the real
// timeout runs out and finds the deadline moved on by whatever the test did.
// It never calls the application (the entry in the log is made by the
// stream's next audio block, on the stream's own thread).
//
// The thread's life is one word under the watch's own mutex (rank kBackend,
// taken holding no other lock, and nothing is taken under it; the thread
// takes each slot's mutex holding nothing):
//
//   kNone --WatchStreamRing--> kRunning --EndRingWatch--> kEnding --last step--> kNone
//
// KAPL_ReleaseSDK ends it: on a decoding thread it only asks; the thread that
// carries the shutdown out waits on the condition until the watch has left.
#pragma once

#include <cstdint>

namespace kapl {

// How long a stream's ring plays on without a packet: its lead of 1280 bytes
// at 8 bytes a ms.
inline constexpr uint32_t RING_LEAD_MS = 160;

// A stream's ring has just started playing: starts the watch, or wakes it to
// take the ring into account. On the stream's decoding thread, holding no
// lock. False when the watch's thread cannot be started (it is tried again at
// the next start).
bool WatchStreamRing();

// Ends the watch (KAPL_ReleaseSDK, once no player has a user and none can
// come). `wait`: returns once its thread has left the library; otherwise
// only asks. Holding no lock.
void EndRingWatch(bool wait);

// After a fault survived on this thread: gives the watch's mutex back if the
// abandoned code held it.
void GiveBackRingWatchAfterFault();

// For tests: true while the watch's thread runs (kRunning or kEnding), and
// the clock tick at which it last looked at every slot.
bool RingWatchAlive();
uint32_t RingWatchLookedAt();

}  // namespace kapl
