// Test-only entry point: installs the services the library uses from now on.
// Built into the test programs only, never into the shipped library.
#pragma once

#include "platform/platform.h"

namespace kapl::platform {

// `services` must outlive its use; null returns to the build's own backends.
// Call it only while the library is not started (before KAPL_InitSDK or
// after KAPL_ReleaseSDK).
void InstallServicesForTesting(const Platform* services);

}  // namespace kapl::platform
