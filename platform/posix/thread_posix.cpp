/*
 * Runs a caller's procedure on a detached POSIX thread, and gives the calling thread its cached
 * kernel id or lets it yield.
 */
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix/backends_posix.h"

namespace kapl::platform {

namespace {

void* ThreadEntry(void* parameter) {
    const auto* start = static_cast<const ThreadService::Start*>(parameter);
    start->procedure(start->argument);
    return nullptr;
}

}  // namespace

// The new thread reads *start itself, perhaps after this returns, so it must stay valid until
// then.
bool PosixThreads::start(const Start* start) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    // The handle is dropped on return, so no join can free the thread's resources; detached, they
    // go when it ends.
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

}  // namespace kapl::platform
