// The control lock of one player slot.
//
// The calls that open, close, start, end or release what a slot holds (its
// file, its playback thread, its stream decoder, its surface and sound ring,
// its place in the table) take it, so that they follow one another: no handle
// is leaked, reused or closed twice. A holder may wait for the slot's decoding
// thread to finish; that thread never takes the lock, and a call made on it
// (from the player's own callback) does not either: such calls only ask, and
// the decoding thread carries the request out as it ends.
//
// The lock is recursive for its owner thread and needs no OS object:
// contenders yield, then poll every millisecond.
#pragma once

#include <cstdint>

#include "platform/thread.h"
#include "slots/shared_word.h"

namespace kapl {

class SlotLock {
  public:
    void lock();
    void unlock();
    // True when the calling thread holds it.
    bool heldHere() const;
    // Gives the lock up entirely for a wait, whatever the depth of its
    // holder, and takes it back at that depth. Only its holder calls them.
    uint32_t suspend();
    void resume(uint32_t depth);

  private:
    SharedWord<platform::ThreadId> owner_;
    uint32_t depth_ = 0;  // touched by the owner only
};

class SlotLockHolder {
  public:
    explicit SlotLockHolder(SlotLock& lock) : lock_(lock) { lock_.lock(); }
    ~SlotLockHolder() { lock_.unlock(); }
    SlotLockHolder(const SlotLockHolder&) = delete;
    SlotLockHolder& operator=(const SlotLockHolder&) = delete;

  private:
    SlotLock& lock_;
};

}  // namespace kapl
