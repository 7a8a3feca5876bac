#include "video/snapshot.h"

#include "api/last_error.h"
#include "pixel/rgb32.h"

namespace kapl {

void TakeSnapshot(DecoderContext* context, int index) {
    PlayerSlot& slot = g_players[index];
    // Taking the flag (acquire) makes the buffer stored before it visible; a
    // request placed while this conversion runs stays pending for the next
    // picture.
    if (!slot.snapshotPending.exchange(0)) return;
    uint8_t* buffer = slot.snapshotBuffer.get();
    if (buffer == nullptr) return;
    const int32_t width = slot.width.get();
    const int32_t height = slot.height.get();
    if (width <= 0 || height <= 0) return;
    ConvertYuv420ToRgb32(buffer, width * 4, context->planeY, context->planeU, context->planeV,
                         context->lumaPitch, context->chromaPitch, static_cast<uint32_t>(width),
                         height, 1);
    PostNotice(index, NOTIFY_SNAPSHOT_READY);
}

}  // namespace kapl

using namespace kapl;

extern "C" {

int KAPL_CALL KAPL_GetBitmapSize(int index, int* width, int* height) {
    if (!AcceptPlayerIndex(index)) return 0;
    const PlayerSlot& slot = g_players[index];
    if (width != nullptr) *width = slot.width.get();
    if (height != nullptr) *height = slot.height.get();
    return 1;
}

int KAPL_CALL KAPL_GetBitmap(int index, void* buffer) {
    if (!AcceptPlayerIndex(index)) return 0;
    // A request without a buffer is not placed: nothing could be written.
    if (buffer == nullptr) {
        SetLastFailure("player %d: no buffer for the snapshot", index);
        return 0;
    }
    PlayerSlot& slot = g_players[index];
    slot.snapshotBuffer.set(static_cast<uint8_t*>(buffer));
    // Release order: the serving thread that sees the flag sees the buffer.
    slot.snapshotPending.publish(1);
    return 1;
}

}  // extern "C"
