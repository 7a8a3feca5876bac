// The playback loop of a file player, run by its playback thread.
#pragma once

#include "platform/file.h"

namespace kapl {

// Plays the slot's recording `file` from its first record until the end of the
// recording or a stop request: reads it through a read window (skipping
// damage and waiting for key frames), paces the frames, decodes each video
// record and delivers its picture, writes the audio blocks, and carries out
// the hold, step, seek, key-frame-only and speed requests that the slot
// holds. Returns at once when the decoder cannot be opened or the read
// window cannot be allocated.
void RunPlayback(int index, platform::FileHandle file);

}  // namespace kapl
