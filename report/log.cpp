/*
 * Formats a log entry on the stack and hands it to the application's callback, on the calling
 * thread.
 */
#include "report/log.h"

#include <cstdarg>
#include <cstdio>

#include "platform/foreign_call.h"

namespace kapl {

CallbackPair<KAPL_LogCallback> g_logCallback;

void LogEntry(int level, int index, const char* format, ...) {
    const auto callback = g_logCallback.get();
    // The callback may have been cleared since KAPL_LOG tested it.
    if (callback.function == nullptr) return;
    char message[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    platform::CallLogCallback(callback.function, level, index, message, callback.user);
}

}  // namespace kapl
