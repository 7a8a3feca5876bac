// The sound on DirectSound: one DirectSound object, and a looping secondary
// buffer for each player's ring.
#include <dsound.h>
#include <mmreg.h>
#include <windows.h>

#include <cstring>

#include "platform/win32/backends_win32.h"

namespace kapl::platform {

namespace {

constexpr DWORD RING_BYTES = 32000;

class DirectSoundRing final : public SoundRing {
  public:
    explicit DirectSoundRing(IDirectSoundBuffer* buffer) : buffer_(buffer) {}

    DeviceResult write(uint32_t offset, const uint8_t* data, uint32_t bytes) override {
        // The first part only: the core's blocks never wrap.
        void* first = nullptr;
        DWORD firstLength = 0;
        const HRESULT result =
            buffer_->Lock(offset, bytes, &first, &firstLength, nullptr, nullptr, 0);
        if (result != DS_OK || first == nullptr) return result;
        const DWORD length = firstLength < bytes ? firstLength : bytes;
        std::memcpy(first, data, length);
        buffer_->Unlock(first, length, nullptr, 0);
        return DS_OK;
    }
    void restore() override { buffer_->Restore(); }
    void setPlayPosition(uint32_t offset) override { buffer_->SetCurrentPosition(offset); }
    uint32_t playPosition() override {
        DWORD play = 0;
        DWORD write = 0;
        if (FAILED(buffer_->GetCurrentPosition(&play, &write))) return 0;
        return play;
    }
    void playLooping() override { buffer_->Play(0, 0, DSBPLAY_LOOPING); }
    void stop() override { buffer_->Stop(); }
    void release() override {
        buffer_->Release();
        FreeObject(this);
    }

  private:
    IDirectSoundBuffer* const buffer_;
};

class DirectSoundOutput final : public SoundDevice {
  public:
    explicit DirectSoundOutput(IDirectSound* dsound) : dsound_(dsound) {}

    SoundRing* createRing(Window window) override {
        // The level goes with the window of the latest ring: set again only
        // when that window changes.
        if (window != window_) {
            dsound_->SetCooperativeLevel(static_cast<HWND>(window), DSSCL_PRIORITY);
            window_ = window;
        }
        WAVEFORMATEX format;
        std::memset(&format, 0, sizeof format);
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 1;
        format.nSamplesPerSec = 8000;
        format.nAvgBytesPerSec = 8000;
        format.nBlockAlign = 1;
        format.wBitsPerSample = 8;
        format.cbSize = 0;
        DSBUFFERDESC desc;
        std::memset(&desc, 0, sizeof desc);
        desc.dwSize = sizeof desc;
        desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
        desc.dwBufferBytes = RING_BYTES;
        desc.dwReserved = 0;
        desc.lpwfxFormat = &format;
        IDirectSoundBuffer* buffer = nullptr;
        if (FAILED(dsound_->CreateSoundBuffer(&desc, &buffer, nullptr)) || buffer == nullptr)
            return nullptr;
        auto* ring = MakeObject<DirectSoundRing>(buffer);
        if (ring == nullptr) buffer->Release();
        return ring;
    }

    void close() override {
        dsound_->Release();
        FreeObject(this);
    }

  private:
    IDirectSound* const dsound_;
    Window window_ = nullptr;  // of the latest cooperative level set
};

}  // namespace

SoundDevice* OpenDirectSound(void*) {
    IDirectSound* dsound = nullptr;
    if (FAILED(DirectSoundCreate(nullptr, &dsound, nullptr)) || dsound == nullptr) return nullptr;
    auto* device = MakeObject<DirectSoundOutput>(dsound);
    if (device == nullptr) dsound->Release();
    return device;
}

}  // namespace kapl::platform
