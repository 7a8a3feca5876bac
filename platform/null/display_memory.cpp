/*
 * Stands in for a display with heap blocks: the device, the primary surface, the clipper and the
 * offscreen surfaces are all MemorySurface objects, and only the offscreen ones get rows. lock()
 * hands out a pointer straight into those rows, which stays valid until release() deletes the
 * block. The class itself holds no state, so calls on different surfaces share nothing.
 */
#include <cstring>
#include <new>
#include <vector>

#include "platform/null/backends_null.h"

namespace kapl::platform {

namespace {

// Every object is a heap block; a surface holds its rows.
struct MemorySurface {
    int32_t pitch = 0;
    std::vector<uint8_t> rows;
};

constexpr int32_t MAX_SIDE = 8192;

}  // namespace

DeviceResult MemoryDisplay::createDirectDraw(DeviceObject* ddraw) {
    *ddraw = new (std::nothrow) MemorySurface{};
    return *ddraw != nullptr ? DEVICE_OK : DEVICE_FAILED;
}

DeviceResult MemoryDisplay::createPrimarySurface(DeviceObject, DeviceObject* primary) {
    *primary = new (std::nothrow) MemorySurface{};
    return *primary != nullptr ? DEVICE_OK : DEVICE_FAILED;
}

DeviceResult MemoryDisplay::createClipper(DeviceObject, DeviceObject* clipper) {
    *clipper = new (std::nothrow) MemorySurface{};
    return *clipper != nullptr ? DEVICE_OK : DEVICE_FAILED;
}

void MemoryDisplay::prepareSurfaceDesc(SurfaceDescStorage* desc) {
    std::memset(desc, 0, sizeof *desc);
}

DeviceResult MemoryDisplay::createOffscreenSurface(DeviceObject, SurfaceFormat format,
                                                   int32_t width, int32_t height,
                                                   DeviceObject* surface) {
    *surface = nullptr;
    if (width <= 0 || height <= 0 || width > MAX_SIDE || height > MAX_SIDE) return DEVICE_FAILED;
    auto* made = new (std::nothrow) MemorySurface{};
    if (made == nullptr) return DEVICE_FAILED;
    // Rows are packed without padding: 640 pixels take 2560 bytes in kRgb32 and 1280 in any other
    // format. With both sides capped at MAX_SIDE, the pitch cannot overflow.
    made->pitch = width * (format == SurfaceFormat::kRgb32 ? 4 : 2);
    made->rows.assign(static_cast<size_t>(made->pitch) * static_cast<size_t>(height), 0);
    *surface = made;
    return DEVICE_OK;
}

DeviceResult MemoryDisplay::lock(DeviceObject surface, SurfaceDescStorage*, LockedSurface* locked) {
    auto* memory = static_cast<MemorySurface*>(surface);
    locked->bits = memory->rows.data();
    locked->pitch = memory->pitch;
    return DEVICE_OK;
}

void MemoryDisplay::release(DeviceObject object) {
    // One cast serves every handle because all the create methods allocate the same type; null is
    // accepted and does nothing.
    delete static_cast<MemorySurface*>(object);
}

}  // namespace kapl::platform
