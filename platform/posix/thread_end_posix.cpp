#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "platform/thread.h"

namespace kapl::platform {

namespace {

std::atomic<void (*)(ThreadId)> g_hook{nullptr};
pthread_key_t g_key;
pthread_once_t g_keyMade = PTHREAD_ONCE_INIT;

// Runs as a thread that set the key ends; the key holds its id.
void ThreadEnds(void* value) {
    if (void (*hook)(ThreadId) = g_hook.load(std::memory_order_acquire))
        hook(static_cast<ThreadId>(reinterpret_cast<uintptr_t>(value)));
}

void MakeKey() {
    pthread_key_create(&g_key, &ThreadEnds);
}

}  // namespace

void CallWhenThreadEnds(void (*hook)(ThreadId), ThreadId thread) {
    g_hook.store(hook, std::memory_order_release);
    pthread_once(&g_keyMade, &MakeKey);
    // A thread id is never 0, so the key is set once per thread.
    if (pthread_getspecific(g_key) == nullptr)
        pthread_setspecific(g_key, reinterpret_cast<void*>(static_cast<uintptr_t>(thread)));
}

}  // namespace kapl::platform
