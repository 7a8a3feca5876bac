#include "audio/sound_output.h"
#include "report/last_error.h"
#include "report/log.h"

#include <cstring>

#include "audio/ring_watch.h"
#include "platform/platform.h"

namespace kapl {

namespace {

constexpr int32_t AUDIO_BLOCK_BYTES = 320;   // 40 ms at 8000 samples a second
constexpr int32_t SOUND_RING_BYTES = 32000;  // 4 s, 100 blocks
constexpr int32_t AUDIO_PRIME_BLOCKS = 4;    // blocks written before a stopped ring starts
constexpr int32_t AUDIO_LEAD_BYTES = 1280;   // play position behind the write position
constexpr int32_t AUDIO_STARVE_FRAMES = 5;   // video frames without audio that stop the ring
static_assert(AUDIO_LEAD_BYTES == static_cast<int32_t>(RING_LEAD_MS) * 8,
              "the ring watch's lead time is the lead at 8000 bytes a second");

// The ring may start now: audio preview is on and, for a recording, the
// player plays on.
bool RingMayStart(const PlayerSlot& slot, AudioSource source) {
    if (!slot.audioOn.get()) return false;
    if (source == AudioSource::kStream) return true;
    return slot.pauseState.get() == PAUSE_NONE && slot.seekRequest.get() == SEEK_NONE;
}

// Guards the device object's making and release and the making of rings on
// it, so that a shutdown never releases the device under a ring being made.
// No slot's mutex is held while it is taken.
platform::Mutex g_soundDeviceMutex{platform::LockRank::kBackend};

// The device object for the process, made on first use. The caller holds
// g_soundDeviceMutex.
platform::DeviceObject SoundDeviceObject() {
    if (platform::DeviceObject dsound = g_dsound.get()) return dsound;
    platform::DeviceObject made = platform::Services().sound->createDirectSound();
    g_dsound.publish(made);
    return made;
}

}  // namespace

int SetAudioPreview(int index, platform::Window window, int on) {
    PlayerSlot& slot = g_players[index];
    if (!on) {
        slot.audioOn.set(0);
        StopSoundForRequest(slot);
        return 1;
    }
    if (!LibraryStarted()) {
        SetLastFailure("player %d: the library is not started (KAPL_InitSDK)", index);
        return 0;
    }
    // The device's own work (opening a device may take the window system's
    // locks, which its event watches hold while they call the library) is
    // done holding no slot's mutex.
    platform::SoundDevice& sound = *platform::Services().sound;
    platform::DeviceObject dsound = nullptr;
    platform::DeviceObject ring = nullptr;
    {
        platform::MutexHolder device(g_soundDeviceMutex);
        if (!LibraryStarted()) {
            SetLastFailure("player %d: the library is not started (KAPL_InitSDK)", index);
            return 0;
        }
        dsound = SoundDeviceObject();
        if (dsound != nullptr && slot.soundBuffer.acquire() == nullptr) {
            if (window != g_dsoundWindow.get()) {
                sound.setCooperativeLevelPriority(dsound, window);
                g_dsoundWindow.set(window);
            }
            if (sound.createRingBuffer(dsound, &ring) != platform::DEVICE_OK || ring == nullptr) {
                SetLastFailure("player %d: the sound device cannot make a sound buffer", index);
                return 0;
            }
        }
    }
    platform::DeviceObject spare = ring;
    bool started = false;
    {
        platform::MutexHolder hold(slot.control);
        // Looked at again under the mutex: a shutdown that has passed this
        // slot already would never release a ring installed now.
        started = LibraryStarted();
        if (started) {
            if (ring != nullptr && slot.soundBuffer.get() == nullptr) {
                // A new ring is written from its start.
                slot.ringWritePos.set(0);
                slot.ringPrimeCount.set(0);
                slot.ringStalled.set(0);
                slot.soundBuffer.publish(ring);
                spare = nullptr;
            }
            slot.soundPlaying.set(0);
            // Last, with release order: a decoding thread that sees audio on
            // finds the ring in place.
            slot.audioOn.publish(1);
        }
    }
    // A ring made twice at once, or after a shutdown began, goes again.
    if (spare != nullptr) sound.release(spare);
    if (!started) {
        SetLastFailure("player %d: the library is not started (KAPL_InitSDK)", index);
        return 0;
    }
    // The log callback is the application's: called with no lock held.
    if (dsound == nullptr) KAPL_LOG(KAPL_LOG_WARNING, index, "no sound device: silent");
    return 1;
}

void StopSoundRing(PlayerSlot& slot) {
    // Whatever stops the ring now stops it for a reason of its own.
    slot.ringStalled.set(0);
    if (platform::DeviceObject ring = slot.soundBuffer.acquire())
        platform::Services().sound->stop(ring);
}

void StopSoundForRequest(PlayerSlot& slot) {
    platform::MutexHolder hold(slot.control);
    StopSoundRing(slot);
}

void ReleaseSoundRing(PlayerSlot& slot) {
    if (platform::DeviceObject ring = slot.soundBuffer.get()) {
        platform::Services().sound->stop(ring);
        platform::Services().sound->release(ring);
        slot.soundBuffer.set(nullptr);
    }
    slot.ringStalled.set(0);
}

void ReleaseSoundDevice() {
    platform::MutexHolder device(g_soundDeviceMutex);
    if (platform::DeviceObject dsound = g_dsound.exchange(nullptr))
        platform::Services().sound->release(dsound);
}

void WriteAudioBlock(PlayerSlot& slot, const uint8_t* block, AudioSource source) {
    platform::DeviceObject ring = slot.soundBuffer.acquire();
    if (ring == nullptr) return;
    platform::SoundDevice& sound = *platform::Services().sound;
    const int index = static_cast<int>(&slot - g_players);
    // The ring watch, which never calls the application, left the entry to
    // the stream's next block. The log callback is called with no lock held.
    if (slot.ringStalled.get() != 0 && slot.ringStalled.exchange(0) != 0) {
        KAPL_LOG(KAPL_LOG_INFO, index,
                 "no stream packet for %u ms: sound stopped; it starts again after %d blocks",
                 static_cast<unsigned>(RING_LEAD_MS), static_cast<int>(AUDIO_PRIME_BLOCKS));
    }

    // Each ring has its own write position, moved by the thread that
    // decodes its player alone.
    const int32_t writePos = slot.ringWritePos.get();
    int32_t next = writePos + AUDIO_BLOCK_BYTES;
    if (next >= SOUND_RING_BYTES) next = 0;
    slot.ringWritePos.set(next);

    uint8_t* data = nullptr;
    uint32_t length = 0;
    platform::DeviceResult result =
        sound.lock(ring, static_cast<uint32_t>(writePos), AUDIO_BLOCK_BYTES, &data, &length);
    if (result == platform::BUFFER_LOST) {
        sound.restore(ring);
        result =
            sound.lock(ring, static_cast<uint32_t>(writePos), AUDIO_BLOCK_BYTES, &data, &length);
    }
    if (result == platform::DEVICE_OK && data != nullptr) {
        if (length > AUDIO_BLOCK_BYTES) length = AUDIO_BLOCK_BYTES;
        std::memcpy(data, block, length);
        sound.unlock(ring, data, length);
    }
    // At the wrap the play position is set back to the lead behind the new
    // write position 0.
    if (next == 0) sound.setPlayPosition(ring, SOUND_RING_BYTES - AUDIO_LEAD_BYTES);

    if (slot.soundPlaying.get() == 1) return;
    // The fourth block written while the ring is stopped starts it.
    const int32_t primed = slot.ringPrimeCount.get() + 1;
    slot.ringPrimeCount.set(primed >= AUDIO_PRIME_BLOCKS ? 0 : primed);
    if (primed < AUDIO_PRIME_BLOCKS) return;

    bool streamRingStarted = false;
    {
        platform::MutexHolder hold(slot.control);
        // Sound stopped by a request since this block was taken stays stopped:
        // the ring is held as if it had started just before the stop.
        if (RingMayStart(slot, source)) {
            const int32_t playPos = (next - AUDIO_LEAD_BYTES + SOUND_RING_BYTES) % SOUND_RING_BYTES;
            sound.setPlayPosition(ring, static_cast<uint32_t>(playPos));
            sound.playLooping(ring);
            streamRingStarted = source == AudioSource::kStream;
        }
        slot.soundPlaying.set(1);
    }
    // A stream's ring plays on only while its packets come; the watch's
    // mutex is taken holding no other.
    if (streamRingStarted && !WatchStreamRing()) {
        KAPL_LOG(KAPL_LOG_WARNING, index,
                 "no thread for the sound ring watch: a stalled stream's sound loops");
    }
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
