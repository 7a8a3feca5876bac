#include "report/log.h"

#include <cstdarg>
#include <cstdio>

namespace kapl {

CallbackPair<KAPL_LogCallback> g_logCallback;

void LogEntry(int level, int index, const char* format, ...) {
    const auto callback = g_logCallback.get();
    if (callback.function == nullptr) return;
    char message[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    callback.function(level, index, message, callback.user);
}

}  // namespace kapl
