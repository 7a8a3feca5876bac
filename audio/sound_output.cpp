#include "audio/sound_output.h"

#include <cstring>

#include "platform/platform.h"

namespace kapl {

namespace {

constexpr int32_t AUDIO_BLOCK_BYTES = 320;   // 40 ms at 8000 samples a second
constexpr int32_t SOUND_RING_BYTES = 32000;  // 4 s, 100 blocks
constexpr int32_t AUDIO_PRIME_BLOCKS = 4;    // blocks written before a stopped ring starts
constexpr int32_t AUDIO_LEAD_BYTES = 1280;   // play position behind the write position
constexpr int32_t AUDIO_STARVE_FRAMES = 5;   // video frames without audio that stop the ring

platform::SoundDevice& Sound() {
    return *platform::Services().sound;
}

}  // namespace

void StopSoundRing(PlayerSlot& slot) {
    if (platform::DeviceObject ring = slot.soundBuffer.get()) Sound().stop(ring);
}

void ReleaseSoundRing(PlayerSlot& slot) {
    if (platform::DeviceObject ring = slot.soundBuffer.get()) {
        Sound().stop(ring);
        Sound().release(ring);
        slot.soundBuffer.set(nullptr);
    }
}

void ReleaseSoundDevice() {
    if (platform::DeviceObject dsound = g_dsound.get()) {
        Sound().release(dsound);
        g_dsound.set(nullptr);
    }
}

void WriteAudioBlock(PlayerSlot& slot, const uint8_t* block) {
    platform::DeviceObject ring = slot.soundBuffer.get();
    if (ring == nullptr) return;
    platform::SoundDevice& sound = Sound();

    const int32_t writePos = g_audioWritePos.get();
    uint8_t* data = nullptr;
    uint32_t length = 0;
    platform::DeviceResult result =
        sound.lock(ring, static_cast<uint32_t>(writePos), AUDIO_BLOCK_BYTES, &data, &length);
    if (result == platform::kBufferLost) {
        sound.restore(ring);
        result =
            sound.lock(ring, static_cast<uint32_t>(writePos), AUDIO_BLOCK_BYTES, &data, &length);
    }
    if (result == platform::kDeviceOk && data != nullptr) {
        if (length > AUDIO_BLOCK_BYTES) length = AUDIO_BLOCK_BYTES;
        std::memcpy(data, block, length);
        sound.unlock(ring, data, length);
    }

    int32_t next = writePos + AUDIO_BLOCK_BYTES;
    if (next >= SOUND_RING_BYTES) {
        sound.setPlayPosition(ring, SOUND_RING_BYTES - AUDIO_LEAD_BYTES);
        next = 0;
    }
    g_audioWritePos.set(next);

    if (slot.soundPlaying.get() == 1) return;
    const int32_t primed = g_audioPrimeCount.get() + 1;
    g_audioPrimeCount.set(primed);
    if (primed != AUDIO_PRIME_BLOCKS) return;
    const int32_t playPos = (next - AUDIO_LEAD_BYTES + SOUND_RING_BYTES) % SOUND_RING_BYTES;
    sound.setPlayPosition(ring, static_cast<uint32_t>(playPos));
    sound.playLooping(ring);
    slot.soundPlaying.set(1);
    g_audioPrimeCount.set(0);
}

void CountFrameWithoutAudio(PlayerSlot& slot) {
    const int32_t frames = slot.framesSinceAudio.get() + 1;
    slot.framesSinceAudio.set(frames);
    if (frames == AUDIO_STARVE_FRAMES) {
        StopSoundRing(slot);
        slot.soundPlaying.set(0);
    }
}

}  // namespace kapl
