// Test-only entry point: installs the services and the decoder library that
// the library uses from its next KAPL_InitSDK on. Built into the test
// programs only, never into the shipped library.
#pragma once

#include "decoder/decoder_library.h"
#include "platform/platform.h"

namespace kapl {

// Both must outlive their use; null returns to the build's own backends and
// to KADCLIB. Call it only while the library is not started (before
// KAPL_InitSDK or after KAPL_ReleaseSDK).
void InstallServicesForTesting(const platform::Platform* services,
                               const DecoderLibrary* decoder = nullptr);

}  // namespace kapl
