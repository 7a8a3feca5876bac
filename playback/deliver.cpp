#include "playback/deliver.h"

#include "video/display_output.h"
#include "video/snapshot.h"

namespace kapl {

void DeliverFrame(PlayerSlot& slot, int index, DecoderContext* context) {
    if (slot.videoOn.acquire()) RenderFrame(context, slot);
    if (FrameCallback callback = g_frameCallback.get()) {
        callback(index, context->planeY, context->planeU, context->planeV, context->lumaPitch,
                 context->chromaPitch);
    }
    if (slot.snapshotPending.get()) TakeSnapshot(context, index);
}

}  // namespace kapl
