// Words shared between an application thread and a decoding thread.
//
// Every field that more than one thread touches is one aligned word held in an
// atomic: `get`/`set` are relaxed accesses (every test reads afresh and sees
// the latest store), `acquire` and `publish` are the acquire/release pair used
// where one field publishes others (a seek request publishes its target, a
// snapshot request its buffer and size, a surface its format and size).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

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

// Gives the processor to another thread for a moment, while a seqlock's
// writer finishes a few stores.
inline void YieldProcessor() {
    platform::Services().threads->yield();
}

// A value of a few words that is read and written as one unit: a reader
// never gets some words of an earlier value and some of a later one. A
// version word, odd while a write is under way, guards the words; readers
// retry instead of waiting (so a reader may be the application's callback
// while a writer is preempted), and a writer first takes the version from
// even to odd, so that two writers never write at once.
template <typename T>
class SeqLocked {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % sizeof(uint32_t) == 0);
    static constexpr size_t WORDS = sizeof(T) / sizeof(uint32_t);

  public:
    constexpr SeqLocked() = default;
    explicit SeqLocked(const T& initial) { set(initial); }

    T get() const {
        for (;;) {
            const uint32_t before = version_.acquire();
            if ((before & 1u) == 0) {
                uint32_t words[WORDS];
                // Acquire loads: the second look at the version comes after them.
                for (size_t i = 0; i < WORDS; ++i) words[i] = words_[i].acquire();
                if (version_.get() == before) {
                    T value;
                    std::memcpy(&value, words, sizeof value);
                    return value;
                }
            }
            YieldProcessor();
        }
    }

    void set(const T& value) {
        uint32_t even = version_.get() & ~1u;
        while (!version_.compareExchange(even, even + 1)) {
            even &= ~1u;
            YieldProcessor();
        }
        uint32_t words[WORDS];
        std::memcpy(words, &value, sizeof value);
        // A reader that sees any new word (release stores) also sees the odd
        // version before it, and retries.
        for (size_t i = 0; i < WORDS; ++i) words_[i].publish(words[i]);
        version_.publish(even + 2);
    }

  private:
    SharedWord<uint32_t> version_;
    SharedWord<uint32_t> words_[WORDS];
};

// A rectangle read and written as one unit.
using SharedRect = SeqLocked<platform::Rect>;

}  // namespace kapl
