/*
 * Passes one decoded picture to its takers in turn, and cleans up when a fault cuts that short.
 */
#include "playback/deliver.h"

#include "platform/foreign_call.h"
#include "playback/lifecycle.h"
#include "video/display_output.h"
#include "video/snapshot.h"

namespace kapl {

void DeliverFrame(PlayerSlot& slot, int index, const Picture& picture) {
    if (slot.videoOn.acquire()) RenderFrame(picture, slot);
    if (FrameCallback callback = g_frameCallback.get()) {
        // The planes are the decoder's; the callback gets them as they are.
        platform::CallFrameCallback(callback, index, const_cast<unsigned char*>(picture.y),
                                    const_cast<unsigned char*>(picture.u),
                                    const_cast<unsigned char*>(picture.v), picture.lumaPitch,
                                    picture.chromaPitch);
    }
    // Runs after the callback on the same planes, so whatever the callback wrote into them is what
    // gets captured.
    if (slot.snapshotPending.get()) TakeSnapshot(picture, index);
}

void RecoverAfterFault(PlayerSlot& slot) {
    // Goes through every player's lock, since the callback may have called in about another
    // player.
    GiveBackLocksAfterFault();
    RecoverVideoAfterFault(slot);
}

}  // namespace kapl
