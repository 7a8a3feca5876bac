#include "audio/ring_watch.h"

#include <algorithm>

#include "audio/sound_output.h"
#include "platform/platform.h"
#include "slots/player_slot.h"

namespace kapl {

namespace {

enum class WatchLife : int32_t {
    kNone = 0,     // no watch thread
    kRunning = 1,  // the thread watches
    kEnding = 2,   // asked to end; the thread finishes its last step
};

constexpr uint32_t NO_DEADLINE = UINT32_MAX;

// Guards the watch's life and `g_ringStarts`; `g_watchChanged` wakes the
// watch (a ring started, an end asked for) and the waits for its end.
platform::Mutex g_watchMutex{platform::LockRank::kBackend};
platform::Condition g_watchChanged;
SharedWord<int32_t> g_watchLife;
// Counts the stream rings started: a start while the watch looked at the
// slots makes it look again instead of sleeping.
uint32_t g_ringStarts = 0;
// The clock tick at which the watch last looked at every slot.
SharedWord<uint32_t> g_lookedAt;

WatchLife LifeOf() {
    return static_cast<WatchLife>(g_watchLife.get());
}

void SetLife(WatchLife life) {
    g_watchLife.set(static_cast<int32_t>(life));
}

// A stream's ring that plays. Read without the mutex to find the deadlines,
// and again under it before a stop.
bool StreamRingPlays(const PlayerSlot& slot) {
    return slot.streamMode.get() && slot.audioOn.get() && slot.soundPlaying.get() == 1 &&
           slot.soundBuffer.get() != nullptr;
}

// Milliseconds until the slot's ring is stale at `now`; 0 once it is. A
// packet taken after `now` was read counts as just come.
uint32_t TimeLeft(const PlayerSlot& slot, uint32_t now) {
    const auto quiet = static_cast<int32_t>(now - slot.packetTick.get());
    if (quiet <= 0) return RING_LEAD_MS;
    return quiet >= static_cast<int32_t>(RING_LEAD_MS) ? 0 : RING_LEAD_MS - quiet;
}

// One look at every slot: stops the stale stream rings and returns the time
// to the earliest deadline of those that play on (NO_DEADLINE: none plays).
uint32_t StopStalledRings() {
    platform::Clock& clock = *platform::Services().clock;
    const uint32_t now = clock.tickCount();
    uint32_t next = NO_DEADLINE;
    for (PlayerSlot& slot : g_players) {
        if (!StreamRingPlays(slot)) continue;
        uint32_t left = TimeLeft(slot, now);
        if (left == 0) {
            // Under the mutex, where packets are taken and rings started and
            // stopped, the stream is looked at again with a fresh tick.
            platform::MutexHolder hold(slot.control);
            if (!StreamRingPlays(slot)) continue;
            left = TimeLeft(slot, clock.tickCount());
            if (left == 0) {
                StopSoundRing(slot);
                slot.soundPlaying.set(0);
                slot.ringStalled.set(1);
                continue;
            }
        }
        next = std::min(next, left);
    }
    g_lookedAt.set(now);
    return next;
}

void RingWatchMain(void*) {
    g_watchMutex.lock();
    while (LifeOf() == WatchLife::kRunning) {
        const uint32_t starts = g_ringStarts;
        g_watchMutex.unlock();
        const uint32_t wait = StopStalledRings();
        g_watchMutex.lock();
        if (LifeOf() != WatchLife::kRunning || g_ringStarts != starts) continue;
        if (wait == NO_DEADLINE) {
            g_watchChanged.wait(g_watchMutex);
        } else {
            g_watchChanged.waitFor(g_watchMutex, wait);
        }
    }
    // The thread's last access to the library's state.
    SetLife(WatchLife::kNone);
    g_watchChanged.notifyAll();
    g_watchMutex.unlock();
}

// Made as the library is loaded: starting the thread allocates nothing.
const platform::ThreadService::Start g_watchStart{&RingWatchMain, nullptr};

}  // namespace

bool WatchStreamRing() {
    platform::MutexHolder hold(g_watchMutex);
    ++g_ringStarts;
    switch (LifeOf()) {
        case WatchLife::kRunning:
            g_watchChanged.notifyAll();
            return true;
        case WatchLife::kEnding:
            // A shutdown is under way: it waits for this thread's end.
            return true;
        case WatchLife::kNone:
            break;
    }
    // A ring started as a shutdown began: the shutdown, which may have
    // passed the watch already, releases the ring anyway.
    if (!LibraryStarted()) return true;
    SetLife(WatchLife::kRunning);
    if (platform::Services().threads->start(&g_watchStart)) return true;
    SetLife(WatchLife::kNone);
    return false;
}

void EndRingWatch(bool wait) {
    platform::MutexHolder hold(g_watchMutex);
    if (LifeOf() == WatchLife::kRunning) {
        SetLife(WatchLife::kEnding);
        g_watchChanged.notifyAll();
    }
    if (wait) g_watchChanged.waitUntil(g_watchMutex, [] { return LifeOf() == WatchLife::kNone; });
}

void GiveBackRingWatchAfterFault() {
    g_watchMutex.giveBackIfHeldHere();
}

bool RingWatchAlive() {
    platform::MutexHolder hold(g_watchMutex);
    return LifeOf() != WatchLife::kNone;
}

uint32_t RingWatchLookedAt() {
    return g_lookedAt.get();
}

}  // namespace kapl
