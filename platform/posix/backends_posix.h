// The POSIX backends of the platform services, for the native library:
// real files, threads and clock; no display device; a sound device that
// keeps its rings in memory and moves their play positions with the clock.
#pragma once

#include <mutex>

#include "platform/platform.h"

namespace kapl::platform {

class PosixFiles final : public FileService {
  public:
    FileHandle open(const char* path, PathEncoding encoding, OpenError* error) override;
    uint32_t read(FileHandle file, void* destination, uint32_t bytes) override;
    void seek(FileHandle file, uint64_t offset) override;
    void close(FileHandle file) override;
};

class PosixThreads final : public ThreadService {
  public:
    bool start(const Start* start) override;
    ThreadId currentThread() override;
    void yield() override;
};

class PosixClock final : public Clock {
  public:
    void sleep(uint32_t milliseconds) override;
    uint32_t tickCount() override;
};

// There are no windows: notices are dropped.
class NullNotifier final : public Notifier {
  public:
    void post(Window, uint32_t, uintptr_t, intptr_t) override {}
};

// Signal handlers for SIGSEGV, SIGBUS, SIGFPE and SIGILL on an alternate
// stack, with a guard per thread.
class SignalFaultGuard final : public FaultGuard {
  public:
    bool run(Body body, void* context) override;
};

// No display device: making the DirectDraw object fails, so the library
// starts without video output.
class HeadlessDisplay final : public DisplayDevice {
  public:
    DeviceResult createDirectDraw(DeviceObject* ddraw) override;
    DeviceResult setCooperativeLevelNormal(DeviceObject) override { return kDeviceFailed; }
    DeviceResult createPrimarySurface(DeviceObject, DeviceObject* primary) override;
    DeviceResult createClipper(DeviceObject, DeviceObject* clipper) override;
    void attachClipper(DeviceObject, DeviceObject) override {}
    void setClipperWindow(DeviceObject, Window) override {}
    void prepareSurfaceDesc(SurfaceDescStorage* desc) override;
    DeviceResult createOffscreenSurface(DeviceObject, SurfaceFormat, int32_t, int32_t,
                                        DeviceObject* surface) override;
    DeviceResult lock(DeviceObject, SurfaceDescStorage*, LockedSurface*) override {
        return kDeviceFailed;
    }
    void unlock(DeviceObject) override {}
    DeviceResult blit(DeviceObject, const Rect&, DeviceObject, const Rect&) override {
        return kDeviceFailed;
    }
    void restore(DeviceObject) override {}
    void release(DeviceObject) override {}
};

// Sound rings in memory; a playing ring's position advances with the clock
// at 8000 bytes a second, so the write-ahead logic behaves as on a device.
class NullSound final : public SoundDevice {
  public:
    explicit NullSound(Clock& clock) : clock_(clock) {}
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
