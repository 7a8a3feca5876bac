// An application's callback and its user pointer, set together and read
// together: a reader never pairs a new function with an old pointer.
//
// A version word, odd while a write is under way, guards the two words.
// Writers take turns (each makes the version odd with a compare-exchange
// first, so two writers at once never mix their halves); readers retry while
// a write is under way and never wait on a lock, so a callback may set a new
// callback. function() alone is one relaxed load: the test on hot paths.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace kapl {

template <typename Function>
class CallbackPair {
  public:
    struct Value {
        Function function;
        void* user;
    };

    Function function() const { return function_.load(std::memory_order_relaxed); }

    Value get() const {
        for (;;) {
            const uint32_t before = version_.load(std::memory_order_acquire);
            if ((before & 1u) == 0) {
                // Acquire loads: the second look at the version comes after them.
                const Value value{function_.load(std::memory_order_acquire),
                                  user_.load(std::memory_order_acquire)};
                if (version_.load(std::memory_order_relaxed) == before) return value;
            }
            std::this_thread::yield();
        }
    }

    void set(Function function, void* user) {
        uint32_t version = version_.load(std::memory_order_relaxed);
        while ((version & 1u) != 0 ||
               !version_.compare_exchange_weak(version, version + 1, std::memory_order_acq_rel,
                                               std::memory_order_relaxed)) {
            std::this_thread::yield();
            version = version_.load(std::memory_order_relaxed);
        }
        // A reader that sees either new word (release stores) also sees the
        // odd version before it, and retries.
        function_.store(function, std::memory_order_release);
        user_.store(user, std::memory_order_release);
        version_.store(version + 2, std::memory_order_release);
    }

  private:
    std::atomic<uint32_t> version_{0};
    std::atomic<Function> function_{nullptr};
    std::atomic<void*> user_{nullptr};
};

}  // namespace kapl
