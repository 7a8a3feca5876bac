// Backends chosen from a table at each start of the library: the first one
// whose device object can be made, the last entry (a null backend) as the
// fallback.
#pragma once

#include <atomic>
#include <span>

#include "platform/platform.h"

namespace kapl::platform {

// The display of each start of the library: the first backend of a table
// whose device object can be made (SDL's when SDL video starts, there being
// a display to draw on), the last one (a null backend) otherwise. Chosen as
// the device object is made, kept until it is made again; every object of a
// start comes from, and goes back to, the backend chosen for it.
class ChosenDisplay final : public DisplayDevice {
  public:
    // The backends in order of preference; the last one is the fallback.
    explicit ChosenDisplay(std::span<DisplayDevice* const> table)
        : table_(table), active_(table.back()) {}

    DeviceResult createDirectDraw(DeviceObject* ddraw) override {
        for (DisplayDevice* backend : table_.first(table_.size() - 1)) {
            if (backend->createDirectDraw(ddraw) == DEVICE_OK && *ddraw != nullptr) {
                active_.store(backend, std::memory_order_release);
                return DEVICE_OK;
            }
        }
        active_.store(table_.back(), std::memory_order_release);
        return table_.back()->createDirectDraw(ddraw);
    }
    DeviceResult setCooperativeLevelNormal(DeviceObject ddraw) override {
        return active().setCooperativeLevelNormal(ddraw);
    }
    DeviceResult createPrimarySurface(DeviceObject ddraw, DeviceObject* primary) override {
        return active().createPrimarySurface(ddraw, primary);
    }
    DeviceResult createClipper(DeviceObject ddraw, DeviceObject* clipper) override {
        return active().createClipper(ddraw, clipper);
    }
    void attachClipper(DeviceObject primary, DeviceObject clipper) override {
        active().attachClipper(primary, clipper);
    }
    void setClipperWindow(DeviceObject clipper, Window window) override {
        active().setClipperWindow(clipper, window);
    }
    void prepareSurfaceDesc(SurfaceDescStorage* desc) override {
        active().prepareSurfaceDesc(desc);
    }
    DeviceResult createOffscreenSurface(DeviceObject ddraw, SurfaceFormat format, int32_t width,
                                        int32_t height, DeviceObject* surface) override {
        return active().createOffscreenSurface(ddraw, format, width, height, surface);
    }
    DeviceResult lock(DeviceObject surface, SurfaceDescStorage* desc,
                      LockedSurface* locked) override {
        return active().lock(surface, desc, locked);
    }
    void unlock(DeviceObject surface) override { active().unlock(surface); }
    DeviceResult blit(DeviceObject primary, const Rect& destination, DeviceObject surface,
                      const Rect& source) override {
        return active().blit(primary, destination, surface, source);
    }
    void restore(DeviceObject surface) override { active().restore(surface); }
    void release(DeviceObject object) override { active().release(object); }
    bool showsPlanes() override { return active().showsPlanes(); }

  private:
    DisplayDevice& active() { return *active_.load(std::memory_order_acquire); }

    const std::span<DisplayDevice* const> table_;
    std::atomic<DisplayDevice*> active_;
};

// The sound device, chosen the same way as the device object is made: the
// first backend of a table that makes one (SDL audio when a device of the
// ring's format opens), the last one (rings in memory) otherwise.
class ChosenSound final : public SoundDevice {
  public:
    // The backends in order of preference; the last one is the fallback.
    explicit ChosenSound(std::span<SoundDevice* const> table)
        : table_(table), active_(table.back()) {}

    DeviceObject createDirectSound() override {
        for (SoundDevice* backend : table_.first(table_.size() - 1)) {
            if (DeviceObject dsound = backend->createDirectSound()) {
                active_.store(backend, std::memory_order_release);
                return dsound;
            }
        }
        active_.store(table_.back(), std::memory_order_release);
        return table_.back()->createDirectSound();
    }
    void setCooperativeLevelPriority(DeviceObject dsound, Window window) override {
        active().setCooperativeLevelPriority(dsound, window);
    }
    DeviceResult createRingBuffer(DeviceObject dsound, DeviceObject* buffer) override {
        return active().createRingBuffer(dsound, buffer);
    }
    DeviceResult lock(DeviceObject buffer, uint32_t offset, uint32_t bytes, uint8_t** data,
                      uint32_t* length) override {
        return active().lock(buffer, offset, bytes, data, length);
    }
    void unlock(DeviceObject buffer, uint8_t* data, uint32_t length) override {
        active().unlock(buffer, data, length);
    }
    void restore(DeviceObject buffer) override { active().restore(buffer); }
    void setPlayPosition(DeviceObject buffer, uint32_t offset) override {
        active().setPlayPosition(buffer, offset);
    }
    void playLooping(DeviceObject buffer) override { active().playLooping(buffer); }
    void stop(DeviceObject buffer) override { active().stop(buffer); }
    void release(DeviceObject object) override { active().release(object); }

  private:
    SoundDevice& active() { return *active_.load(std::memory_order_acquire); }

    const std::span<SoundDevice* const> table_;
    std::atomic<SoundDevice*> active_;
};

}  // namespace kapl::platform
