/*
 * Swaps the process-wide service override, then has the services selected again.
 */
#include "platform/testing_seam.h"

namespace kapl::platform {

void InstallServicesForTesting(const Platform* services) {
    g_platformOverride = services;
    SelectServices();
}

}  // namespace kapl::platform
