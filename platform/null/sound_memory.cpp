/*
 * Simulates a playing sound ring without a thread or timer: the position is worked out from the
 * clock only when a call needs it. Advance() brings a ring up to the present tick, and
 * setPlayPosition(), playLooping(), stop() and playPosition() go through it under the mutex before
 * they change or report anything. lock() takes no mutex, as it reads only the tag and hands out an
 * address inside the ring.
 */
#include <cstdint>
#include <new>

#include "platform/null/backends_null.h"

namespace kapl::platform {

namespace {

constexpr uint32_t RING_BYTES = 32000;
constexpr uint32_t BYTES_PER_SECOND = 8000;

// Objects are told apart by a tag at their start.
enum class Kind : uint32_t { kDirectSound, kRing };

struct NullObject {
    Kind kind;
};

struct NullRing : NullObject {
    NullRing() : NullObject{Kind::kRing} {}
    uint8_t bytes[RING_BYTES] = {};
    bool playing = false;
    uint32_t position = 0;  // play position, bytes, when `since` was taken
    uint32_t since = 0;     // tick at which `position` was valid
};

// Gives null for a null handle and for the sound object itself, so callers need only one check.
NullRing* AsRing(DeviceObject object) {
    auto* o = static_cast<NullObject*>(object);
    return (o != nullptr && o->kind == Kind::kRing) ? static_cast<NullRing*>(o) : nullptr;
}

uint32_t Advance(NullRing& ring, uint32_t now) {
    if (ring.playing) {
        // The unsigned difference stays right when the tick count wraps past zero. At 8 bytes a
        // millisecond, 250 ms from position 31000 moves 2000 bytes, and the modulo brings 33000
        // round to 1000.
        const uint64_t moved = uint64_t{now - ring.since} * BYTES_PER_SECOND / 1000u;
        ring.position = static_cast<uint32_t>((ring.position + moved) % RING_BYTES);
    }
    // Moved on even while stopped, so that silent time is not counted once playing starts.
    ring.since = now;
    return ring.position;
}

}  // namespace

DeviceObject MemorySound::createDirectSound() {
    return new (std::nothrow) NullObject{Kind::kDirectSound};
}

DeviceResult MemorySound::createRingBuffer(DeviceObject dsound, DeviceObject* buffer) {
    *buffer = nullptr;
    if (dsound == nullptr) return DEVICE_FAILED;
    NullRing* ring = new (std::nothrow) NullRing();
    if (ring == nullptr) return DEVICE_FAILED;
    *buffer = ring;
    return DEVICE_OK;
}

DeviceResult MemorySound::lock(DeviceObject buffer, uint32_t offset, uint32_t bytes, uint8_t** data,
                               uint32_t* length) {
    NullRing* ring = AsRing(buffer);
    *data = nullptr;
    *length = 0;
    // The piece ends at the ring's end and never wraps: offset 31000 with 2000 bytes asked gives
    // 1000.
    if (ring == nullptr || offset >= RING_BYTES) return DEVICE_FAILED;
    *data = ring->bytes + offset;
    *length = bytes < RING_BYTES - offset ? bytes : RING_BYTES - offset;
    return DEVICE_OK;
}

void MemorySound::setPlayPosition(DeviceObject buffer, uint32_t offset) {
    std::lock_guard lock(mutex_);
    if (NullRing* ring = AsRing(buffer)) {
        Advance(*ring, clock_.tickCount());
        ring->position = offset % RING_BYTES;
    }
}

void MemorySound::playLooping(DeviceObject buffer) {
    std::lock_guard lock(mutex_);
    if (NullRing* ring = AsRing(buffer)) {
        Advance(*ring, clock_.tickCount());
        ring->playing = true;
    }
}

void MemorySound::stop(DeviceObject buffer) {
    std::lock_guard lock(mutex_);
    if (NullRing* ring = AsRing(buffer)) {
        // Must come before the flag is cleared, or the time played since the last call would be
        // lost.
        Advance(*ring, clock_.tickCount());
        ring->playing = false;
    }
}

uint32_t MemorySound::playPosition(DeviceObject buffer) {
    std::lock_guard lock(mutex_);
    NullRing* ring = AsRing(buffer);
    return ring ? Advance(*ring, clock_.tickCount()) : 0;
}

void MemorySound::release(DeviceObject object) {
    // NullObject has no virtual destructor, so a ring has to be deleted as a NullRing.
    if (NullRing* ring = AsRing(object)) {
        delete ring;
        return;
    }
    delete static_cast<NullObject*>(object);
}

}  // namespace kapl::platform
