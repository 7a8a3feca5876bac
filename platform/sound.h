// The sound: a device opened at the first audio preview of a start of the
// library, and a looping ring per player whose audio preview is on.
// DirectSound on Windows, SDL2 audio or rings in memory on Linux.
#pragma once

#include <cstdint>
#include <span>

#include "platform/types.h"

namespace kapl::platform {

// A player's ring: 32000 bytes of PCM, one channel, 8000 samples a second,
// unsigned 8 bits, played from its play position on, looping, while it
// plays. Made silent and stopped.
//
// Threads: made and released on application threads (KAPL_SetAudioPreview,
// KAPL_ReleasePlayer, KAPL_ReleaseSDK), never while a thread writes into it.
// write, restore, setPlayPosition and playLooping run on the thread that
// decodes the player, one at a time per ring. stop runs there, on
// application threads (pause, step, seek, audio off, stream closed) and on
// the ring watch's thread (a stream without packets) at the same time as
// the decoding thread's calls; the core orders a stop with the decoding
// thread's start of the ring, not with its other calls. Rings of different
// players are used by different threads at once.
//
// Failures: BUFFER_LOST from write makes the core call restore and write
// once more; any other failure costs that block. Calls that return nothing
// cannot fail in a way the core looks at.
class SoundRing {
  public:
    // Writes `bytes` bytes at `offset` (the core's blocks never wrap); the
    // block is in the ring once it returns DEVICE_OK.
    virtual DeviceResult write(uint32_t offset, const uint8_t* data, uint32_t bytes) = 0;
    // Gives a lost ring its memory back.
    virtual void restore() = 0;
    // Moves the play position to `offset`.
    virtual void setPlayPosition(uint32_t offset) = 0;
    // The play position, bytes. For tests and tools: the core does not ask.
    virtual uint32_t playPosition() = 0;
    // Plays the ring from its play position, looping, until stopped.
    virtual void playLooping() = 0;
    // Silences the ring, keeping its play position.
    virtual void stop() = 0;
    // Stops the ring for good; it is not used again.
    virtual void release() = 0;

  protected:
    ~SoundRing() = default;
};

// The sound device of one start of the library. Its rings are released
// before it is closed.
//
// Threads: opened, closed and asked for rings on application threads, one
// at a time (under the core's sound device mutex).
class SoundDevice {
  public:
    // A ring for a player whose sound goes with `window` (DirectSound shares
    // the device with other programs while that window has the focus); null
    // when none can be made (KAPL_SetAudioPreview then returns 0).
    virtual SoundRing* createRing(Window window) = 0;
    // Releases the device; it is not used again.
    virtual void close() = 0;

  protected:
    ~SoundDevice() = default;
};

// One entry of a target's table of sound backends, tried in order at the
// first audio preview of each start: the first whose open gives a device is
// used until the shutdown. A table ends with an entry that opens nothing
// (NO_SOUND: players stay silent) or one that always opens (rings in
// memory).
struct SoundBackend {
    const char* name;
    SoundDevice* (*open)(void* context);
    void* context = nullptr;
};

inline constexpr SoundBackend NO_SOUND{"none", [](void*) -> SoundDevice* { return nullptr; }};

// The device of the first entry that opens one; null when none does.
SoundDevice* OpenSound(std::span<const SoundBackend> table);

}  // namespace kapl::platform
