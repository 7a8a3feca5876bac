/*
 * Turns down each request for a display object: the create methods store null in the caller's
 * handle before returning DEVICE_FAILED, so no stale handle is left behind. No state is kept, and
 * prepareSurfaceDesc() still clears the description it is given.
 */
#include <cstring>

#include "platform/null/backends_null.h"

namespace kapl::platform {

DeviceResult HeadlessDisplay::createDirectDraw(DeviceObject* ddraw) {
    *ddraw = nullptr;
    return DEVICE_FAILED;
}

DeviceResult HeadlessDisplay::createPrimarySurface(DeviceObject, DeviceObject* primary) {
    *primary = nullptr;
    return DEVICE_FAILED;
}

DeviceResult HeadlessDisplay::createClipper(DeviceObject, DeviceObject* clipper) {
    *clipper = nullptr;
    return DEVICE_FAILED;
}

void HeadlessDisplay::prepareSurfaceDesc(SurfaceDescStorage* desc) {
    std::memset(desc, 0, sizeof *desc);
}

DeviceResult HeadlessDisplay::createOffscreenSurface(DeviceObject, SurfaceFormat, int32_t, int32_t,
                                                     DeviceObject* surface) {
    *surface = nullptr;
    return DEVICE_FAILED;
}

}  // namespace kapl::platform
