// The sound device: DirectSound on Windows, SDL2 audio or rings in memory on
// Linux. The library keeps one device object for the process and a looping
// ring per player whose audio preview is on.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace kapl::platform {

// The contract of a sound backend. Objects cross as opaque DeviceObject
// values; the Windows backend maps each call to one DirectSound call
// (IDirectSound, IDirectSoundBuffer), the others play the same looping ring
// themselves.
//
// Order: createDirectSound at most once per start of the library (the first
// KAPL_SetAudioPreview that turns sound on); for each player at most one
// ring, made with setCooperativeLevelPriority (when the window changed) and
// createRingBuffer; then blocks written (lock, unlock), play positions set,
// the ring played and stopped in any order; rings are stopped and released
// before the device object.
//
// Threads: the device object and the rings are made on application threads
// holding the player's control lock (KAPL_SetAudioPreview); a ring is
// released there too (KAPL_ReleasePlayer, KAPL_ReleaseSDK), never while a
// thread writes into it. lock, unlock, restore, setPlayPosition and
// playLooping of a ring run on the thread that decodes the player, one at a
// time per ring. stop runs there, on application threads (pause, step,
// seek, audio off, stream closed) and on the ring watch's thread (a stream
// without packets) at the same time as the decoding thread's calls; the
// core orders a stop with the decoding thread's start of the ring, not with
// its other calls. Rings of different players are used by different threads
// at once.
//
// Failures: createDirectSound gives null when there is no sound device (the
// player stays silent); createRingBuffer's failure makes KAPL_SetAudioPreview
// return 0. BUFFER_LOST from lock makes the core call restore and lock once
// more; any other failed lock costs that block (the write position still
// moves on). Calls that return nothing cannot fail in a way the core looks
// at.
class SoundDevice {
  public:
    virtual ~SoundDevice() = default;

    // The sound device object of the process (DirectSoundCreate on the
    // default device). Null when none can be made.
    virtual DeviceObject createDirectSound() = 0;
    // SetCooperativeLevel(window, DSSCL_PRIORITY); result ignored.
    virtual void setCooperativeLevelPriority(DeviceObject dsound, Window window) = 0;
    // The ring of one player: 32000 bytes, PCM, one channel, 8000 samples a
    // second, 8 bits, GETCURRENTPOSITION2 | GLOBALFOCUS; silent and stopped.
    virtual DeviceResult createRingBuffer(DeviceObject dsound, DeviceObject* buffer) = 0;
    // Locks `bytes` bytes at `offset` (first part only: the core's blocks
    // never wrap); `length` receives how many bytes `data` may take.
    virtual DeviceResult lock(DeviceObject buffer, uint32_t offset, uint32_t bytes, uint8_t** data,
                              uint32_t* length) = 0;
    // Ends a lock; the block is in the ring from now on. Result ignored.
    virtual void unlock(DeviceObject buffer, uint8_t* data, uint32_t length) = 0;
    // Gives a lost ring its memory back (Restore).
    virtual void restore(DeviceObject buffer) = 0;
    // Moves the play position to `offset` (SetCurrentPosition); result
    // ignored.
    virtual void setPlayPosition(DeviceObject buffer, uint32_t offset) = 0;
    // Plays the ring from its play position, looping, until stopped
    // (Play(0, 0, DSBPLAY_LOOPING)); result ignored.
    virtual void playLooping(DeviceObject buffer) = 0;
    // Silences the ring, keeping its play position (Stop); result ignored.
    virtual void stop(DeviceObject buffer) = 0;
    // Releases any object this device made; it is not used again.
    virtual void release(DeviceObject object) = 0;
};

}  // namespace kapl::platform
