#include "playback/lifecycle.h"
#include "report/last_error.h"

#include "audio/sound_output.h"
#include "decoder/decoder_library.h"
#include "platform/platform.h"
#include "playback/player_thread.h"
#include "playback/stream.h"
#include "slots/player_slot.h"
#include "video/display_output.h"
#include "video/snapshot.h"

namespace kapl {

namespace {

// KAPL_InitSDK and KAPL_ReleaseSDK follow one another.
SlotLock g_libraryLock;
// KAPL_InitSDK has run and KAPL_ReleaseSDK has not run since.
SharedWord<int32_t> g_started;
// A release of the library asked for from a frame callback is under way: the
// thread of that callback owes it (its id; 0 when none). KAPL_InitSDK and
// KAPL_ReleaseSDK wait for it first.
SharedWord<platform::ThreadId> g_libraryReleaseOwner;

platform::ThreadId ThisThread() {
    return platform::Services().threads->currentThread();
}

void KAPL_CALLBACK DefaultFrameCallback(int, unsigned char*, unsigned char*, unsigned char*, int,
                                        int) {}

// The slot that the calling thread decodes, or -1: a frame callback calling
// back into the library.
int DecodingSlotOfThisThread() {
    for (int index = 0; index < MAX_PLAYERS; ++index) {
        if (OnDecodingThread(g_players[index])) return index;
    }
    return -1;
}

void WaitForPendingLibraryRelease() {
    while (g_libraryReleaseOwner.acquire() != 0) {
        platform::Services().clock->sleep(STOP_POLL_MS);
    }
}

// Gives up a slot's input and its resources: the stream decoder or the
// playback thread, the file, the surface and the sound ring. The caller
// holds the slot's control lock and is not its decoding thread.
void ReleaseSlotResources(int index, uint32_t pollMs) {
    PlayerSlot& slot = g_players[index];
    EndSlotInput(index, pollMs);
    const platform::FileHandle file = slot.file.get();
    if (file != platform::NO_FILE) {
        platform::Services().files->close(file);
        slot.file.set(platform::NO_FILE);
    }
}

// Every step of KAPL_ReleaseSDK, holding the library lock, on a thread that
// decodes no player.
int ReleaseLibraryLocked() {
    g_started.set(0);
    for (int index = 0; index < MAX_PLAYERS; ++index) {
        PlayerSlot& slot = g_players[index];
        SlotLockHolder lock(slot.control);
        ReleaseSlotResources(index, STOP_POLL_MS);
        ReleaseSurface(slot);
        ReleaseSoundRing(slot);
    }
    // Threads that had a release of their player to finish are done with it.
    WaitForPlaybackThreads(STOP_POLL_MS);
    ReleaseDisplayDevice();
    ReleaseSoundDevice();
    // The application's own fault handlers are back in force once no player
    // runs: a library that is unloaded next leaves none of its code in them.
    platform::Services().faultGuard->releaseHandlers();
    return Decoder().releaseSdk();
}

}  // namespace

bool EndSlotInput(int index, uint32_t pollMs) {
    PlayerSlot& slot = g_players[index];
    // The wait comes first: it gives the lock up while it sleeps, so what
    // the slot holds is looked at only after it.
    if (!EndAllPlayback(slot, pollMs)) return false;
    if (slot.streamMode.get() && slot.decoderActive.get()) CloseSlotDecoder(index);
    return true;
}

int StartLibrary() {
    // A frame callback cannot restart the library under its own thread.
    if (DecodingSlotOfThisThread() >= 0) {
        SetLastFailure("KAPL_InitSDK is refused from a callback");
        return 0;
    }
    WaitForPendingLibraryRelease();
    SlotLockHolder library(g_libraryLock);
    // A second start without a shutdown first shuts the earlier start down,
    // so that no playback thread or device object is left behind.
    if (g_started.get()) ReleaseLibraryLocked();
    WaitForPlaybackThreads(STOP_POLL_MS);
    platform::SelectServices();
    SelectDecoderLibrary();

    g_ddraw.set(nullptr);
    g_primary.set(nullptr);
    g_clipper.set(nullptr);
    g_clipperWindow.set(nullptr);
    g_dsound.set(nullptr);
    g_dsoundWindow.set(nullptr);
    g_notifyWindow.set(nullptr);
    g_notifyMessage.set(0);
    for (PlayerSlot& slot : g_players) {
        SlotLockHolder lock(slot.control);
        ResetSlot(slot);
    }
    g_frameCallback.set(&DefaultFrameCallback);
    Decoder().initSdk();
    g_started.publish(1);
    if (SetUpDisplayDevice()) return 1;
    SetLastFailure("no display device: started without video preview");
    return 0;
}

int ReleaseLibrary() {
    const int own = DecodingSlotOfThisThread();
    if (own >= 0) {
        // From a frame callback: every player is asked to stop now; this
        // thread releases the library once it is done with its players.
        for (PlayerSlot& slot : g_players) slot.running.set(0);
        platform::ThreadId none = 0;
        g_libraryReleaseOwner.compareExchange(none, ThisThread());
        return 1;
    }
    WaitForPendingLibraryRelease();
    SlotLockHolder library(g_libraryLock);
    return ReleaseLibraryLocked();
}

void FinishPendingLibraryRelease() {
    // Not while this thread still decodes a player (a callback of a packet
    // handled inside another player's callback): the outermost one finishes.
    if (!OwesLibraryRelease() || DecodingSlotOfThisThread() >= 0) return;
    {
        SlotLockHolder library(g_libraryLock);
        ReleaseLibraryLocked();
    }
    g_libraryReleaseOwner.publish(0);
}

bool OwesLibraryRelease() {
    return g_libraryReleaseOwner.acquire() == ThisThread();
}

bool LibraryReleasePending() {
    return g_libraryReleaseOwner.acquire() != 0;
}

int CreatePlayer() {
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
    SlotLockHolder lock(slot.control);
    // A snapshot request of the earlier user must never be served into its
    // buffer after the slot has been handed out again.
    CancelSnapshot(slot);
    if (OnDecodingThread(slot)) {
        // From the player's own frame callback: its playback stops and its
        // decoding thread releases the slot when it is done with it.
        slot.running.set(0);
        int32_t none = static_cast<int32_t>(PendingRelease::kNone);
        slot.pendingRelease.compareExchange(none, static_cast<int32_t>(PendingRelease::kPlayer));
        return;
    }
    ReleasePlayerSlot(index);
}

void ReleasePlayerSlot(int index) {
    PlayerSlot& slot = g_players[index];
    SlotLockHolder lock(slot.control);
    ReleaseSlotResources(index, RELEASE_POLL_MS);
    slot.frameOnSurface.set(0);
    ReleaseSurface(slot);
    slot.audioOn.set(0);
    ReleaseSoundRing(slot);
    slot.id.publish(-1);
}

}  // namespace kapl
