// The Win32 backends of the platform services.
#pragma once

#include <cstdlib>
#include <new>
#include <utility>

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

// An object of the backends' own in memory of the C runtime's heap: the
// library's operator new would bring the C++ exception runtime into the DLL
// (see the top-level CMakeLists.txt). Null when there is no memory.
template <typename T, typename... Args>
T* MakeObject(Args&&... args) {
    void* memory = std::malloc(sizeof(T));
    return memory != nullptr ? new (memory) T(std::forward<Args>(args)...) : nullptr;
}
template <typename T>
void FreeObject(T* object) {
    object->~T();
    std::free(object);
}

// The display and sound backend tables of the Windows build: DirectDraw 7
// (or DirectSound), then no device.
extern const DisplayBackend WIN32_DISPLAYS[2];
extern const SoundBackend WIN32_SOUNDS[2];

// Opens DirectDraw 7 on the default display in windowed mode, with its
// primary surface and the one clipper of the process; null when DirectDraw
// has no device here.
DisplayDevice* OpenDirectDraw(void* context);
// Opens DirectSound on the default device; null when there is none.
SoundDevice* OpenDirectSound(void* context);

}  // namespace kapl::platform
