/*
 * A new g_platformOverride takes effect only at the next SelectServices(), because Services()
 * reads the pointer stored in g_selected.
 */
#include "platform/platform.h"

namespace kapl::platform {

const Platform* g_platformOverride = nullptr;

namespace {
const Platform* g_selected = nullptr;
}

void SelectServices() {
    g_selected = g_platformOverride ? g_platformOverride : &DefaultPlatform();
}

const Platform& Services() {
    return g_selected ? *g_selected : DefaultPlatform();
}

}  // namespace kapl::platform
