// The library's log: what it does and why it drops data, for an application
// that asked for it with KAPL_SetLogCallback.
//
// KAPL_LOG(level, index, format, ...) tests one relaxed word and does
// nothing more while no callback is set: nothing is formatted (a macro, so
// that its arguments are not even evaluated; the format is checked against
// them like printf's).
#pragma once

#include "kaplsdk.h"
#include "report/callback_pair.h"

namespace kapl {

// Process-wide, kept across KAPL_InitSDK and KAPL_ReleaseSDK.
extern CallbackPair<KAPL_LogCallback> g_logCallback;

inline bool LogEnabled() {
    return g_logCallback.get().function != nullptr;
}

// Formats the entry and hands it to the log callback with the player index
// (-1: the library as a whole), on the calling thread. Entries are cut at
// 511 bytes.
[[gnu::format(printf, 3, 4)]] void LogEntry(int level, int index, const char* format, ...);

}  // namespace kapl

#define KAPL_LOG(level, index, ...)                                            \
    do {                                                                       \
        if (::kapl::LogEnabled()) ::kapl::LogEntry(level, index, __VA_ARGS__); \
    } while (0)
