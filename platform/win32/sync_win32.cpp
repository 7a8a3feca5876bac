#include <windows.h>

#include <new>

#include "platform/sync.h"

namespace kapl::platform {

namespace {

static_assert(sizeof(SRWLOCK) <= 64 && sizeof(CONDITION_VARIABLE) <= 64);

SRWLOCK* LockOf(unsigned char* storage) {
    return std::launder(reinterpret_cast<SRWLOCK*>(storage));
}
CONDITION_VARIABLE* ConditionOf(unsigned char* storage) {
    return std::launder(reinterpret_cast<CONDITION_VARIABLE*>(storage));
}

}  // namespace

// SRW locks and condition variables need no destruction and no allocation.
Mutex::Mutex(LockRank rank) : rank_(rank) {
    InitializeSRWLock(new (storage_) SRWLOCK);
}

Mutex::~Mutex() = default;

void Mutex::noteTaken() {
    holder_.store(GetCurrentThreadId(), std::memory_order_relaxed);
}

void Mutex::noteGiven() {
    holder_.store(0, std::memory_order_relaxed);
}

void Mutex::lock() {
    AcquireSRWLockExclusive(LockOf(storage_));
    noteTaken();
}

void Mutex::unlock() {
    noteGiven();
    ReleaseSRWLockExclusive(LockOf(storage_));
}

bool Mutex::heldHere() const {
    return holder_.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

void Mutex::giveBackIfHeldHere() {
    if (heldHere()) unlock();
}

Condition::Condition() {
    InitializeConditionVariable(new (storage_) CONDITION_VARIABLE);
}

Condition::~Condition() = default;

void Condition::wait(Mutex& mutex) {
    mutex.noteGiven();
    SleepConditionVariableSRW(ConditionOf(storage_), LockOf(mutex.storage_), INFINITE, 0);
    mutex.noteTaken();
}

bool Condition::waitFor(Mutex& mutex, uint32_t milliseconds) {
    // INFINITE is the one timeout that never runs out.
    const DWORD timeout = milliseconds == INFINITE ? INFINITE - 1 : milliseconds;
    mutex.noteGiven();
    const BOOL woken =
        SleepConditionVariableSRW(ConditionOf(storage_), LockOf(mutex.storage_), timeout, 0);
    mutex.noteTaken();
    return woken != 0 || GetLastError() != ERROR_TIMEOUT;
}

void Condition::notifyAll() {
    WakeAllConditionVariable(ConditionOf(storage_));
}

void CheckNoLockHeld(const char*) {}

}  // namespace kapl::platform
