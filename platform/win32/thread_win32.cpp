#include <process.h>
#include <windows.h>

#include "platform/win32/backends_win32.h"

namespace kapl::platform {

namespace {

// A thread of the library holds a reference to the module its code is in
// until it has left that code: FreeLibraryAndExitThread gives the reference
// back and ends the thread without returning into the module. An application
// that unloads the library right after KAPL_ReleaseSDK then never unmaps code
// under a thread that is still finishing.
unsigned __stdcall ThreadEntry(void* parameter) {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&ThreadEntry), &module);
    const auto* start = static_cast<const ThreadService::Start*>(parameter);
    start->procedure(start->argument);
    if (module != nullptr) FreeLibraryAndExitThread(module, 0);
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

void Win32Threads::yield() {
    SwitchToThread();
}

}  // namespace kapl::platform
