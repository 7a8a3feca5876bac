// Backends without a device: usable everywhere, by the native library as
// its fallbacks and by tests and tools.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace kapl::platform {

// No window system: notices are dropped.
class NullNotifier final : public Notifier {
  public:
    void post(Window, uint32_t, uintptr_t, intptr_t) override {}
};

// No display device: making the device object fails, so the library starts
// without video output (KAPL_InitSDK returns 0). The native library's
// fallback.
class HeadlessDisplay final : public DisplayDevice {
  public:
    DeviceResult createDirectDraw(DeviceObject* ddraw) override;
    DeviceResult setCooperativeLevelNormal(DeviceObject) override { return DEVICE_FAILED; }
    DeviceResult createPrimarySurface(DeviceObject, DeviceObject* primary) override;
    DeviceResult createClipper(DeviceObject, DeviceObject* clipper) override;
    void attachClipper(DeviceObject, DeviceObject) override {}
    void setClipperWindow(DeviceObject, Window) override {}
    void prepareSurfaceDesc(SurfaceDescStorage* desc) override;
    DeviceResult createOffscreenSurface(DeviceObject, SurfaceFormat, int32_t, int32_t,
                                        DeviceObject* surface) override;
    DeviceResult lock(DeviceObject, SurfaceDescStorage*, LockedSurface*) override {
        return DEVICE_FAILED;
    }
    void unlock(DeviceObject) override {}
    DeviceResult blit(DeviceObject, const Rect&, DeviceObject, const Rect&) override {
        return DEVICE_FAILED;
    }
    void restore(DeviceObject) override {}
    void release(DeviceObject) override {}
};

// A display that keeps its surfaces in memory and shows nothing: every format
// and size up to 8192 x 8192 is taken, locks give the surface's rows, blits
// succeed. For tests, tools and fuzzers that want pictures drawn as on a real
// device. Calls may come from several threads (one per surface at a time, as
// the contract says).
class MemoryDisplay final : public DisplayDevice {
  public:
    DeviceResult createDirectDraw(DeviceObject* ddraw) override;
    DeviceResult setCooperativeLevelNormal(DeviceObject) override { return DEVICE_OK; }
    DeviceResult createPrimarySurface(DeviceObject, DeviceObject* primary) override;
    DeviceResult createClipper(DeviceObject, DeviceObject* clipper) override;
    void attachClipper(DeviceObject, DeviceObject) override {}
    void setClipperWindow(DeviceObject, Window) override {}
    void prepareSurfaceDesc(SurfaceDescStorage* desc) override;
    DeviceResult createOffscreenSurface(DeviceObject, SurfaceFormat format, int32_t width,
                                        int32_t height, DeviceObject* surface) override;
    DeviceResult lock(DeviceObject surface, SurfaceDescStorage*, LockedSurface* locked) override;
    void unlock(DeviceObject) override {}
    DeviceResult blit(DeviceObject, const Rect&, DeviceObject, const Rect&) override {
        return DEVICE_OK;
    }
    void restore(DeviceObject) override {}
    void release(DeviceObject object) override;
};

// Sound rings in memory; a playing ring's position advances with the clock
// at 8000 bytes a second, so the write-ahead logic behaves as on a device.
// Always there: the fallback when no sound device opens.
class MemorySound final : public SoundDevice {
  public:
    explicit MemorySound(Clock& clock) : clock_(clock) {}
    DeviceObject createDirectSound() override;
    void setCooperativeLevelPriority(DeviceObject, Window) override {}
    DeviceResult createRingBuffer(DeviceObject dsound, DeviceObject* buffer) override;
    DeviceResult lock(DeviceObject buffer, uint32_t offset, uint32_t bytes, uint8_t** data,
                      uint32_t* length) override;
    void unlock(DeviceObject, uint8_t*, uint32_t) override {}
    void restore(DeviceObject) override {}
    void setPlayPosition(DeviceObject buffer, uint32_t offset) override;
    void playLooping(DeviceObject buffer) override;
    void stop(DeviceObject buffer) override;
    void release(DeviceObject object) override;

    // Play position of a ring, bytes.
    uint32_t playPosition(DeviceObject buffer);

  private:
    Clock& clock_;
    std::mutex mutex_;
};

}  // namespace kapl::platform
