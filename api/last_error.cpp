/*
 * Keeps the latest failure text of each thread and hands it to the application. SetLastFailure
 * formats into a thread-local buffer, and KAPL_GetLastErrorText copies from it, so it must be
 * called on the thread whose call failed. AcceptPlayerIndex joins the index test to such a text,
 * and QuotedPath shortens long paths for use in one.
 */
#include "api/last_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "api/player_slot.h"
#include "kaplsdk.h"

namespace kapl {

namespace {

struct LastFailure {
    char text[kLastFailureCapacity];
    int length;
};

thread_local LastFailure t_lastFailure{};

}  // namespace

void SetLastFailure(const char* format, ...) {
    LastFailure& failure = t_lastFailure;
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(failure.text, sizeof failure.text, format, arguments);
    va_end(arguments);
    // vsnprintf returns the untruncated length, so the stored text is measured instead.
    failure.length = length < 0 ? 0 : static_cast<int>(std::strlen(failure.text));
}

bool AcceptPlayerIndex(int index) {
    if (IsPlayerIndex(index)) return true;
    SetLastFailure("player %d: index out of range (players are 0 to %d)", index, MAX_PLAYERS - 1);
    return false;
}

QuotedPath::QuotedPath(const char* path) {
    constexpr size_t kKept = sizeof text - 4;  // "..." and the terminating zero
    const size_t length = std::strlen(path);
    if (length < sizeof text) {
        std::memcpy(text, path, length + 1);
        return;
    }
    // Keeps the end of the path, where the file name is.
    const char* tail = path + length - kKept;
    // Not inside a UTF-8 sequence: skip continuation bytes (10xxxxxx).
    while ((static_cast<unsigned char>(*tail) & 0xC0u) == 0x80u) ++tail;
    std::snprintf(text, sizeof text, "...%s", tail);
}

}  // namespace kapl

extern "C" int KAPL_CALL KAPL_GetLastErrorText(char* buffer, int size) {
    const kapl::LastFailure& failure = kapl::t_lastFailure;
    if (buffer != nullptr && size > 0) {
        // With length 50 and size 20, 19 characters and a zero are copied, and 50 is returned.
        const int copied = failure.length < size ? failure.length : size - 1;
        std::memcpy(buffer, failure.text, static_cast<size_t>(copied));
        buffer[copied] = '\0';
    }
    return failure.length;
}
