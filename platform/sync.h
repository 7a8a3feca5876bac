// The library's two waiting primitives: a mutex and a condition variable
// (SRWLOCK and CONDITION_VARIABLE on Windows, pthread elsewhere).
//
// Rules that make them safe to use from any thread and any callback:
// - A mutex is held for a few stores and device calls that do not wait; the
//   only wait made while one is held is Condition::wait (or waitFor) on that
//   very mutex.
// - No application code runs while any library mutex is held.
// - Each mutex records its holder, so that a fault survived on a thread can
//   give back what that thread took inside the guarded code
//   (GiveBackAfterFault), and so that debug builds can check the order in
//   which mutexes are taken (each has a rank; a thread takes ranks upwards).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/thread.h"

namespace kapl::platform {

// Ranks: a thread holding a mutex of one rank takes only mutexes of a higher
// rank. Two mutexes of the same rank are never held at once.
enum class LockRank : int {
    kLibrary = 1,  // start and shutdown of the library
    kSlot = 2,     // one player's control state
    kBackend = 3,  // a backend's own bookkeeping (the display's clipper window),
                   // the sound device, the ring watch's life
    kLeaf = 4,     // a few stores, nothing called (a thread's failure reason)
};

class Mutex {
  public:
    explicit Mutex(LockRank rank);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();
    // True when the calling thread holds it.
    bool heldHere() const;
    // Unlocks it when the calling thread holds it; for the recovery after a
    // fault that abandoned code holding it.
    void giveBackIfHeldHere();

  private:
    friend class Condition;
    void noteTaken();
    void noteGiven();

    alignas(8) unsigned char storage_[64];
    LockRank rank_;
    std::atomic<ThreadId> holder_{0};  // written by the holder only
};

class Condition {
  public:
    Condition();
    ~Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    // Gives `mutex` (held by the caller) up, sleeps until woken, and takes it
    // back. May wake without a notify: callers wait in a loop on their
    // predicate.
    void wait(Mutex& mutex);
    template <typename Predicate>
    void waitUntil(Mutex& mutex, Predicate done) {
        while (!done()) wait(mutex);
    }
    // Like wait, but wakes at the latest after about `milliseconds` ms of
    // real time (a monotonic clock: a change of the time of day changes
    // nothing). False when the time ran out; the caller tests its predicate
    // either way. Windows measures the timeout in the system timer's steps,
    // so a wait may end up to one step (15.6 ms) late.
    bool waitFor(Mutex& mutex, uint32_t milliseconds);
    void notifyAll();

  private:
    alignas(8) unsigned char storage_[64];
};

class MutexHolder {
  public:
    explicit MutexHolder(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexHolder() { mutex_.unlock(); }
    MutexHolder(const MutexHolder&) = delete;
    MutexHolder& operator=(const MutexHolder&) = delete;

  private:
    Mutex& mutex_;
};

// Debug builds (KAPL_LOCK_CHECKS): aborts with a message when the calling
// thread holds a library mutex. Called before the library calls into the
// application. Does nothing in other builds.
void CheckNoLockHeld(const char* what);

}  // namespace kapl::platform
