#include "playback/lifecycle.h"

#include "audio/ring_watch.h"
#include "audio/sound_output.h"
#include "decoder/decoder_library.h"
#include "platform/platform.h"
#include "playback/player_thread.h"
#include "playback/stream.h"
#include "report/last_error.h"
#include "slots/player_slot.h"
#include "video/display_output.h"
#include "video/snapshot.h"

namespace kapl {

namespace {

// Guards `g_libraryState`; `g_libraryChanged` is signalled when a shutdown
// ends and when a playback thread finishes its last step.
platform::Mutex g_libraryMutex{platform::LockRank::kLibrary};
platform::Condition g_libraryChanged;
// Counts the users that left while a shutdown was asked for.
SharedWord<uint32_t> g_leaves;
// What the last shutdown's KADC_ReleaseSDK returned, for a call that joined it.
SharedWord<int32_t> g_lastReleaseResult;

LibraryState StateOf() {
    return static_cast<LibraryState>(g_libraryState.acquire());
}

void SetState(LibraryState state) {
    g_libraryState.publish(static_cast<int32_t>(state));
}

void KAPL_CALLBACK DefaultFrameCallback(int, unsigned char*, unsigned char*, unsigned char*, int,
                                        int) {}

// Asks every player to stop and drops every start left to a last user, so
// that the threads' ends overlap. Any thread.
void StopEveryPlayer() {
    for (PlayerSlot& slot : g_players) {
        slot.running.set(0);
        slot.pendingPlay.set(0);
        WakeSlot(slot);
    }
}

// Gives up everything a slot holds: its file, its stream decoder, its
// surface and its sound ring. The caller holds the control mutex and the
// slot has no users.
void ReleaseSlotResources(int index) {
    PlayerSlot& slot = g_players[index];
    GiveUpFile(index);
    if (slot.streamMode.get() && slot.decoderActive.get()) CloseSlotDecoder(index);
    ReleaseSurface(slot);
    ReleaseSoundRing(slot);
}

// The release of a player, by a thread that holds the control mutex of a
// slot without users.
void ReleaseIdleSlot(int index) {
    PlayerSlot& slot = g_players[index];
    ReleaseSlotResources(index);
    slot.frameOnSurface.set(0);
    slot.audioOn.set(0);
    slot.id.publish(-1);
    // Cleared last, with release order: whoever sees no pending work sees
    // the slot released.
    slot.pendingPlay.publish(0);
    slot.pendingRelease.publish(0);
}

// Every step of KAPL_ReleaseSDK, by the one thread that moved the state to
// kReleasing. The thread decodes no player, so it may wait for those that do.
int CarryOutRelease(bool selfCounted) {
    StopEveryPlayer();
    for (int index = 0; index < MAX_PLAYERS; ++index) {
        PlayerSlot& slot = g_players[index];
        platform::MutexHolder hold(slot.control);
        slot.changed.waitUntil(slot.control, [&] { return !HasUsers(slot); });
        slot.pendingRelease.set(0);
        ReleaseSlotResources(index);
    }
    // No player has a user now and none can come, so no stream ring starts
    // the watch again: its thread is gone once this returns.
    EndRingWatch(/*wait=*/true);
    {
        // Threads that carried out releases of their players are done.
        const int32_t self = selfCounted ? 1 : 0;
        platform::MutexHolder hold(g_libraryMutex);
        g_libraryChanged.waitUntil(g_libraryMutex, [&] { return LivePlaybackThreads() <= self; });
    }
    ReleaseDisplayDevice();
    ReleaseSoundDevice();
    // The application's own fault handlers are back in force once no player
    // runs: a library that is unloaded next leaves none of its code in them.
    platform::Services().faultGuard->releaseHandlers();
    const int result = Decoder().releaseSdk();
    {
        platform::MutexHolder hold(g_libraryMutex);
        g_lastReleaseResult.set(result);
        SetState(LibraryState::kStopped);
    }
    g_libraryChanged.notifyAll();
    return result;
}

bool AnySlotHasUsers() {
    for (const PlayerSlot& slot : g_players) {
        if (HasUsers(slot)) return true;
    }
    return false;
}

}  // namespace

void GiveUpFile(int index) {
    PlayerSlot& slot = g_players[index];
    const platform::FileHandle file = slot.file.get();
    if (file == platform::NO_FILE) return;
    slot.file.set(platform::NO_FILE);
    // The playback thread that reads it closes it as it ends.
    if (PlaybackAlive(slot) && slot.playbackFile.get() == file) return;
    platform::Services().files->close(file);
}

void SettleSlot(int index) {
    PlayerSlot& slot = g_players[index];
    if (HasUsers(slot)) return;
    if (slot.pendingRelease.get()) {
        ReleaseIdleSlot(index);
        return;
    }
    // A surface made for a picture size that the slot no longer has (the
    // input changed while a user drew into it).
    if (slot.surface.get() != nullptr && (slot.surfaceWidth.get() != slot.width.get() ||
                                          slot.surfaceHeight.get() != slot.height.get())) {
        slot.videoOn.set(0);
        ReleaseSurface(slot);
    }
    if (slot.pendingPlay.get() && LibraryStarted() && slot.file.get() != platform::NO_FILE) {
        slot.seekRequest.set(SEEK_NONE);
        StartPlayback(index);
    }
    // Cleared once the start is made, with release order (PlaybackFinished).
    slot.pendingPlay.publish(0);
}

void FinishAskedLibraryRelease(bool selfCounted) {
    if (StateOf() != LibraryState::kReleaseAsked) return;
    // Every leaving user passes this one word after its own mark is gone
    // (acquire and release order): of two users leaving at once, the later
    // one sees that the earlier one's mark is gone, so at least one of them
    // sees that none is left.
    g_leaves.publishAdd(1);
    if (OnDecodingThread() || AnySlotHasUsers()) return;
    {
        platform::MutexHolder hold(g_libraryMutex);
        if (StateOf() != LibraryState::kReleaseAsked) return;
        SetState(LibraryState::kReleasing);
    }
    CarryOutRelease(selfCounted);
}

bool LibraryReleasePending() {
    const LibraryState state = StateOf();
    return state == LibraryState::kReleaseAsked || state == LibraryState::kReleasing;
}

void NoteThreadFinished(void (*uncount)()) {
    platform::MutexHolder hold(g_libraryMutex);
    uncount();
    g_libraryChanged.notifyAll();
}

void GiveBackLocksAfterFault() {
    for (PlayerSlot& slot : g_players) slot.control.giveBackIfHeldHere();
    g_libraryMutex.giveBackIfHeldHere();
    GiveBackRingWatchAfterFault();
    if (platform::DisplayDevice* display = g_display.get()) display->giveBackAfterFault();
    GiveBackFailureLocksAfterFault();
}

int StartLibrary() {
    // A callback cannot restart the library under its own thread.
    if (OnDecodingThread()) {
        SetLastFailure("KAPL_InitSDK is refused from a callback");
        return 0;
    }
    platform::MutexHolder hold(g_libraryMutex);
    for (;;) {
        const LibraryState state = StateOf();
        if (state == LibraryState::kStopped) break;
        if (state == LibraryState::kReleasing) {
            g_libraryChanged.wait(g_libraryMutex);
            continue;
        }
        // Started (a second start without a shutdown shuts the first one
        // down, so that no thread or device object is left behind), or a
        // shutdown asked for on a decoding thread: this thread carries it out.
        SetState(LibraryState::kReleasing);
        g_libraryMutex.unlock();
        CarryOutRelease(false);
        g_libraryMutex.lock();
    }
    // A sound device object made by a preview call that met the shutdown
    // goes with the services that made it.
    ReleaseSoundDevice();
    platform::SelectServices();
    SelectDecoderLibrary();

    g_display.set(nullptr);
    g_notifyWindow.set(nullptr);
    g_notifyMessage.set(0);
    for (PlayerSlot& slot : g_players) {
        platform::MutexHolder slotHold(slot.control);
        ResetSlot(slot);
    }
    g_frameCallback.set(&DefaultFrameCallback);
    Decoder().initSdk();
    const bool display = SetUpDisplayDevice();
    SetState(LibraryState::kStarted);
    if (display) return 1;
    SetLastFailure("no display device: started without video preview");
    return 0;
}

int ReleaseLibrary() {
    if (OnDecodingThread()) {
        // Every player is asked to stop now; the last user of the library
        // carries the shutdown out as it leaves.
        {
            platform::MutexHolder hold(g_libraryMutex);
            if (StateOf() == LibraryState::kStarted) SetState(LibraryState::kReleaseAsked);
        }
        StopEveryPlayer();
        // Asked only: the thread that carries the shutdown out waits for it.
        EndRingWatch(/*wait=*/false);
        return 1;
    }
    {
        platform::MutexHolder hold(g_libraryMutex);
        if (StateOf() == LibraryState::kReleasing) {
            // Another thread is shutting the library down: this call joins
            // it, and returns once it is done, so that nothing of the library
            // runs any more when it returns (the application may unload it).
            g_libraryChanged.waitUntil(g_libraryMutex,
                                       [] { return StateOf() != LibraryState::kReleasing; });
            return g_lastReleaseResult.get();
        }
        SetState(LibraryState::kReleasing);
    }
    return CarryOutRelease(false);
}

int CreatePlayer() {
    if (!LibraryStarted()) {
        SetLastFailure("the library is not started (KAPL_InitSDK)");
        return -1;
    }
    for (int index = 0; index < MAX_PLAYERS; ++index) {
        PlayerSlot& slot = g_players[index];
        int32_t free = -1;
        if (slot.id.compareExchange(free, index)) {
            slot.frameOnSurface.set(0);
            return index;
        }
    }
    SetLastFailure("all %d players are in use", MAX_PLAYERS);
    return -1;
}

void ReleasePlayer(int index) {
    PlayerSlot& slot = g_players[index];
    platform::MutexHolder hold(slot.control);
    // A snapshot request of the earlier user must never be served into its
    // buffer after the slot has been handed out again.
    CancelSnapshot(slot);
    slot.running.set(0);
    slot.pendingPlay.set(0);
    WakeSlot(slot);
    if (HasUsers(slot)) {
        if (OnDecodingThread()) {
            // Asked for: the slot's last user releases it as it leaves.
            slot.pendingRelease.set(1);
            return;
        }
        slot.changed.waitUntil(slot.control, [&] {
            slot.running.set(0);
            slot.pendingPlay.set(0);
            return !HasUsers(slot);
        });
    }
    ReleaseIdleSlot(index);
}

}  // namespace kapl
