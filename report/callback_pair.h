// An application's callback and its user pointer, set together and read
// together: a reader never pairs a new function with an old pointer.
//
// A version word, odd while a write is under way, guards the two words.
// Writers take turns (each makes the version odd with a compare-exchange
// first, so two writers at once never mix their halves); readers retry while
// a write is under way and never wait on a lock, so a callback may set a new
// callback. function() alone is one relaxed load: the test on hot paths.
#pragma once

#include <cstdint>

#include "slots/shared_word.h"

namespace kapl {

template <typename Function>
class CallbackPair {
  public:
    struct Value {
        Function function;
        void* user;
    };

    Function function() const { return function_.get(); }

    Value get() const {
        for (;;) {
            const uint32_t before = version_.acquire();
            if ((before & 1u) == 0) {
                // Acquire loads: the second look at the version comes after them.
                const Value value{function_.acquire(), user_.acquire()};
                if (version_.get() == before) return value;
            }
            YieldProcessor();
        }
    }

    void set(Function function, void* user) {
        uint32_t even = version_.get() & ~1u;
        while (!version_.compareExchange(even, even + 1)) {
            even &= ~1u;
            YieldProcessor();
        }
        // A reader that sees either new word (release stores) also sees the
        // odd version before it, and retries.
        function_.publish(function);
        user_.publish(user);
        version_.publish(even + 2);
    }

  private:
    SharedWord<uint32_t> version_;
    SharedWord<Function> function_{nullptr};
    SharedWord<void*> user_{nullptr};
};

}  // namespace kapl
