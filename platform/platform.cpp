#include "platform/platform.h"

#include <atomic>

namespace kapl::platform {

const Platform* g_platformOverride = nullptr;

namespace {
// Chosen by KAPL_InitSDK while other threads may be calling the library (a
// restart from one thread while another still calls): one atomic pointer.
std::atomic<const Platform*> g_selected{nullptr};
}  // namespace

void SelectServices() {
    g_selected.store(g_platformOverride ? g_platformOverride : &DefaultPlatform(),
                     std::memory_order_release);
}

const Platform& Services() {
    const Platform* selected = g_selected.load(std::memory_order_acquire);
    return selected ? *selected : DefaultPlatform();
}

}  // namespace kapl::platform
