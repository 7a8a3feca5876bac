// File playback: the playback thread of a file player and the requests that
// steer it.
#pragma once

#include <cstdint>

#include "api/player_slot.h"

namespace kapl {

// Size of a playback thread's read window; each read asks for at most this
// many bytes, bytes.
inline constexpr uint32_t READ_WINDOW_SIZE = 1048576;

// Poll periods of the waits for a playback thread, in ms.
inline constexpr uint32_t kStopPollMs = 10;
inline constexpr uint32_t kReleasePollMs = 5;

// True when the calling thread is the slot's playback thread (a frame
// callback calling back into the library).
bool OnPlaybackThread(const PlayerSlot& slot);

// Asks the slot's playback thread, if one is alive, to stop and waits for its
// end, polling `decoderActive` every `pollMs` ms. Called on the playback
// thread itself it only asks and returns false: the thread is still alive
// and its resources must stay. Returns true once no thread is alive.
bool EndPlaybackThread(PlayerSlot& slot, uint32_t pollMs);

}  // namespace kapl
