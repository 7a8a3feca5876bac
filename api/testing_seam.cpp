/*
 * Sets each override before running its selection step, the platform first, then the decoder.
 */
#include "api/testing_seam.h"

namespace kapl {

void InstallServicesForTesting(const platform::Platform* services, const DecoderLibrary* decoder) {
    platform::g_platformOverride = services;
    platform::SelectServices();
    g_decoderOverride = decoder;
    SelectDecoderLibrary();
}

}  // namespace kapl
