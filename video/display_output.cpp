#include "video/display_output.h"

#include "platform/platform.h"

namespace kapl {

bool SetUpDisplayDevice() {
    platform::DisplayDevice& display = *platform::Services().display;
    platform::DeviceObject ddraw = nullptr;
    if (display.createDirectDraw(&ddraw) != platform::kDeviceOk || ddraw == nullptr) {
        g_ddraw.set(nullptr);
        return false;
    }
    g_ddraw.set(ddraw);
    if (display.setCooperativeLevelNormal(ddraw) != platform::kDeviceOk) {
        display.release(ddraw);
        g_ddraw.set(nullptr);
        return false;
    }
    platform::DeviceObject primary = nullptr;
    if (display.createPrimarySurface(ddraw, &primary) != platform::kDeviceOk ||
        primary == nullptr) {
        display.release(ddraw);
        g_ddraw.set(nullptr);
        return false;
    }
    g_primary.set(primary);
    platform::DeviceObject clipper = nullptr;
    if (display.createClipper(ddraw, &clipper) == platform::kDeviceOk && clipper != nullptr) {
        g_clipper.set(clipper);
        display.attachClipper(primary, clipper);
    } else {
        g_clipper.set(nullptr);
    }
    return true;
}

void ReleaseDisplayDevice() {
    platform::DisplayDevice& display = *platform::Services().display;
    if (platform::DeviceObject clipper = g_clipper.get()) {
        display.release(clipper);
        g_clipper.set(nullptr);
    }
    if (platform::DeviceObject ddraw = g_ddraw.get()) {
        if (platform::DeviceObject primary = g_primary.get()) {
            display.release(primary);
            g_primary.set(nullptr);
        }
        display.release(ddraw);
        g_ddraw.set(nullptr);
    }
}

void ReleaseSurface(PlayerSlot& slot) {
    if (platform::DeviceObject surface = slot.surface.get()) {
        platform::Services().display->release(surface);
        slot.surface.set(nullptr);
    }
}

void RenderFrame(DecoderContext* /*context*/, PlayerSlot& slot) {
    // Surfaces are made by video preview; until a slot has one there is
    // nothing to draw into.
    if (slot.surface.get() == nullptr) return;
}

}  // namespace kapl
