/*
 * Selects the display device by probing backends in table order.
 */
#include "platform/display.h"

namespace kapl::platform {

DisplayDevice* OpenDisplay(std::span<const DisplayBackend> table) {
    for (const DisplayBackend& backend : table) {
        if (DisplayDevice* device = backend.open(backend.context)) return device;
    }
    // An empty table also ends here.
    return nullptr;
}

}  // namespace kapl::platform
