#include "playback/player_thread.h"

#include <atomic>

#include "audio/sound_output.h"
#include "platform/platform.h"
#include "playback/lifecycle.h"
#include "playback/playback_loop.h"
#include "report/notices.h"

namespace kapl {

namespace {

// Playback threads that have not finished their last step yet. Counted up
// before a thread is created, down as its very last step in the library.
SharedWord<int32_t> g_liveThreads;

// Written under the control mutex with release order, read with acquire
// order: whoever sees kNone without the mutex sees everything the thread did
// with the slot (and everything its callbacks did).
ThreadLife LifeOf(const PlayerSlot& slot) {
    return static_cast<ThreadLife>(slot.threadLife.acquire());
}

void SetLife(PlayerSlot& slot, ThreadLife life) {
    slot.threadLife.publish(static_cast<int32_t>(life));
}

void PlaybackThreadMain(void* parameter) {
    const int index = static_cast<int>(reinterpret_cast<intptr_t>(parameter));
    PlayerSlot& slot = g_players[index];
    platform::FileHandle file = platform::NO_FILE;
    {
        // The thread marks itself first: from now on a call made on it never
        // waits for a thread.
        platform::MutexHolder hold(slot.control);
        slot.playbackThread.set(platform::Services().threads->currentThread());
        file = slot.playbackFile.get();
    }

    // The frames' waits end on time while the thread plays, and the timer's
    // period is the system's again once no player plays.
    platform::Clock& clock = *platform::Services().clock;
    clock.holdPreciseWaits();
    RunPlayback(index, file);
    clock.releasePreciseWaits();

    {
        platform::MutexHolder hold(slot.control);
        SetLife(slot, ThreadLife::kEnding);
    }
    // Still set: the recording ended by itself, not by a stop request. The
    // notice runs the application's code: no lock is held.
    if (slot.running.exchange(0)) PostNotice(index, NOTIFY_PLAYBACK_END);

    {
        platform::MutexHolder hold(slot.control);
        StopSoundRing(slot);
        // A file replaced or closed while this thread read it is closed now.
        if (file != platform::NO_FILE && file != slot.file.get())
            platform::Services().files->close(file);
        slot.playbackFile.set(platform::NO_FILE);
        slot.playbackThread.set(0);
        SetLife(slot, ThreadLife::kNone);
        SettleSlot(index);
        slot.changed.notifyAll();
    }

    // From here on this thread is like any application thread.
    FinishAskedLibraryRelease(/*selfCounted=*/true);
    // The thread's last access to the library's state.
    NoteThreadFinished([] { g_liveThreads.publishAdd(-1); });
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

}  // namespace

bool PlaybackAlive(const PlayerSlot& slot) {
    return LifeOf(slot) != ThreadLife::kNone;
}

bool PlaybackFinished(int index) {
    const PlayerSlot& slot = g_players[index];
    // The work left to the thread first: it is cleared (with release order)
    // only once it is done, a new thread started included.
    if (slot.pendingRelease.acquire() != 0 || slot.pendingPlay.acquire() != 0) return false;
    return !PlaybackAlive(slot);
}

bool StartPlayback(int index) {
    PlayerSlot& slot = g_players[index];
    slot.running.set(1);
    slot.threadGeneration.add(1);
    // Read by the thread, which its start orders after these stores.
    slot.playbackStartTick.set(platform::Services().clock->tickCount());
    slot.playbackFile.set(slot.file.get());
    SetLife(slot, ThreadLife::kPlaying);
    g_liveThreads.publishAdd(1);
    if (!platform::Services().threads->start(&g_threadStarts.entries[index])) {
        slot.running.set(0);
        slot.playbackFile.set(platform::NO_FILE);
        SetLife(slot, ThreadLife::kNone);
        g_liveThreads.publishAdd(-1);
        return false;
    }
    return true;
}

bool EndPlayback(PlayerSlot& slot) {
    slot.running.set(0);
    slot.pendingPlay.set(0);
    WakeSlot(slot);
    if (!PlaybackAlive(slot)) return true;
    if (OnDecodingThread()) return false;
    const uint32_t generation = slot.threadGeneration.get();
    slot.changed.waitUntil(slot.control, [&] {
        return !PlaybackAlive(slot) || slot.threadGeneration.get() != generation;
    });
    return true;
}

bool EndAllPlayback(PlayerSlot& slot) {
    while (PlaybackAlive(slot)) {
        if (!EndPlayback(slot)) return false;
    }
    slot.pendingPlay.set(0);
    return true;
}

int32_t LivePlaybackThreads() {
    return g_liveThreads.acquire();
}

}  // namespace kapl
