#include <windows.h>

#include <atomic>

#include "platform/thread.h"

namespace kapl::platform {

namespace {
std::atomic<void (*)(ThreadId)> g_threadEndHook{nullptr};
}  // namespace

void CallWhenThreadEnds(void (*hook)(ThreadId), ThreadId) {
    g_threadEndHook.store(hook, std::memory_order_release);
}

}  // namespace kapl::platform

// All setting up is done by KAPL_InitSDK. A thread that ends gives back what
// the library keeps for it (its failure reason), so that a new thread that
// gets the same id starts with nothing.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_THREAD_DETACH) {
        if (auto hook = kapl::platform::g_threadEndHook.load(std::memory_order_acquire))
            hook(GetCurrentThreadId());
    }
    return TRUE;
}
