// The Win32 backends of the platform services.
#pragma once

#include "platform/platform.h"

namespace kapl::platform {

// Holds no state: a FileHandle is the Win32 HANDLE itself cast to an integer, so whoever called
// open() owns it and must pass it to close().
class Win32Files final : public FileService {
  public:
    FileHandle open(const char* path, PathEncoding encoding, OpenError* error) override;
    uint32_t read(FileHandle file, void* destination, uint32_t bytes) override;
    void seek(FileHandle file, uint64_t offset) override;
    void close(FileHandle file) override;
};

// Has no data members, so a started thread is not tracked here; the Start record has to outlive
// the call, not this object.
class Win32Threads final : public ThreadService {
  public:
    bool start(const Start* start) override;
    ThreadId currentThread() override;
    void yield() override;
};

// Milliseconds come from the performance counter. At 10,000,000 counts a second, a count of
// 25,000,000 splits into 2 whole seconds and 5,000,000 counts over, giving 2000 + 500 = 2500.
class Win32Clock final : public Clock {
  public:
    Win32Clock();
    void sleep(uint32_t milliseconds) override;
    uint32_t tickCount() override;
    // Raises the timer resolution with timeBeginPeriod, which Windows counts per call, so each
    // hold needs one releasePreciseWaits() with the same period.
    void holdPreciseWaits() override;
    void releasePreciseWaits() override;

  private:
    // Set by the constructor and only read afterwards, so tickCount() can run on several threads
    // without a lock.
    uint64_t frequency_;  // of the performance counter, counts per second; 0: none
};

class Win32Notifier final : public Notifier {
  public:
    void post(Window window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
};

// Structured exception handling around the guarded body.
class SehFaultGuard final : public FaultGuard {
  public:
    bool run(Body body, void* context) override;
};

// Callers keep the interface pointers and pass them back in; nothing is remembered between calls.
// A surface description must go through prepareSurfaceDesc() before lock() uses it.
class DirectDrawDisplay final : public DisplayDevice {
  public:
    DeviceResult createDirectDraw(DeviceObject* ddraw) override;
    DeviceResult setCooperativeLevelNormal(DeviceObject ddraw) override;
    DeviceResult createPrimarySurface(DeviceObject ddraw, DeviceObject* primary) override;
    DeviceResult createClipper(DeviceObject ddraw, DeviceObject* clipper) override;
    void attachClipper(DeviceObject primary, DeviceObject clipper) override;
    void setClipperWindow(DeviceObject clipper, Window window) override;
    void prepareSurfaceDesc(SurfaceDescStorage* desc) override;
    DeviceResult createOffscreenSurface(DeviceObject ddraw, SurfaceFormat format, int32_t width,
                                        int32_t height, DeviceObject* surface) override;
    DeviceResult lock(DeviceObject surface, SurfaceDescStorage* desc,
                      LockedSurface* locked) override;
    void unlock(DeviceObject surface) override;
    DeviceResult blit(DeviceObject primary, const Rect& destination, DeviceObject surface,
                      const Rect& source) override;
    void restore(DeviceObject surface) override;
    void release(DeviceObject object) override;
};

// Has no data members, so threads working on the rings of different players share nothing through
// this object.
class DirectSoundDevice final : public SoundDevice {
  public:
    DeviceObject createDirectSound() override;
    void setCooperativeLevelPriority(DeviceObject dsound, Window window) override;
    DeviceResult createRingBuffer(DeviceObject dsound, DeviceObject* buffer) override;
    DeviceResult lock(DeviceObject buffer, uint32_t offset, uint32_t bytes, uint8_t** data,
                      uint32_t* length) override;
    void unlock(DeviceObject buffer, uint8_t* data, uint32_t length) override;
    void restore(DeviceObject buffer) override;
    void setPlayPosition(DeviceObject buffer, uint32_t offset) override;
    void playLooping(DeviceObject buffer) override;
    void stop(DeviceObject buffer) override;
    void release(DeviceObject object) override;
};

}  // namespace kapl::platform
