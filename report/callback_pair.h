// An application's callback and its user pointer, set together and read
// together: a reader never pairs a new function with an old pointer. Readers
// never wait on a lock, so a callback may set a new callback.
#pragma once

#include "slots/shared_word.h"

namespace kapl {

template <typename Function>
class CallbackPair {
  public:
    struct Value {
        Function function;
        void* user;
    };

    Value get() const { return pair_.get(); }
    void set(Function function, void* user) { pair_.set(Value{function, user}); }

  private:
    SeqLocked<Value> pair_;
};

}  // namespace kapl
