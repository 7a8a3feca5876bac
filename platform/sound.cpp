/*
 * Tries sound backends in table order, leaving those after the first success unopened.
 */
#include "platform/sound.h"

namespace kapl::platform {

SoundDevice* OpenSound(std::span<const SoundBackend> table) {
    for (const SoundBackend& backend : table) {
        if (SoundDevice* device = backend.open(backend.context)) return device;
    }
    // An empty table also ends here.
    return nullptr;
}

}  // namespace kapl::platform
