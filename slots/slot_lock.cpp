#include "slots/slot_lock.h"

namespace kapl {

namespace {

// A holder is usually done within microseconds; one that waits for a thread
// holds the lock for a poll or two.
constexpr int YIELDS_BEFORE_SLEEPING = 64;
constexpr uint32_t CONTENDED_POLL_MS = 1;

}  // namespace

void SlotLock::lock() {
    const platform::Platform& services = platform::Services();
    const platform::ThreadId self = services.threads->currentThread();
    if (owner_.get() == self) {
        ++depth_;
        return;
    }
    for (int attempt = 0;; ++attempt) {
        platform::ThreadId free = 0;
        if (owner_.compareExchange(free, self)) break;
        if (attempt < YIELDS_BEFORE_SLEEPING) {
            services.threads->yield();
        } else {
            services.clock->sleep(CONTENDED_POLL_MS);
        }
    }
    depth_ = 1;
}

void SlotLock::unlock() {
    if (--depth_ == 0) owner_.publish(0);
}

uint32_t SlotLock::suspend() {
    const uint32_t depth = depth_;
    depth_ = 1;
    unlock();
    return depth;
}

void SlotLock::resume(uint32_t depth) {
    lock();
    depth_ = depth;
}

bool SlotLock::heldHere() const {
    return owner_.get() == platform::Services().threads->currentThread();
}

}  // namespace kapl
