#include "report/last_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "slots/player_slot.h"

namespace kapl {

namespace {

// Threads whose reasons are kept at once.
constexpr int FAILURE_ENTRIES = 64;

struct FailureEntry {
    SharedWord<platform::ThreadId> thread;            // 0: unused
    SharedWord<uint32_t> age;                         // when it was last written, in failures
    platform::Mutex lock{platform::LockRank::kLeaf};  // guards text and length
    char text[LAST_FAILURE_CAPACITY];
    int length = 0;
};

FailureEntry g_failures[FAILURE_ENTRIES];
SharedWord<uint32_t> g_failureCount;

platform::ThreadId ThisThread() {
    return platform::Services().threads->currentThread();
}

FailureEntry* EntryOf(platform::ThreadId thread) {
    for (FailureEntry& entry : g_failures) {
        if (entry.thread.get() == thread) return &entry;
    }
    return nullptr;
}

// As a thread that has an entry ends: its entry is free again, so that a new
// thread that gets the same id never inherits its reason. Reaches no
// service: the thread's id comes with the call.
void ForgetThread(platform::ThreadId thread) {
    FailureEntry* entry = EntryOf(thread);
    if (entry == nullptr) return;
    platform::MutexHolder hold(entry->lock);
    // Unless another thread has just taken it over as the oldest entry.
    platform::ThreadId owner = thread;
    if (!entry->thread.compareExchange(owner, 0)) return;
    entry->length = 0;
    entry->text[0] = '\0';
}

// The thread's entry, taken if it has none: an unused one, else the oldest.
FailureEntry& ClaimEntry(platform::ThreadId thread) {
    for (;;) {
        if (FailureEntry* own = EntryOf(thread)) return *own;
        platform::CallWhenThreadEnds(&ForgetThread, thread);
        FailureEntry* oldest = &g_failures[0];
        for (FailureEntry& entry : g_failures) {
            if (entry.thread.get() == 0) {
                oldest = &entry;
                break;
            }
            if (entry.age.get() < oldest->age.get()) oldest = &entry;
        }
        platform::ThreadId previous = oldest->thread.get();
        if (oldest->thread.compareExchange(previous, thread)) return *oldest;
    }
}

}  // namespace

void SetLastFailure(const char* format, ...) {
    const platform::ThreadId thread = ThisThread();
    FailureEntry& entry = ClaimEntry(thread);
    platform::MutexHolder hold(entry.lock);
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(entry.text, sizeof entry.text, format, arguments);
    va_end(arguments);
    entry.length = length < 0 ? 0 : static_cast<int>(std::strlen(entry.text));
    entry.age.set(g_failureCount.add(1));
}

int CopyLastFailure(char* buffer, int size) {
    FailureEntry* entry = EntryOf(ThisThread());
    if (entry == nullptr) {
        if (buffer != nullptr && size > 0) buffer[0] = '\0';
        return 0;
    }
    // Copied out under the lock, written into the application's buffer
    // after it: a bad buffer faults holding nothing.
    char text[LAST_FAILURE_CAPACITY];
    int length = 0;
    {
        platform::MutexHolder hold(entry->lock);
        length = entry->length;
        std::memcpy(text, entry->text, static_cast<size_t>(length) + 1);
    }
    if (buffer != nullptr && size > 0) {
        const int copied = length < size ? length : size - 1;
        std::memcpy(buffer, text, static_cast<size_t>(copied));
        buffer[copied] = '\0';
    }
    return length;
}

int FailureEntriesInUse() {
    int used = 0;
    for (const FailureEntry& entry : g_failures) used += entry.thread.get() != 0;
    return used;
}

void GiveBackFailureLocksAfterFault() {
    for (FailureEntry& entry : g_failures) entry.lock.giveBackIfHeldHere();
}

bool AcceptPlayerIndex(int index) {
    if (IsPlayerIndex(index)) return true;
    SetLastFailure("player %d: index out of range (players are 0 to %d)", index, MAX_PLAYERS - 1);
    return false;
}

QuotedPath::QuotedPath(const char* path) {
    // 200 - 4 = 196 bytes of the path's end, so a 300-byte path is kept from byte 104 on.
    constexpr size_t KEPT = sizeof text - 4;  // "..." and the terminating zero
    const size_t length = std::strlen(path);
    if (length < sizeof text) {
        std::memcpy(text, path, length + 1);
        return;
    }
    const char* tail = path + length - KEPT;
    // Not inside a UTF-8 sequence: skip continuation bytes (10xxxxxx).
    while ((static_cast<unsigned char>(*tail) & 0xC0u) == 0x80u) ++tail;
    std::snprintf(text, sizeof text, "...%s", tail);
}

}  // namespace kapl
