// Library start and shutdown, player slots, notices and the frame callback.
#include "api/last_error.h"
#include "api/player_slot.h"
#include "audio/sound_output.h"
#include "decoder/decoder_library.h"
#include "kaplsdk.h"
#include "platform/platform.h"
#include "playback/playback.h"
#include "playback/stream.h"
#include "video/display_output.h"

namespace kapl {
namespace {

// KAPL_InitSDK has run and KAPL_ReleaseSDK has not run since.
bool g_started = false;

void KAPL_CALLBACK DefaultFrameCallback(int, unsigned char*, unsigned char*, unsigned char*, int,
                                        int) {}

// Gives up a slot's input and its resources: the stream decoder or the
// playback thread, the file, the surface and the sound ring. Returns false
// when called on the slot's own playback thread, which then finishes the
// release itself as it ends.
bool ReleaseSlotResources(int index, uint32_t pollMs) {
    PlayerSlot& slot = g_players[index];
    if (slot.streamMode.get() && slot.decoderActive.get()) CloseSlotDecoder(index);
    if (!slot.streamMode.get() && slot.decoderActive.acquire()) {
        if (!EndPlaybackThread(slot, pollMs)) return false;
    }
    const platform::FileHandle file = slot.file.get();
    if (file != platform::kNoFile) {
        platform::Services().files->close(file);
        slot.file.set(platform::kNoFile);
    }
    return true;
}

// The slot whose playback thread is the calling thread, or -1.
int PlaybackThreadSlot() {
    for (int index = 0; index < MAX_PLAYERS; ++index)
        if (OnPlaybackThread(g_players[index])) return index;
    return -1;
}

// True inside the frame callback of a stream packet: the calling thread is
// handling a packet of some slot.
bool InsideStreamPacket() {
    const platform::ThreadId self = platform::Services().threads->currentThread();
    for (const PlayerSlot& slot : g_players)
        if (slot.streamThread.get() == self) return true;
    return false;
}

// Waits until a release that a playback thread was left to finish is done.
void WaitForPendingLibraryRelease() {
    while (g_libraryReleasePending.acquire()) platform::Services().clock->sleep(kStopPollMs);
}

// The last steps of a shutdown, after every slot is released: the display
// device, the sound device, then the decoder library, whose result is
// returned.
int ReleaseDevicesAndDecoderLibrary() {
    ReleaseDisplayDevice();
    ReleaseSoundDevice();
    return platform::Services().decoder->releaseSdk();
}

int ReleaseLibrary() {
    if (g_libraryReleasePending.acquire() && (PlaybackThreadSlot() >= 0 || InsideStreamPacket()))
        return 1;  // already left to this thread
    WaitForPendingLibraryRelease();

    int32_t pending = 0;
    for (int index = 0; index < MAX_PLAYERS; ++index) {
        PlayerSlot& slot = g_players[index];
        if (!ReleaseSlotResources(index, kStopPollMs)) {
            // Called from this player's frame callback: its thread has been
            // asked to stop, and it releases its slot, then the devices and
            // the decoder library, as it ends.
            slot.releaseAtThreadEnd.set(kReleaseLibraryAtThreadEnd);
            pending = kReleaseByPlaybackThread;
            continue;
        }
        // A stream decoder still decoding the packet whose callback called
        // us is closed when the packet is done; the library goes after it.
        if (pending == 0 && slot.closeAfterPacket.get() != nullptr) pending = kReleaseAfterPacket;
        ReleaseSurface(slot);
        ReleaseSoundRing(slot);
    }
    g_started = false;
    if (pending != 0) {
        g_libraryReleasePending.publish(pending);
        return 1;
    }
    return ReleaseDevicesAndDecoderLibrary();
}

}  // namespace

void FinishLibraryRelease() {
    ReleaseDevicesAndDecoderLibrary();
    g_libraryReleasePending.publish(0);
}

}  // namespace kapl

using namespace kapl;

extern "C" {

int KAPL_CALL KAPL_InitSDK(void) {
    // A frame callback cannot restart the library under its own thread.
    if (PlaybackThreadSlot() >= 0 || InsideStreamPacket()) {
        SetLastFailure("KAPL_InitSDK is refused from a callback");
        return 0;
    }
    WaitForPendingLibraryRelease();
    // A second start without a shutdown first shuts the earlier start down,
    // so that no playback thread or device object is left behind.
    if (g_started) ReleaseLibrary();
    platform::SelectServices();

    g_ddraw.set(nullptr);
    g_primary.set(nullptr);
    g_clipper.set(nullptr);
    g_clipperWindow.set(nullptr);
    g_dsound.set(nullptr);
    g_dsoundWindow.set(nullptr);
    g_notifyWindow.set(nullptr);
    g_notifyMessage.set(0);
    for (PlayerSlot& slot : g_players) {
        ClearSlot(slot);
        slot.id.set(-1);
        slot.file.set(platform::kNoFile);
        slot.crop.set(DEFAULT_CROP);
    }
    g_frameCallback.set(&DefaultFrameCallback);
    platform::Services().decoder->initSdk();
    g_started = true;
    if (!SetUpDisplayDevice()) {
        SetLastFailure("no display device: started without video preview");
        return 0;
    }
    return 1;
}

int KAPL_CALL KAPL_ReleaseSDK(void) {
    return ReleaseLibrary();
}

KAPL_WINDOW KAPL_CALL KAPL_RegisterNotify(KAPL_WINDOW window, KAPL_MESSAGE message) {
    g_notifyWindow.set(window);
    g_notifyMessage.set(message);
    return window;
}

FrameCallback KAPL_CALL KAPL_SetCallBack(FrameCallback callback) {
    // Null stands for "no callback": delivery skips it.
    g_frameCallback.set(callback);
    return callback;
}

int KAPL_CALL KAPL_CreatePlayer(void) {
    for (int index = 0; index < MAX_PLAYERS; ++index) {
        PlayerSlot& slot = g_players[index];
        if (slot.id.get() == -1) {
            slot.id.set(index);
            slot.frameOnSurface.set(0);
            return index;
        }
    }
    SetLastFailure("all %d players are in use", MAX_PLAYERS);
    return -1;
}

int KAPL_CALL KAPL_ReleasePlayer(int index) {
    if (!AcceptPlayerIndex(index)) return 0;
    PlayerSlot& slot = g_players[index];
    // A snapshot request of the earlier user must never be served into its
    // buffer after the slot has been handed out again.
    slot.snapshotPending.set(0);
    if (!ReleaseSlotResources(index, kReleasePollMs)) {
        // Called from the player's own frame callback: the playback thread
        // has been asked to stop and releases the slot as it ends.
        if (slot.releaseAtThreadEnd.get() == 0)
            slot.releaseAtThreadEnd.set(kReleaseSlotAtThreadEnd);
        return 1;
    }
    slot.frameOnSurface.set(0);
    ReleaseSurface(slot);
    slot.audioOn.set(0);
    ReleaseSoundRing(slot);
    slot.id.set(-1);
    return 1;
}

}  // extern "C"
