#include "video/snapshot.h"

#include "pixel/rgb32.h"
#include "report/last_error.h"
#include "report/log.h"
#include "report/notices.h"
#include "video/display_output.h"

namespace kapl {

void GetBitmapSize(int index, int* width, int* height) {
    const PlayerSlot& slot = g_players[index];
    if (width != nullptr) *width = slot.width.get();
    if (height != nullptr) *height = slot.height.get();
}

namespace {

uint64_t BitmapBytes(int32_t width, int32_t height) {
    return uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) * 4;
}

}  // namespace

int RequestSnapshot(int index, void* buffer, uint32_t capacity) {
    // A request without a buffer is not placed: nothing could be written.
    if (buffer == nullptr) {
        SetLastFailure("player %d: no buffer for the snapshot", index);
        return 0;
    }
    PlayerSlot& slot = g_players[index];
    {
        platform::MutexHolder hold(slot.control);
        const int32_t width = slot.width.get();
        const int32_t height = slot.height.get();
        if (capacity != SNAPSHOT_UNSIZED && BitmapBytes(width, height) > capacity) {
            SetLastFailure("player %d: a snapshot of %d x %d needs %llu bytes; the buffer has %u",
                           index, static_cast<int>(width), static_cast<int>(height),
                           static_cast<unsigned long long>(BitmapBytes(width, height)),
                           static_cast<unsigned>(capacity));
            return 0;
        }
        slot.snapshotBuffer.set(static_cast<uint8_t*>(buffer));
        slot.snapshotWidth.set(width);
        slot.snapshotHeight.set(height);
        slot.snapshotCapacity.set(capacity);
        // Release order: the serving thread that sees the flag sees the buffer.
        slot.snapshotPending.publish(1);
        // A held playback thread serves it from its last picture.
        WakeSlot(slot);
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
    uint32_t capacity = 0;
    {
        // The request is taken whole; one placed while this conversion runs
        // stays pending for the next picture.
        platform::MutexHolder hold(slot.control);
        if (!slot.snapshotPending.get()) return;
        slot.snapshotPending.set(0);
        buffer = slot.snapshotBuffer.get();
        width = slot.snapshotWidth.get();
        height = slot.snapshotHeight.get();
        capacity = slot.snapshotCapacity.get();
    }
    if (buffer == nullptr) return;
    const bool sized = capacity != SNAPSHOT_UNSIZED;
    if (width <= 0 || height <= 0 || width != picture.width || height != picture.height ||
        (sized && BitmapBytes(picture.width, picture.height) > capacity)) {
        KAPL_LOG(KAPL_LOG_WARNING, index,
                 "snapshot not written: it was asked for a %d x %d picture, the picture is %d x %d",
                 static_cast<int>(width), static_cast<int>(height), static_cast<int>(picture.width),
                 static_cast<int>(picture.height));
        // Only a caller that told its buffer's size knows this notice.
        if (sized) PostNotice(index, KAPL_NOTIFY_SNAPSHOT_REFUSED);
        return;
    }
    // The application's buffer, in system memory, read by it soon after.
    const auto own = static_cast<size_t>(BitmapBytes(picture.width, picture.height));
    ConvertYuv420ToRgb32({MemoryKind::kSystem, DrawingWorkingSetBytes() + own}, buffer, width * 4,
                         picture.y, picture.u, picture.v, picture.lumaPitch, picture.chromaPitch,
                         static_cast<uint32_t>(width), height, 1);
    PostNotice(index, NOTIFY_SNAPSHOT_READY);
}

}  // namespace kapl
