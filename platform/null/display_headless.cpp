#include <cstring>

#include "platform/null/backends_null.h"

namespace kapl::platform {

DeviceResult HeadlessDisplay::createDirectDraw(DeviceObject* ddraw) {
    *ddraw = nullptr;
    return kDeviceFailed;
}

DeviceResult HeadlessDisplay::createPrimarySurface(DeviceObject, DeviceObject* primary) {
    *primary = nullptr;
    return kDeviceFailed;
}

DeviceResult HeadlessDisplay::createClipper(DeviceObject, DeviceObject* clipper) {
    *clipper = nullptr;
    return kDeviceFailed;
}

void HeadlessDisplay::prepareSurfaceDesc(SurfaceDescStorage* desc) {
    std::memset(desc, 0, sizeof *desc);
}

DeviceResult HeadlessDisplay::createOffscreenSurface(DeviceObject, SurfaceFormat, int32_t, int32_t,
                                                     DeviceObject* surface) {
    *surface = nullptr;
    return kDeviceFailed;
}

}  // namespace kapl::platform
