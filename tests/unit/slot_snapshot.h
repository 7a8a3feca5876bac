// Every field of a slot as plain numbers, to show that a call changed
// nothing.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "slots/player_slot.h"

namespace kapl::testing {

// Flattens player slots into vectors of integers, so that a test can take the state before and
// after a call and compare the two with ==. The fields of one slot go in a fixed order, followed
// by the raw bytes of its surface description, and the table version repeats this for the slots of
// g_players. Fields are read one after another, so a thread still changing a slot can make two
// snapshots differ by itself.
inline std::vector<int64_t> SlotSnapshot(const PlayerSlot& s) {
    // Pointers count by address: a different pointer shows, changed contents behind the same
    // pointer do not.
    auto p = [](const void* v) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(v)); };
    // The list is kept by hand, so a field added to the slot goes unnoticed until it is added
    // here. The braces reject narrowing, which makes a field that may not fit int64_t a compile
    // error unless it is cast.
    std::vector<int64_t> w = {s.id.get(),
                              s.streamMode.get(),
                              s.width.get(),
                              s.height.get(),
                              s.crop.get(),
                              s.running.get(),
                              s.seekRequest.get(),
                              s.keyFrameOffset.get(),
                              s.keyFrameNumber.get(),
                              s.keyFrameInterval.get(),
                              s.speedUp.get(),
                              s.speedShift.get(),
                              s.paceTarget.get(),
                              s.frameNumber.get(),
                              s.pauseState.get(),
                              s.videoOn.get(),
                              p(s.videoWindow.get()),
                              p(s.surface.get()),
                              s.frameOnSurface.get(),
                              s.surfaceFormat.get(),
                              s.destRect.get().left,
                              s.destRect.get().top,
                              s.destRect.get().right,
                              s.destRect.get().bottom,
                              s.srcRect.get().left,
                              s.srcRect.get().top,
                              s.srcRect.get().right,
                              s.srcRect.get().bottom,
                              s.snapshotPending.get(),
                              p(s.snapshotBuffer.get()),
                              s.audioOn.get(),
                              s.framesSinceAudio.get(),
                              p(s.soundBuffer.get()),
                              s.soundPlaying.get(),
                              s.decoderActive.get(),
                              s.waitKeyFrame.get(),
                              p(s.decoder.get()),
                              s.seekTarget.get(),
                              static_cast<int64_t>(s.file.get()),
                              s.totalFrames.get(),
                              s.frameRateFlag.get(),
                              s.headerExtra.get(),
                              s.keyFrameOffsetHigh.get()};
    // Taken as bytes, so no member has to be named; padding is compared as well.
    const auto* desc = reinterpret_cast<const unsigned char*>(&s.surfaceDesc);
    for (size_t i = 0; i < sizeof s.surfaceDesc; ++i) w.push_back(desc[i]);
    return w;
}

// Entry i belongs to g_players[i], so the position of a mismatch names the player.
inline std::vector<std::vector<int64_t>> TableSnapshot() {
    std::vector<std::vector<int64_t>> all;
    for (const PlayerSlot& slot : g_players) all.push_back(SlotSnapshot(slot));
    return all;
}

}  // namespace kapl::testing
