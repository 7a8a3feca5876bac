// Words shared between an application thread and a decoding thread.
//
// Every field that more than one thread touches is one aligned word held in an
// atomic: `get`/`set` are relaxed accesses (every test reads afresh and sees
// the latest store), `acquire` and `publish` are the acquire/release pair used
// where one field publishes others (a seek request publishes its target, a
// snapshot request its buffer and size, a surface its format and size, the end
// of a playback thread everything the thread did with the slot).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"
#include "platform/types.h"

namespace kapl {

template <typename T>
class SharedWord {
    static_assert(std::atomic<T>::is_always_lock_free, "a shared word must be lock-free");

  public:
    constexpr SharedWord() = default;
    constexpr explicit SharedWord(T initial) : value_(initial) {}

    T get() const { return value_.load(std::memory_order_relaxed); }
    void set(T value) { value_.store(value, std::memory_order_relaxed); }
    T acquire() const { return value_.load(std::memory_order_acquire); }
    void publish(T value) { value_.store(value, std::memory_order_release); }
    T exchange(T value) { return value_.exchange(value, std::memory_order_acq_rel); }
    // Adds and returns the new value (read-modify-write, relaxed).
    T add(T delta) { return value_.fetch_add(delta, std::memory_order_relaxed) + delta; }
    // The same with acquire and release order: a thread that sees the result
    // sees what the adding thread did before it.
    T publishAdd(T delta) { return value_.fetch_add(delta, std::memory_order_acq_rel) + delta; }
    // Replaces `expected` with `desired` if the word holds `expected`; on
    // failure `expected` receives what it holds. Never fails spuriously.
    bool compareExchange(T& expected, T desired) {
        return value_.compare_exchange_strong(expected, desired, std::memory_order_acq_rel,
                                              std::memory_order_acquire);
    }

  private:
    alignas(sizeof(T)) std::atomic<T> value_{};
};

// Gives the processor to another thread for a moment, in the loops that wait
// for another thread to finish a few stores.
inline void YieldProcessor() {
    platform::Services().threads->yield();
}

// A lock for a few stores or one device call, never for a wait: the holder
// never blocks, so contenders only yield.
class SpinLock {
  public:
    void lock() {
        while (held_.exchange(1) != 0) YieldProcessor();
    }
    void unlock() { held_.publish(0); }

  private:
    SharedWord<uint32_t> held_;
};

class SpinLockHolder {
  public:
    explicit SpinLockHolder(SpinLock& lock) : lock_(lock) { lock_.lock(); }
    ~SpinLockHolder() { lock_.unlock(); }
    SpinLockHolder(const SpinLockHolder&) = delete;
    SpinLockHolder& operator=(const SpinLockHolder&) = delete;

  private:
    SpinLock& lock_;
};

// A rectangle of four shared words that is read and written as one unit: a
// reader never gets some fields of an earlier value and some of a later one.
// A version word, odd while a write is under way, guards the four fields;
// readers retry instead of waiting, and a writer first takes the version from
// even to odd, so that two writers never write at once.
class SharedRect {
  public:
    platform::Rect get() const {
        for (;;) {
            const uint32_t before = version_.acquire();
            if ((before & 1u) == 0) {
                // Acquire loads: the second look at the version comes after them.
                const platform::Rect r{left_.acquire(), top_.acquire(), right_.acquire(),
                                       bottom_.acquire()};
                if (version_.get() == before) return r;
            }
            YieldProcessor();
        }
    }
    void set(const platform::Rect& r) {
        uint32_t even = version_.get() & ~1u;
        while (!version_.compareExchange(even, even + 1)) {
            even &= ~1u;
            YieldProcessor();
        }
        // A reader that sees any new field (release stores) also sees the odd
        // version before it, and retries.
        left_.publish(r.left);
        top_.publish(r.top);
        right_.publish(r.right);
        bottom_.publish(r.bottom);
        version_.publish(even + 2);
    }

  private:
    SharedWord<int32_t> left_, top_, right_, bottom_;
    SharedWord<uint32_t> version_;
};

}  // namespace kapl
