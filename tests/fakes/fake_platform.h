// Test doubles for the platform services and the decoder library.
//
// Fakes record the calls they receive and fail on demand; the virtual clock
// moves forward by exactly what is slept, so pacing is exact and takes no
// wall time. FakePlatform bundles one of each and hands them to the library
// through the testing seam.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "decoder/decoder_library.h"
#include "platform/platform.h"
#include "platform/posix/backends_posix.h"

namespace kapl::testing {

// Raises an access violation by writing to an address in the unmapped first
// page (not null itself, which the undefined-behaviour sanitizer would stop
// at before the fault is raised).
[[gnu::noinline]] inline void RaiseAccessViolation() {
    volatile uintptr_t address = 64;
    *reinterpret_cast<volatile int*>(address) = 1;
}

// Time that moves only when a thread sleeps. Each sleep also yields the real
// processor for a moment, so that a thread polling in a loop lets the others
// run.
class VirtualClock final : public platform::Clock {
  public:
    struct Sleep {
        platform::ThreadId thread;
        uint32_t milliseconds;
        uint32_t at;  // virtual time when the sleep began
    };

    void sleep(uint32_t milliseconds) override;
    // A sleep with the mutex given back meanwhile: recorded as a sleep.
    void waitFor(platform::Condition&, platform::Mutex& mutex, uint32_t milliseconds) override {
        mutex.unlock();
        sleep(milliseconds);
        mutex.lock();
    }
    uint32_t tickCount() override { return now_.load(); }
    void holdPreciseWaits() override { ++preciseHolds_; }
    void releasePreciseWaits() override { ++preciseReleases_; }

    // Holds of precise waits so far, and those not given back yet.
    int preciseWaitHolds() const { return preciseHolds_.load(); }
    int preciseWaitsHeld() const { return preciseHolds_.load() - preciseReleases_.load(); }

    void set(uint32_t now) { now_.store(now); }
    // Runs `action` once, on the thread that next sleeps for `milliseconds`,
    // while that thread is inside its sleep.
    void runInNextSleepOf(uint32_t milliseconds, std::function<void()> action);
    std::vector<Sleep> sleeps() const;
    std::vector<uint32_t> sleepsOf(platform::ThreadId thread) const;
    void clearSleeps();

  private:
    std::atomic<uint32_t> now_{1000};
    std::atomic<int> preciseHolds_{0}, preciseReleases_{0};
    mutable std::mutex mutex_;
    std::vector<Sleep> sleeps_;
    uint32_t actionSleep_ = 0;
    std::function<void()> action_;
};

// Real detached threads; can refuse to start one, or hold a new one back.
class FakeThreads final : public platform::ThreadService {
  public:
    bool start(const Start* start) override;
    platform::ThreadId currentThread() override;
    void yield() override;

    std::atomic<bool> refuseStart{false};
    std::atomic<int> started{0};
    // Runs on each new thread before its procedure (set while no thread starts).
    std::function<void()> beforeRun;
};

// Real files, with every open and close counted, opens and reads that can be
// made to fail, and the encoding of the last path opened. Handles are never
// reused (each open gets a new one, mapped to the real descriptor), so a
// close of a handle that is not open, and a read or seek of one, are told and
// counted (a double close, a use after close); the real descriptor is not
// touched then.
class CountingFiles final : public platform::FileService {
  public:
    platform::FileHandle open(const char* path, platform::PathEncoding encoding,
                              platform::OpenError* error) override;
    uint32_t read(platform::FileHandle file, void* destination, uint32_t bytes) override;
    void seek(platform::FileHandle file, uint64_t offset) override;
    void close(platform::FileHandle file) override;

    int openHandles() const { return opens.load() - closes.load(); }

    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<bool> failReads{false};
    // Not kNone: every open fails with this reason (and system code 0).
    std::atomic<platform::OpenFailure> refuseOpens{platform::OpenFailure::kNone};
    std::atomic<platform::PathEncoding> lastEncoding{platform::PathEncoding::kNarrow};
    std::atomic<uint64_t> lastSeek{0};
    std::atomic<int> reads{0};
    std::atomic<int> badCloses{0};
    // Called after each close, on the closing thread.
    std::function<void()> onClose;
    std::atomic<int> badUses{0};

  private:
    platform::FileHandle realFile(platform::FileHandle handle);

    platform::PosixFiles files_;
    mutable std::mutex mutex_;
    std::map<platform::FileHandle, platform::FileHandle> openFiles_;
    platform::FileHandle nextHandle_ = 1000;
};

struct Notice {
    platform::Window window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

class RecordingNotifier final : public platform::Notifier {
  public:
    void post(platform::Window window, uint32_t message, uintptr_t wParam,
              intptr_t lParam) override;

    std::vector<Notice> notices() const;
    // Waits (real time, up to `timeout`) until `count` notices have come.
    bool waitForCount(size_t count,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Notice> notices_;
};

// A display backend and its device in one, keeping surfaces in memory and
// logging every call: "open", "createSurface YUY2 32x16", "lock surface#1",
// "show surface#1 (0,0,28,14) 0xa1 (10,20,362,308)", "close device#1". Like
// DirectDraw it has one window target for the process (a clipper), moved
// through platform::SharedWindowTarget, logged as "moveTarget 0xa1".
class FakeDisplay final : public platform::DisplayDevice {
  public:
    FakeDisplay();
    ~FakeDisplay();

    // The backend's open: this device, or null when failOpen is set.
    static platform::DisplayDevice* Open(void* self);

    platform::DisplaySurface* createSurface(platform::SurfaceFormat format, int32_t width,
                                            int32_t height) override;
    platform::DeviceResult show(platform::DisplaySurface& surface, const platform::Rect& source,
                                platform::Window window,
                                const platform::Rect& destination) override;
    void useWindow(platform::Window window) override;
    void restoreScreen() override;
    bool showsPlanes() const override { return planar; }
    void giveBackAfterFault() override { target_.giveBackAfterFault(); }
    void close() override;

    std::vector<std::string> calls() const;
    void clearCalls();
    std::string nameOf(const platform::DisplaySurface* surface) const;
    // The device while open, and each surface not yet released.
    int liveObjects() const;

    // Failures on demand.
    std::atomic<bool> failOpen{false};
    std::atomic<bool> noWindowTarget{false};  // the device opens without one (no clipper)
    std::atomic<bool> refuseYuy2{false};
    std::atomic<bool> refuseRgb32{false};
    std::atomic<bool> planar{false};  // shows planar surfaces (IYUV)
    std::atomic<bool> refuseIyuv{false};
    std::atomic<int> lostLocks{0};       // this many locks report a lost surface
    std::atomic<bool> busyLocks{false};  // locks report a surface still drawing
    std::atomic<platform::DeviceResult> showResult{platform::DEVICE_OK};
    std::atomic<bool> faultInShow{false};  // a show raises an access violation
    std::atomic<platform::MemoryKind> memoryKind{platform::MemoryKind::kSystem};

    // Each show: the surface shown and the window the target was at.
    struct Shown {
        std::string surface;
        platform::Window targetWindow;
    };
    std::vector<Shown> shows() const;

    // A surface's memory (rows of `pitch` bytes) and format; a planar
    // one's U and V planes follow its Y plane, with rows of `chromaPitch`
    // bytes.
    struct SurfaceView {
        platform::SurfaceFormat format{};
        int32_t width = 0, height = 0, pitch = 0, chromaPitch = 0;
        std::vector<uint8_t> memory;
    };
    SurfaceView surface(const platform::DisplaySurface* surface) const;

  private:
    class Surface;
    friend class Surface;
    void log(const std::string& call);
    void moveTarget(platform::Window window);

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::map<const platform::DisplaySurface*, std::unique_ptr<Surface>> surfaces_;
    int surfaceCount_ = 0;
    int deviceCount_ = 0;
    bool open_ = false;
    bool hasTarget_ = true;
    platform::Window targetWindow_ = nullptr;
    std::vector<Shown> shows_;
    platform::SharedWindowTarget target_;
};

// A sound backend and its device in one, logging every call: "open",
// "createRing 0x51", "write ring#1 640 320", "setPlayPosition ring#1 960",
// "play ring#1", "stop ring#1", "release ring#1", "close".
class FakeSound final : public platform::SoundDevice {
  public:
    FakeSound();
    ~FakeSound();

    // The backend's open: this device, or null when failOpen is set.
    static platform::SoundDevice* Open(void* self);

    platform::SoundRing* createRing(platform::Window window) override;
    void close() override;

    std::vector<std::string> calls() const;
    void clearCalls();
    std::vector<uint8_t> ringBytes(const platform::SoundRing* ring) const;
    // The device while open, and each ring not yet released.
    int liveObjects() const;

    std::atomic<bool> failOpen{false};
    std::atomic<bool> failRing{false};
    std::atomic<int> lostWrites{0};       // this many writes report a lost ring
    std::atomic<bool> failWrites{false};  // writes fail outright
    // Called after every write, on the thread that wrote.
    std::function<void()> onWrite;

  private:
    class Ring;
    friend class Ring;
    void log(const std::string& call);

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::map<const platform::SoundRing*, std::unique_ptr<Ring>> rings_;
    int ringCount_ = 0;
    bool open_ = false;
};

// A decoder library for tests. A payload's first byte tells what to do:
//   FAIL_BYTE  the decode fails (nonzero result, no picture);
//   FAULT_BYTE the decode raises an access violation;
//   BAD_PLANES_BYTE the decode succeeds with plane pointers into the unmapped
//              first page, so that whatever reads the picture faults;
//   anything else: a picture whose every sample is that byte.
// Every call is recorded. Only one FakeDecoder is active at a time.
class FakeDecoder {
  public:
    static constexpr uint8_t FAIL_BYTE = 0xFF;
    static constexpr uint8_t FAULT_BYTE = 0xFE;
    static constexpr uint8_t BAD_PLANES_BYTE = 0xFD;

    struct Decode {
        uint32_t frameType;
        uint32_t inputLength;
        uint8_t firstByte;
        uint32_t tick;  // clock time of the call
        platform::ThreadId thread;
    };

    explicit FakeDecoder(platform::Clock* clock = nullptr,
                         platform::ThreadService* threads = nullptr);
    ~FakeDecoder();

    const DecoderLibrary& library() const;

    std::vector<Decode> decodes() const;
    int opens() const { return opens_.load(); }
    int closes() const { return closes_.load(); }
    int liveContexts() const { return opens_.load() - closes_.load(); }
    int inits() const { return inits_.load(); }
    int releases() const { return releases_.load(); }
    // Width and height of the last open.
    std::pair<int32_t, int32_t> lastOpenSize() const;

    std::atomic<bool> refuseOpen{false};
    std::atomic<int32_t> releaseResult{1};
    std::atomic<uint32_t> inputCapacity{1048564};
    // Called inside every decode, on the decoding thread, before it returns.
    std::function<void(const Decode&)> onDecode;
    // Called inside every open, on the opening thread, before it returns.
    std::function<void()> onOpen;

  private:
    struct Context;
    static int InitSdk();
    static int ReleaseSdk();
    static DecoderContext* Open(DecoderOpenParams* params);
    static int DecodeOneFrame(DecoderContext* context);
    static int Close(DecoderContext* context);

    platform::Clock* clock_;
    platform::ThreadService* threads_;
    mutable std::mutex mutex_;
    std::vector<Decode> decodes_;
    std::atomic<int> opens_{0}, closes_{0}, inits_{0}, releases_{0};
    int32_t lastWidth_ = 0, lastHeight_ = 0;
};

// One of each, installed for the next KAPL_InitSDK.
struct FakePlatform {
    VirtualClock clock;
    FakeThreads threads;
    CountingFiles files;
    RecordingNotifier notifier;
    platform::SignalFaultGuard faultGuard;
    FakeDisplay display;
    FakeSound sound;
    FakeDecoder decoder{&clock, &threads};

    // The backend tables: the fake, then no device.
    const platform::DisplayBackend displays[2] = {{"fake", &FakeDisplay::Open, &display},
                                                  platform::NO_DISPLAY};
    const platform::SoundBackend sounds[2] = {{"fake", &FakeSound::Open, &sound},
                                              platform::NO_SOUND};

    platform::Platform services() const;
    // This decoder, or KADCLIB itself.
    const DecoderLibrary* decoderLibrary(bool realDecoder = false) const;
};

}  // namespace kapl::testing
