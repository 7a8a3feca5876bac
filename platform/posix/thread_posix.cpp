#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/posix/backends_posix.h"

namespace kapl::platform {

namespace {

void* ThreadEntry(void* parameter) {
    const auto* start = static_cast<const ThreadService::Start*>(parameter);
    start->procedure(start->argument);
    return nullptr;
}

}  // namespace

bool PosixThreads::start(const Start* start) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int result =
        pthread_create(&thread, &attributes, &ThreadEntry, const_cast<Start*>(start));
    pthread_attr_destroy(&attributes);
    return result == 0;
}

ThreadId PosixThreads::currentThread() {
    // One system call per thread; a kernel thread id is never 0.
    thread_local const ThreadId self = static_cast<ThreadId>(::syscall(SYS_gettid));
    return self;
}

void PosixThreads::yield() {
    sched_yield();
}

void PosixClock::sleep(uint32_t milliseconds) {
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

uint32_t PosixClock::tickCount() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

}  // namespace kapl::platform
