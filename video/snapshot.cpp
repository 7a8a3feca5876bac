#include "video/snapshot.h"

#include "pixel/rgb32.h"
#include "report/last_error.h"
#include "report/notices.h"

namespace kapl {

void GetBitmapSize(int index, int* width, int* height) {
    const PlayerSlot& slot = g_players[index];
    if (width != nullptr) *width = slot.width.get();
    if (height != nullptr) *height = slot.height.get();
}

int RequestSnapshot(int index, void* buffer) {
    // A request without a buffer is not placed: nothing could be written.
    if (buffer == nullptr) {
        SetLastFailure("player %d: no buffer for the snapshot", index);
        return 0;
    }
    PlayerSlot& slot = g_players[index];
    {
        platform::MutexHolder hold(slot.control);
        slot.snapshotBuffer.set(static_cast<uint8_t*>(buffer));
        slot.snapshotWidth.set(slot.width.get());
        slot.snapshotHeight.set(slot.height.get());
        // Release order: the serving thread that sees the flag sees the buffer.
        slot.snapshotPending.publish(1);
    }
    return 1;
}

void CancelSnapshot(PlayerSlot& slot) {
    slot.snapshotPending.set(0);
}

void TakeSnapshot(const Picture& picture, int index) {
    PlayerSlot& slot = g_players[index];
    uint8_t* buffer = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    {
        // The request is taken whole; one placed while this conversion runs
        // stays pending for the next picture.
        platform::MutexHolder hold(slot.control);
        if (!slot.snapshotPending.get()) return;
        slot.snapshotPending.set(0);
        buffer = slot.snapshotBuffer.get();
        width = slot.snapshotWidth.get();
        height = slot.snapshotHeight.get();
    }
    if (buffer == nullptr || width <= 0 || height <= 0) return;
    if (width != picture.width || height != picture.height) return;
    ConvertYuv420ToRgb32(buffer, width * 4, picture.y, picture.u, picture.v, picture.lumaPitch,
                         picture.chromaPitch, static_cast<uint32_t>(width), height, 1);
    PostNotice(index, NOTIFY_SNAPSHOT_READY);
}

}  // namespace kapl
