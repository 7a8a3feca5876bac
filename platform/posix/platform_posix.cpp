#include <atomic>

#include "platform/posix/backends_posix.h"
#include "platform/sdl/backends_sdl.h"

namespace kapl::platform {

namespace {

// The display of each start of the library: SDL's when SDL video starts
// (there is a display to draw on), the headless one otherwise. Chosen as the
// DirectDraw object is made, kept until it is made again; every object of a
// start comes from, and goes back to, the backend chosen for it.
class ChosenDisplay final : public DisplayDevice {
  public:
    ChosenDisplay(DisplayDevice& preferred, DisplayDevice& fallback)
        : preferred_(preferred), fallback_(fallback), active_(&fallback) {}

    DeviceResult createDirectDraw(DeviceObject* ddraw) override {
        if (preferred_.createDirectDraw(ddraw) == kDeviceOk && *ddraw != nullptr) {
            active_.store(&preferred_, std::memory_order_release);
            return kDeviceOk;
        }
        active_.store(&fallback_, std::memory_order_release);
        return fallback_.createDirectDraw(ddraw);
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

  private:
    DisplayDevice& active() { return *active_.load(std::memory_order_acquire); }

    DisplayDevice& preferred_;
    DisplayDevice& fallback_;
    std::atomic<DisplayDevice*> active_;
};

// The sound device, chosen the same way as the DirectSound object is made:
// SDL audio when a device of the ring's format opens, the rings in memory
// otherwise.
class ChosenSound final : public SoundDevice {
  public:
    ChosenSound(SoundDevice& preferred, SoundDevice& fallback)
        : preferred_(preferred), fallback_(fallback), active_(&fallback) {}

    DeviceObject createDirectSound() override {
        if (DeviceObject dsound = preferred_.createDirectSound()) {
            active_.store(&preferred_, std::memory_order_release);
            return dsound;
        }
        active_.store(&fallback_, std::memory_order_release);
        return fallback_.createDirectSound();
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

    SoundDevice& preferred_;
    SoundDevice& fallback_;
    std::atomic<SoundDevice*> active_;
};

}  // namespace

const Platform& DefaultPlatform() {
    static PosixFiles files;
    static PosixThreads threads;
    static PosixClock clock;
    // Notices are dropped by SDL's notifier while SDL's events do not run.
    static SdlNotifier notifier;
    static SignalFaultGuard faultGuard;
    static HeadlessDisplay headless;
    // SDL's event watch refers to it until the process ends: never destroyed.
    static SdlDisplay* const sdlDisplay = new SdlDisplay();
    static ChosenDisplay display(*sdlDisplay, headless);
    static NullSound memorySound(clock);
    static SdlSound sdlSound;
    static ChosenSound sound(sdlSound, memorySound);
    static const Platform platform{&files,      &threads, &clock, &notifier,
                                   &faultGuard, &display, &sound};
    return platform;
}

}  // namespace kapl::platform
