#include <process.h>
#include <windows.h>

#include "platform/win32/backends_win32.h"

namespace kapl::platform {

namespace {

unsigned __stdcall ThreadEntry(void* parameter) {
    const auto* start = static_cast<const ThreadService::Start*>(parameter);
    start->procedure(start->argument);
    return 0;
}

}  // namespace

bool Win32Threads::start(const Start* start) {
    const uintptr_t handle =
        _beginthreadex(nullptr, 0, &ThreadEntry, const_cast<Start*>(start), 0, nullptr);
    if (handle == 0) return false;
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    return true;
}

ThreadId Win32Threads::currentThread() {
    return GetCurrentThreadId();
}

}  // namespace kapl::platform
