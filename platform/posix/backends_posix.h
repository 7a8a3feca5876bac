// The POSIX backends of the platform services, for the native library: real
// files, threads and clock, and faults taken as signals. Pictures, sound and
// notices come from SDL2 where there is a display and a sound device, from
// the null backends (platform/null) otherwise.
#pragma once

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

// CLOCK_MONOTONIC and nanosleep, both precise to well under a millisecond:
// precise waits need no hold.
class PosixClock final : public Clock {
  public:
    void sleep(uint32_t milliseconds) override;
    uint32_t tickCount() override;
    void holdPreciseWaits() override {}
    void releasePreciseWaits() override {}
};

// Signal handlers for SIGSEGV, SIGBUS, SIGFPE and SIGILL on an alternate
// stack, with a guard per thread.
class SignalFaultGuard final : public FaultGuard {
  public:
    bool run(Body body, void* context) override;
    void releaseHandlers() override;
};

}  // namespace kapl::platform
