#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

#include "platform/sync.h"

namespace kapl::platform {

namespace {

static_assert(sizeof(pthread_mutex_t) <= 64 && alignof(pthread_mutex_t) <= 8);
static_assert(sizeof(pthread_cond_t) <= 64 && alignof(pthread_cond_t) <= 8);

pthread_mutex_t* MutexOf(unsigned char* storage) {
    return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}
pthread_cond_t* ConditionOf(unsigned char* storage) {
    return std::launder(reinterpret_cast<pthread_cond_t*>(storage));
}

ThreadId Self() {
    thread_local const ThreadId self = static_cast<ThreadId>(::syscall(SYS_gettid));
    return self;
}

#ifdef KAPL_LOCK_CHECKS
// The ranks this thread holds, as a bit set, and how many mutexes.
thread_local unsigned t_heldRanks = 0;
thread_local int t_heldCount = 0;

[[noreturn]] void LockFault(const char* message, const char* what) {
    std::fprintf(stderr, "KAPLSDK lock check: %s%s%s\n", message, what ? ": " : "",
                 what ? what : "");
    std::abort();
}
#endif

}  // namespace

Mutex::Mutex(LockRank rank) : rank_(rank) {
    new (storage_) pthread_mutex_t(PTHREAD_MUTEX_INITIALIZER);
}

// The library's mutexes and conditions live as long as the process (in its
// static storage) and hold no resource: nothing is destroyed, so that a
// thread finishing its last step as the process exits never meets a
// destroyed one.
Mutex::~Mutex() = default;

void Mutex::noteTaken() {
#ifdef KAPL_LOCK_CHECKS
    const unsigned bit = 1u << static_cast<int>(rank_);
    if (t_heldRanks >= bit) LockFault("a mutex taken out of rank order", nullptr);
    t_heldRanks |= bit;
    ++t_heldCount;
#endif
    holder_.store(Self(), std::memory_order_relaxed);
}

void Mutex::noteGiven() {
    holder_.store(0, std::memory_order_relaxed);
#ifdef KAPL_LOCK_CHECKS
    t_heldRanks &= ~(1u << static_cast<int>(rank_));
    --t_heldCount;
#endif
}

void Mutex::lock() {
#ifdef KAPL_LOCK_CHECKS
    if (heldHere()) LockFault("a mutex taken twice by one thread", nullptr);
#endif
    pthread_mutex_lock(MutexOf(storage_));
    noteTaken();
}

void Mutex::unlock() {
    noteGiven();
    pthread_mutex_unlock(MutexOf(storage_));
}

bool Mutex::heldHere() const {
    return holder_.load(std::memory_order_relaxed) == Self();
}

void Mutex::giveBackIfHeldHere() {
    if (heldHere()) unlock();
}

// Timed waits measure on the monotonic clock, which a change of the time of
// day does not move. Initialising a condition allocates nothing, so it may
// be made in static storage as the library loads.
Condition::Condition() {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(new (storage_) pthread_cond_t, &attributes);
    pthread_condattr_destroy(&attributes);
}

Condition::~Condition() = default;

void Condition::wait(Mutex& mutex) {
    mutex.noteGiven();
    pthread_cond_wait(ConditionOf(storage_), MutexOf(mutex.storage_));
    mutex.noteTaken();
}

bool Condition::waitFor(Mutex& mutex, uint32_t milliseconds) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    mutex.noteGiven();
    const int result =
        pthread_cond_timedwait(ConditionOf(storage_), MutexOf(mutex.storage_), &deadline);
    mutex.noteTaken();
    return result != ETIMEDOUT;
}

void Condition::notifyAll() {
    pthread_cond_broadcast(ConditionOf(storage_));
}

void CheckNoLockHeld([[maybe_unused]] const char* what) {
#ifdef KAPL_LOCK_CHECKS
    if (t_heldCount != 0) LockFault("the application called while a library mutex is held", what);
#endif
}

}  // namespace kapl::platform
