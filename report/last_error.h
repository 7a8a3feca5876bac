// The reason for the calling thread's last failed export, in words a user
// can act on; KAPL_GetLastErrorText hands it out.
//
// Each thread has its own text, so a failure on one thread never shows up as
// the reason on another. Only failures set it: an export that succeeds leaves
// the text of an earlier failure in place. The texts are kept in a table by
// thread id, without thread-local storage (which would take a threading
// runtime into the DLL); a thread's entry is freed as the thread ends, so a
// new thread that gets the same id never inherits it. When more live threads
// than the table holds have failed, the oldest failure loses its text.
#pragma once

#include <cstddef>

namespace kapl {

// Room for the text, with its terminating zero; longer reasons are cut.
inline constexpr size_t LAST_FAILURE_CAPACITY = 512;

// Replaces the calling thread's reason with the formatted text.
[[gnu::format(printf, 1, 2)]] void SetLastFailure(const char* format, ...);

// Copies the calling thread's reason into `buffer` (at most size - 1 bytes
// and a terminating zero; nothing for a null buffer or a size below 1) and
// returns its whole length; 0 when the thread has none.
int CopyLastFailure(char* buffer, int size);

// Threads whose reasons are kept now (an entry is freed as its thread ends).
int FailureEntriesInUse();

// After a fault survived on this thread: gives back the failure table's
// locks that the abandoned code held.
void GiveBackFailureLocksAfterFault();

// True for a player index in 0 .. MAX_PLAYERS - 1; otherwise sets the reason
// "player N: index out of range" and returns false. For the exports that
// refuse such an index with a failure result.
bool AcceptPlayerIndex(int index);

// A path as it is quoted in a reason: the path itself when it is short, its
// last part after "..." otherwise (never cut inside a UTF-8 sequence), so
// that the reason after it still fits.
struct QuotedPath {
    explicit QuotedPath(const char* path);
    char text[200];
};

}  // namespace kapl
