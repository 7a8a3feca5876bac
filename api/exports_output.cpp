// Exports: video preview, zoom and crop, snapshots, audio preview.
#include "audio/sound_output.h"
#include "kaplsdk.h"
#include "report/last_error.h"
#include "slots/player_slot.h"
#include "video/display_output.h"
#include "video/snapshot.h"
#include "video/zoom.h"

using namespace kapl;

extern "C" {

int KAPL_CALL KAPL_SetVideoPreview(int index, KAPL_WINDOW window, const KAPL_RECT* destination,
                                   int on) {
    if (!AcceptPlayerIndex(index)) return 0;
    return SetVideoPreview(index, static_cast<platform::Window>(window), destination, on);
}

int KAPL_CALL KAPL_RefreshWindow(int index) {
    if (!AcceptPlayerIndex(index)) return 0;
    return RefreshWindow(index);
}

// Returns 1 in every case: an index outside 0 to MAX_PLAYERS - 1 is skipped without a sign to the
// caller.
int KAPL_CALL KAPL_ZoomIn(int index, int zoom, int x, int y) {
    if (IsPlayerIndex(index)) ZoomIn(index, zoom, x, y);
    return 1;
}

// A refused index stores nothing and returns 0.
int KAPL_CALL KAPL_SetVideoCrop(int index, int crop) {
    if (!AcceptPlayerIndex(index)) return 0;
    return SetVideoCrop(index, crop);
}

// A result of 1 says only that the index was accepted, not that a size was found.
int KAPL_CALL KAPL_GetBitmapSize(int index, int* width, int* height) {
    if (!AcceptPlayerIndex(index)) return 0;
    GetBitmapSize(index, width, height);
    return 1;
}

int KAPL_CALL KAPL_GetBitmap(int index, void* buffer) {
    if (!AcceptPlayerIndex(index)) return 0;
    // The caller states no capacity, so SNAPSHOT_UNSIZED takes the place of the byte count that
    // KAPL_GetBitmapSized passes.
    return RequestSnapshot(index, buffer, SNAPSHOT_UNSIZED);
}

int KAPL_CALL KAPL_GetBitmapSized(int index, void* buffer, int bufferSize) {
    if (!AcceptPlayerIndex(index)) return 0;
    // Must come before the cast below: as uint32_t, -1 would turn into 4294967295 and pass for a
    // huge buffer. Zero goes through to RequestSnapshot.
    if (bufferSize < 0) {
        SetLastFailure("player %d: a buffer size of %d bytes", index, bufferSize);
        return 0;
    }
    return RequestSnapshot(index, buffer, static_cast<uint32_t>(bufferSize));
}

int KAPL_CALL KAPL_SetAudioPreview(int index, KAPL_WINDOW window, int on) {
    // An index out of range returns 1 with nothing done, where KAPL_SetVideoPreview returns 0.
    if (!IsPlayerIndex(index)) return 1;
    return SetAudioPreview(index, static_cast<platform::Window>(window), on);
}

}  // extern "C"
