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

enum class Kind : uint32_t { kDirectSound, kRing };

struct SoundObject {
    Kind kind;
};

struct Ring : SoundObject {
    Ring() : SoundObject{Kind::kRing} {}
    SDL_AudioDeviceID device = 0;
    std::mutex mutex;
    bool playing = false;
    uint32_t position = 0;    // next byte the device plays
    uint32_t lockOffset = 0;  // where the staging block goes at unlock
    uint8_t bytes[RING_BYTES];
    uint8_t staging[RING_BYTES];
};

Ring* AsRing(DeviceObject object) {
    auto* o = static_cast<SoundObject*>(object);
    return (o != nullptr && o->kind == Kind::kRing) ? static_cast<Ring*>(o) : nullptr;
}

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

}  // namespace

DeviceObject SdlSound::createDirectSound() {
    if (!StartSdlSubsystem(SDL_INIT_AUDIO)) return nullptr;
    // A driver alone is not a device: one must open.
    const SDL_AudioDeviceID probe = OpenDevice(&FillSilence, nullptr);
    if (probe == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    SDL_CloseAudioDevice(probe);
    auto* object = new (std::nothrow) SoundObject{Kind::kDirectSound};
    if (object == nullptr) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return object;
}

DeviceResult SdlSound::createRingBuffer(DeviceObject dsound, DeviceObject* buffer) {
    *buffer = nullptr;
    auto* owner = static_cast<SoundObject*>(dsound);
    if (owner == nullptr || owner->kind != Kind::kDirectSound) return DEVICE_FAILED;
    Ring* ring = new (std::nothrow) Ring();
    if (ring == nullptr) return DEVICE_FAILED;
    std::memset(ring->bytes, SILENCE, sizeof ring->bytes);
    ring->device = OpenDevice(&FillFromRing, ring);
    if (ring->device == 0) {
        delete ring;
        return DEVICE_FAILED;
    }
    *buffer = ring;
    return DEVICE_OK;
}

DeviceResult SdlSound::lock(DeviceObject buffer, uint32_t offset, uint32_t bytes, uint8_t** data,
                            uint32_t* length) {
    *data = nullptr;
    *length = 0;
    Ring* ring = AsRing(buffer);
    if (ring == nullptr || offset >= RING_BYTES) return DEVICE_FAILED;
    std::lock_guard lock(ring->mutex);
    if (DeviceLost(*ring)) return BUFFER_LOST;
    ring->lockOffset = offset;
    *data = ring->staging;
    *length = bytes < RING_BYTES - offset ? bytes : RING_BYTES - offset;
    return DEVICE_OK;
}

void SdlSound::unlock(DeviceObject buffer, uint8_t* data, uint32_t length) {
    Ring* ring = AsRing(buffer);
    if (ring == nullptr || data != ring->staging) return;
    std::lock_guard lock(ring->mutex);
    const uint32_t room = RING_BYTES - ring->lockOffset;
    std::memcpy(ring->bytes + ring->lockOffset, ring->staging, length < room ? length : room);
}

void SdlSound::restore(DeviceObject buffer) {
    Ring* ring = AsRing(buffer);
    if (ring == nullptr) return;
    SDL_AudioDeviceID lost = 0;
    {
        std::lock_guard lock(ring->mutex);
        if (!DeviceLost(*ring)) return;
        lost = ring->device;
        ring->device = 0;
    }
    // Outside the ring's lock: closing waits for the callback to finish.
    if (lost != 0) SDL_CloseAudioDevice(lost);
    const SDL_AudioDeviceID device = OpenDevice(&FillFromRing, ring);
    std::lock_guard lock(ring->mutex);
    ring->device = device;
}

void SdlSound::setPlayPosition(DeviceObject buffer, uint32_t offset) {
    if (Ring* ring = AsRing(buffer)) {
        std::lock_guard lock(ring->mutex);
        ring->position = offset % RING_BYTES;
    }
}

void SdlSound::playLooping(DeviceObject buffer) {
    if (Ring* ring = AsRing(buffer)) {
        std::lock_guard lock(ring->mutex);
        ring->playing = true;
    }
}

void SdlSound::stop(DeviceObject buffer) {
    if (Ring* ring = AsRing(buffer)) {
        std::lock_guard lock(ring->mutex);
        ring->playing = false;
    }
}

uint32_t SdlSound::playPosition(DeviceObject buffer) {
    Ring* ring = AsRing(buffer);
    if (ring == nullptr) return 0;
    std::lock_guard lock(ring->mutex);
    return ring->position;
}

void SdlSound::release(DeviceObject object) {
    if (Ring* ring = AsRing(object)) {
        SDL_AudioDeviceID device = 0;
        {
            std::lock_guard lock(ring->mutex);
            device = ring->device;
        }
        // Waits for a callback under way; none runs afterwards.
        if (device != 0) SDL_CloseAudioDevice(device);
        delete ring;
        return;
    }
    auto* o = static_cast<SoundObject*>(object);
    if (o == nullptr) return;
    delete o;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace kapl::platform
