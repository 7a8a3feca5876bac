// Sound rings on SDL audio devices. The core writes 320-byte blocks at
// positions it chooses, moves the play position and starts and stops the
// ring; the device's callback, on SDL's audio thread, plays the ring from
// that position on. Everything a ring holds is guarded by its mutex.
#include <cstring>
#include <mutex>
#include <new>

#include "platform/sdl/backends_sdl.h"

namespace kapl::platform {

namespace {

constexpr uint32_t RING_BYTES = 32000;
constexpr int SAMPLE_RATE = 8000;
constexpr Uint8 SILENCE = 0x80;  // unsigned 8-bit silence
// 256 samples a callback: 32 ms, well inside the core's 160 ms lead.
constexpr Uint16 CALLBACK_SAMPLES = 256;

struct Ring {
    SDL_AudioDeviceID device = 0;
    std::mutex mutex;
    bool playing = false;
    uint32_t position = 0;  // next byte the device plays
    uint8_t bytes[RING_BYTES];
};

// SDL's audio thread: the ring from its play position, looping, or silence.
void SDLCALL FillFromRing(void* userdata, Uint8* stream, int length) {
    Ring& ring = *static_cast<Ring*>(userdata);
    std::lock_guard lock(ring.mutex);
    if (!ring.playing) {
        std::memset(stream, SILENCE, static_cast<size_t>(length));
        return;
    }
    size_t done = 0;
    while (done < static_cast<size_t>(length)) {
        const size_t part =
            std::min<size_t>(static_cast<size_t>(length) - done, RING_BYTES - ring.position);
        std::memcpy(stream + done, ring.bytes + ring.position, part);
        done += part;
        ring.position = static_cast<uint32_t>((ring.position + part) % RING_BYTES);
    }
}

void SDLCALL FillSilence(void*, Uint8* stream, int length) {
    std::memset(stream, SILENCE, static_cast<size_t>(length));
}

// A running device in the ring's format (SDL converts for the hardware).
SDL_AudioDeviceID OpenDevice(SDL_AudioCallback callback, void* userdata) {
    SDL_AudioSpec wanted{};
    wanted.freq = SAMPLE_RATE;
    wanted.format = AUDIO_U8;
    wanted.channels = 1;
    wanted.samples = CALLBACK_SAMPLES;
    wanted.callback = callback;
    wanted.userdata = userdata;
    SDL_AudioSpec obtained{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device != 0) SDL_PauseAudioDevice(device, 0);
    return device;
}

bool DeviceLost(const Ring& ring) {
    return ring.device == 0 || SDL_GetAudioDeviceStatus(ring.device) == SDL_AUDIO_STOPPED;
}

class SdlRing final : public SoundRing {
  public:
    SdlRing() { std::memset(ring_.bytes, SILENCE, sizeof ring_.bytes); }
    bool open() {
        ring_.device = OpenDevice(&FillFromRing, &ring_);
        return ring_.device != 0;
    }

    DeviceResult write(uint32_t offset, const uint8_t* data, uint32_t bytes) override {
        if (offset >= RING_BYTES) return DEVICE_FAILED;
        std::lock_guard lock(ring_.mutex);
        if (DeviceLost(ring_)) return BUFFER_LOST;
        const uint32_t room = RING_BYTES - offset;
        std::memcpy(ring_.bytes + offset, data, bytes < room ? bytes : room);
        return DEVICE_OK;
    }
    // Opens the device of a lost ring again; the ring keeps its contents.
    void restore() override {
        SDL_AudioDeviceID lost = 0;
        {
            std::lock_guard lock(ring_.mutex);
            if (!DeviceLost(ring_)) return;
            lost = ring_.device;
            ring_.device = 0;
        }
        // Outside the ring's lock: closing waits for the callback to finish.
        if (lost != 0) SDL_CloseAudioDevice(lost);
        const SDL_AudioDeviceID device = OpenDevice(&FillFromRing, &ring_);
        std::lock_guard lock(ring_.mutex);
        ring_.device = device;
    }
    void setPlayPosition(uint32_t offset) override {
        std::lock_guard lock(ring_.mutex);
        ring_.position = offset % RING_BYTES;
    }
    uint32_t playPosition() override {
        std::lock_guard lock(ring_.mutex);
        return ring_.position;
    }
    void playLooping() override {
        std::lock_guard lock(ring_.mutex);
        ring_.playing = true;
    }
    void stop() override {
        std::lock_guard lock(ring_.mutex);
        ring_.playing = false;
    }
    void release() override {
        SDL_AudioDeviceID device = 0;
        {
            std::lock_guard lock(ring_.mutex);
            device = ring_.device;
        }
        // Waits for a callback under way; none runs afterwards.
        if (device != 0) SDL_CloseAudioDevice(device);
        delete this;
    }

  private:
    Ring ring_;
};

class SdlSound final : public SoundDevice {
  public:
    SoundRing* createRing(Window) override {
        auto* ring = new (std::nothrow) SdlRing();
        if (ring == nullptr) return nullptr;
        if (!ring->open()) {
            delete ring;
            return nullptr;
        }
        return ring;
    }
    void close() override {
        delete this;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
};

}  // namespace

SoundDevice* OpenSdlSound(void*) {
    if (!StartSdlSubsystem(SDL_INIT_AUDIO)) return nullptr;
    // A driver alone is not a device: one must open.
    const SDL_AudioDeviceID probe = OpenDevice(&FillSilence, nullptr);
    if (probe == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    SDL_CloseAudioDevice(probe);
    auto* device = new (std::nothrow) SdlSound();
    if (device == nullptr) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return device;
}

}  // namespace kapl::platform
