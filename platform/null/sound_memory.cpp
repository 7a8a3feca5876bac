/*
 * Imitates a looping sound ring without a thread or timer: the position is worked out from the
 * clock whenever it is asked for or the playing state changes. MemorySound hands its clock on to
 * the rings by reference, so the clock must outlive them all.
 */
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/null/backends_null.h"

namespace kapl::platform {

namespace {

constexpr uint32_t RING_BYTES = 32000;
constexpr uint32_t BYTES_PER_SECOND = 8000;

class MemoryRing final : public SoundRing {
  public:
    explicit MemoryRing(Clock& clock) : clock_(clock) {}

    DeviceResult write(uint32_t offset, const uint8_t* data, uint32_t bytes) override {
        if (offset >= RING_BYTES) return DEVICE_FAILED;
        // The copy stops at the ring's end and does not wrap: 2000 bytes at offset 31000 store
        // 1000, and the rest needs a write at offset 0.
        std::memcpy(bytes_ + offset, data,
                    bytes < RING_BYTES - offset ? bytes : RING_BYTES - offset);
        return DEVICE_OK;
    }
    void restore() override {}
    void setPlayPosition(uint32_t offset) override {
        std::lock_guard lock(mutex_);
        // Moves since_ to now first, or time already played would be added to the new position.
        advance();
        position_ = offset % RING_BYTES;
    }
    uint32_t playPosition() override {
        std::lock_guard lock(mutex_);
        return advance();
    }
    void playLooping() override {
        std::lock_guard lock(mutex_);
        // Still not playing here, so the silent time is skipped, not counted.
        advance();
        playing_ = true;
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        advance();
        playing_ = false;
    }
    void release() override { delete this; }

  private:
    // Under mutex_.
    uint32_t advance() {
        const uint32_t now = clock_.tickCount();
        if (playing_) {
            // The unsigned difference survives a wrap of the tick count, and 64 bits hold the
            // product. From position 31000, 250 ms add 2000 bytes and wrap to 1000.
            const uint64_t moved = uint64_t{now - since_} * BYTES_PER_SECOND / 1000u;
            position_ = static_cast<uint32_t>((position_ + moved) % RING_BYTES);
        }
        since_ = now;
        return position_;
    }

    Clock& clock_;
    uint8_t bytes_[RING_BYTES] = {};
    std::mutex mutex_;
    bool playing_ = false;
    uint32_t position_ = 0;  // play position, bytes, when `since_` was taken
    uint32_t since_ = 0;     // tick at which `position_` was valid
};

class MemorySound final : public SoundDevice {
  public:
    explicit MemorySound(Clock& clock) : clock_(clock) {}
    SoundRing* createRing(Window) override { return new (std::nothrow) MemoryRing(clock_); }
    void close() override { delete this; }

  private:
    Clock& clock_;
};

}  // namespace

SoundDevice* OpenMemorySound(void* clock) {
    return new (std::nothrow) MemorySound(*static_cast<Clock*>(clock));
}

}  // namespace kapl::platform
