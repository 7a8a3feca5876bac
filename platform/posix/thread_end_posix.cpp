#include <pthread.h>

#include <atomic>

#include "platform/thread.h"

namespace kapl::platform {

namespace {

std::atomic<void (*)()> g_hook{nullptr};
pthread_key_t g_key;
pthread_once_t g_keyMade = PTHREAD_ONCE_INIT;

// Runs as a thread that set the key ends.
void ThreadEnds(void*) {
    if (void (*hook)() = g_hook.load(std::memory_order_acquire)) hook();
}

void MakeKey() {
    pthread_key_create(&g_key, &ThreadEnds);
}

}  // namespace

void CallWhenThreadEnds(void (*hook)()) {
    g_hook.store(hook, std::memory_order_release);
    pthread_once(&g_keyMade, &MakeKey);
    if (pthread_getspecific(g_key) == nullptr) pthread_setspecific(g_key, &g_keyMade);
}

}  // namespace kapl::platform
