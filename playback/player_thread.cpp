#include "playback/player_thread.h"

#include "audio/sound_output.h"
#include "platform/platform.h"
#include "playback/lifecycle.h"
#include "playback/playback_loop.h"
#include "report/notices.h"

namespace kapl {

namespace {

// Playback threads that have not finished their last steps yet, pending
// releases included. Counted up before a thread is created, down as its very
// last step in the library.
SharedWord<int32_t> g_liveThreads;

// Playback threads that have left their slot and finish a release asked for
// from their callback, by id (no thread-local storage: the DLL takes no
// threading runtime for it).
SharedWord<platform::ThreadId> g_finishingThreads[MAX_PLAYERS];

ThreadLife LifeOf(const PlayerSlot& slot) {
    return static_cast<ThreadLife>(slot.threadLife.acquire());
}

void SetLife(PlayerSlot& slot, ThreadLife life) {
    slot.threadLife.publish(static_cast<int32_t>(life));
}

void PlaybackThreadMain(void* parameter) {
    const int index = static_cast<int>(reinterpret_cast<intptr_t>(parameter));
    PlayerSlot& slot = g_players[index];
    const platform::ThreadId self = platform::Services().threads->currentThread();
    slot.decodingThread.set(self);
    SetLife(slot, ThreadLife::kPlaying);

    // The frames' waits end on time while the thread plays, and the timer's
    // period is the system's again once no player plays.
    platform::Clock& clock = *platform::Services().clock;
    clock.holdPreciseWaits();
    RunPlayback(index);
    clock.releasePreciseWaits();

    SetLife(slot, ThreadLife::kEnding);
    // Still set: the recording ended by itself, not by a stop request.
    if (slot.running.exchange(0)) PostNotice(index, NOTIFY_PLAYBACK_END);
    StopSoundRing(slot);
    slot.decodingThread.set(0);
    const auto pending = static_cast<PendingRelease>(
        slot.pendingRelease.exchange(static_cast<int32_t>(PendingRelease::kNone)));
    // A release left to this thread keeps it counted as the slot's until done.
    const bool finishing = pending != PendingRelease::kNone || OwesLibraryRelease();
    if (finishing) g_finishingThreads[index].set(self);
    SetLife(slot, ThreadLife::kNone);  // the last access to the slot

    // From here on this thread is like any application thread.
    if (pending == PendingRelease::kPlayer) ReleasePlayerSlot(index);
    FinishPendingLibraryRelease();
    if (finishing) g_finishingThreads[index].publish(0);
    g_liveThreads.publishAdd(-1);  // the thread's last access to the library's state
}

// The start records of the playback threads, one per slot, made as the
// library is loaded: starting a thread allocates nothing.
struct ThreadStarts {
    ThreadStarts() {
        for (int i = 0; i < MAX_PLAYERS; ++i) {
            entries[i] = {&PlaybackThreadMain, reinterpret_cast<void*>(static_cast<intptr_t>(i))};
        }
    }
    platform::ThreadService::Start entries[MAX_PLAYERS];
};
const ThreadStarts g_threadStarts;

const platform::ThreadService::Start* ThreadStartOf(int index) {
    return &g_threadStarts.entries[index];
}

// Sleeps `pollMs` with the control lock given up, so that the thread can
// finish calls of its own callback that need the lock.
void PollWithoutLock(PlayerSlot& slot, uint32_t pollMs) {
    const uint32_t depth = slot.control.suspend();
    platform::Services().clock->sleep(pollMs);
    slot.control.resume(depth);
}

}  // namespace

bool OnDecodingThread(const PlayerSlot& slot) {
    const platform::ThreadId self = platform::Services().threads->currentThread();
    return slot.decodingThread.get() == self || slot.packetThread.get() == self;
}

bool PlaybackAlive(const PlayerSlot& slot) {
    return LifeOf(slot) != ThreadLife::kNone;
}

bool PlaybackFinished(int index) {
    return !PlaybackAlive(g_players[index]) && g_finishingThreads[index].acquire() == 0;
}

bool StartPlayback(int index) {
    PlayerSlot& slot = g_players[index];
    slot.running.set(1);
    slot.threadGeneration.add(1);
    // Read by the thread, which its start orders after this store.
    slot.playbackStartTick.set(platform::Services().clock->tickCount());
    SetLife(slot, ThreadLife::kStarting);
    g_liveThreads.add(1);
    if (!platform::Services().threads->start(ThreadStartOf(index))) {
        g_liveThreads.publishAdd(-1);
        slot.running.set(0);
        SetLife(slot, ThreadLife::kNone);
        return false;
    }
    return true;
}

bool EndPlayback(PlayerSlot& slot, uint32_t pollMs) {
    slot.running.set(0);
    if (!PlaybackAlive(slot)) return true;
    if (OnDecodingThread(slot)) return false;
    const uint32_t generation = slot.threadGeneration.get();
    while (PlaybackAlive(slot) && slot.threadGeneration.get() == generation) {
        PollWithoutLock(slot, pollMs);
    }
    return true;
}

bool EndAllPlayback(PlayerSlot& slot, uint32_t pollMs) {
    for (;;) {
        if (!EndPlayback(slot, pollMs)) return false;
        if (!PlaybackAlive(slot)) return true;
    }
}

void WaitForPlaybackThreads(uint32_t pollMs) {
    const platform::ThreadId thread = platform::Services().threads->currentThread();
    int32_t self = 0;
    for (const auto& finishing : g_finishingThreads) {
        if (finishing.get() == thread) self = 1;
    }
    while (g_liveThreads.acquire() > self) platform::Services().clock->sleep(pollMs);
}

}  // namespace kapl
