// The sound device: DirectSound on Windows.
//
// Each call maps to one DirectSound call; objects cross as opaque
// DeviceObject values (IDirectSound, IDirectSoundBuffer). The library keeps
// one DirectSound object for the process and a looping ring buffer per
// player: 32000 bytes of 8-bit unsigned mono PCM at 8000 samples a second.
//
// Threads: object and buffer creation inside KAPL_SetAudioPreview on an
// application thread; lock, unlock, positions and play on the thread that
// decodes the player; stop from either.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace kapl::platform {

class SoundDevice {
  public:
    virtual ~SoundDevice() = default;

    // DirectSoundCreate on the default device. Null when none can be made.
    virtual DeviceObject createDirectSound() = 0;
    // IDirectSound::SetCooperativeLevel(window, DSSCL_PRIORITY); result ignored.
    virtual void setCooperativeLevelPriority(DeviceObject dsound, Window window) = 0;
    // IDirectSound::CreateSoundBuffer for the ring: 32000 bytes, PCM, one
    // channel, 8000 samples a second, 8 bits, GETCURRENTPOSITION2 |
    // GLOBALFOCUS.
    virtual DeviceResult createRingBuffer(DeviceObject dsound, DeviceObject* buffer) = 0;
    // IDirectSoundBuffer::Lock of `bytes` bytes at `offset`, first part only.
    virtual DeviceResult lock(DeviceObject buffer, uint32_t offset, uint32_t bytes, uint8_t** data,
                              uint32_t* length) = 0;
    // IDirectSoundBuffer::Unlock of the first part; result ignored.
    virtual void unlock(DeviceObject buffer, uint8_t* data, uint32_t length) = 0;
    // IDirectSoundBuffer::Restore.
    virtual void restore(DeviceObject buffer) = 0;
    // IDirectSoundBuffer::SetCurrentPosition; result ignored.
    virtual void setPlayPosition(DeviceObject buffer, uint32_t offset) = 0;
    // IDirectSoundBuffer::Play(0, 0, DSBPLAY_LOOPING); result ignored.
    virtual void playLooping(DeviceObject buffer) = 0;
    // IDirectSoundBuffer::Stop; result ignored.
    virtual void stop(DeviceObject buffer) = 0;
    // Release of any sound object.
    virtual void release(DeviceObject object) = 0;
};

}  // namespace kapl::platform
