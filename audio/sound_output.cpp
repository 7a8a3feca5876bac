#include "audio/sound_output.h"
#include "report/last_error.h"
#include "report/log.h"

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

// The sound device of this start, opened on first use. The caller holds
// g_soundDeviceMutex.
platform::SoundDevice* OpenedSoundDevice() {
    if (platform::SoundDevice* device = g_sound.get()) return device;
    platform::SoundDevice* opened = platform::OpenSound(platform::Services().sounds);
    g_sound.publish(opened);
    return opened;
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
    platform::SoundDevice* device = nullptr;
    platform::SoundRing* ring = nullptr;
    {
        platform::MutexHolder hold(g_soundDeviceMutex);
        if (!LibraryStarted()) {
            SetLastFailure("player %d: the library is not started (KAPL_InitSDK)", index);
            return 0;
        }
        device = OpenedSoundDevice();
        if (device != nullptr && slot.soundBuffer.acquire() == nullptr) {
            ring = device->createRing(window);
            if (ring == nullptr) {
                SetLastFailure("player %d: the sound device cannot make a sound buffer", index);
                return 0;
            }
        }
    }
    platform::SoundRing* spare = ring;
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
    if (spare != nullptr) spare->release();
    if (!started) {
        SetLastFailure("player %d: the library is not started (KAPL_InitSDK)", index);
        return 0;
    }
    // The log callback is the application's: called with no lock held.
    if (device == nullptr) KAPL_LOG(KAPL_LOG_WARNING, index, "no sound device: silent");
    return 1;
}

void StopSoundRing(PlayerSlot& slot) {
    // Whatever stops the ring now stops it for a reason of its own.
    slot.ringStalled.set(0);
    if (platform::SoundRing* ring = slot.soundBuffer.acquire()) ring->stop();
}

void StopSoundForRequest(PlayerSlot& slot) {
    platform::MutexHolder hold(slot.control);
    StopSoundRing(slot);
}

void ReleaseSoundRing(PlayerSlot& slot) {
    if (platform::SoundRing* ring = slot.soundBuffer.get()) {
        ring->stop();
        ring->release();
        slot.soundBuffer.set(nullptr);
    }
    slot.ringStalled.set(0);
}

void ReleaseSoundDevice() {
    platform::MutexHolder device(g_soundDeviceMutex);
    if (platform::SoundDevice* device = g_sound.exchange(nullptr)) device->close();
}

void WriteAudioBlock(PlayerSlot& slot, const uint8_t* block, AudioSource source) {
    platform::SoundRing* const ring = slot.soundBuffer.acquire();
    if (ring == nullptr) return;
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

    if (ring->write(static_cast<uint32_t>(writePos), block, AUDIO_BLOCK_BYTES) ==
        platform::BUFFER_LOST) {
        ring->restore();
        ring->write(static_cast<uint32_t>(writePos), block, AUDIO_BLOCK_BYTES);
    }
    // At the wrap the play position is set back to the lead behind the new
    // write position 0.
    if (next == 0) ring->setPlayPosition(SOUND_RING_BYTES - AUDIO_LEAD_BYTES);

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
            ring->setPlayPosition(static_cast<uint32_t>(playPos));
            ring->playLooping();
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
