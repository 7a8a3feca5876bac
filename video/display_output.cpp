#include "video/display_output.h"
#include "report/last_error.h"
#include "report/log.h"

#include <cstring>
#include <iterator>
#include <span>

#include "pixel/rgb32.h"
#include "pixel/yuy2.h"
#include "platform/platform.h"

namespace kapl {

namespace {

// How a picture is drawn into a locked surface of one format.
using DrawFunction = void (*)(const Picture& picture, const platform::LockedSurface& surface);

void DrawYuy2(const Picture& p, const platform::LockedSurface& surface) {
    PackYuv420ToYuy2(surface.bits, surface.pitch, p.y, p.u, p.v, p.lumaPitch, p.chromaPitch,
                     static_cast<uint32_t>(p.width), static_cast<uint32_t>(p.height));
}

void DrawRgb32(const Picture& p, const platform::LockedSurface& surface) {
    ConvertYuv420ToRgb32(surface.bits, surface.pitch, p.y, p.u, p.v, p.lumaPitch, p.chromaPitch,
                         static_cast<uint32_t>(p.width), p.height, 0);
}

// The decoder's planes copied row by row, unpacked: the display shows them
// as they are.
void DrawPlanes(const Picture& p, const platform::LockedSurface& surface) {
    if (surface.u == nullptr || surface.v == nullptr) return;
    const auto width = static_cast<size_t>(p.width);
    const auto chromaWidth = (width + 1) / 2;
    const int32_t chromaHeight = (p.height + 1) / 2;
    for (int32_t row = 0; row < p.height; ++row) {
        std::memcpy(surface.bits + static_cast<ptrdiff_t>(row) * surface.pitch,
                    p.y + static_cast<ptrdiff_t>(row) * p.lumaPitch, width);
    }
    for (int32_t row = 0; row < chromaHeight; ++row) {
        const ptrdiff_t to = static_cast<ptrdiff_t>(row) * surface.chromaPitch;
        const ptrdiff_t from = static_cast<ptrdiff_t>(row) * p.chromaPitch;
        std::memcpy(surface.u + to, p.u + from, chromaWidth);
        std::memcpy(surface.v + to, p.v + from, chromaWidth);
    }
}

// The surface formats, in the order a surface is asked for: the decoder's
// own planes where the display shows them (no packing at all); else YUY2,
// which costs half the memory of RGB32 and no arithmetic; RGB32 where the
// display refuses YUY2.
struct SurfaceKind {
    platform::SurfaceFormat format;
    DrawFunction draw;
};
constexpr SurfaceKind SURFACE_KINDS[] = {
    {platform::SurfaceFormat::kIyuv, &DrawPlanes},
    {platform::SurfaceFormat::kYuy2, &DrawYuy2},
    {platform::SurfaceFormat::kRgb32, &DrawRgb32},
};

// The formats to ask `display` for, in order: a display that does not show
// planes is never asked for a planar surface.
std::span<const SurfaceKind> SurfaceKindsFor(platform::DisplayDevice& display) {
    const std::span<const SurfaceKind> all(SURFACE_KINDS);
    return display.showsPlanes() ? all : all.subspan(1);
}

DrawFunction DrawFunctionFor(int32_t format) {
    for (const SurfaceKind& kind : SURFACE_KINDS) {
        if (static_cast<int32_t>(kind.format) == format) return kind.draw;
    }
    return nullptr;
}

// The part of the surface that is blitted: the zoom window less the crop at
// its right edge and half the crop at its bottom edge, in 32-bit arithmetic.
platform::Rect BlitSource(const PlayerSlot& slot) {
    const platform::Rect window = slot.srcRect.get();
    const uint32_t crop = slot.crop.get();
    platform::Rect source = window;
    source.right = static_cast<int32_t>(static_cast<uint32_t>(window.right) - crop);
    source.bottom = static_cast<int32_t>(static_cast<uint32_t>(window.bottom) - (crop >> 1));
    return source;
}

platform::DeviceResult ShowSurface(PlayerSlot& slot, platform::DeviceObject surface) {
    return platform::Services().display->show(g_primary.get(), g_clipper.get(),
                                              slot.videoWindow.get(), slot.destRect.get(), surface,
                                              BlitSource(slot));
}

// Makes the slot's off-screen surface at its picture size, in the first
// format the display takes; leaves `surface` null when none can be made. The
// format and size are published with the surface.
void MakeSurface(PlayerSlot& slot, platform::DeviceObject ddraw) {
    platform::DisplayDevice& display = *platform::Services().display;
    const int32_t width = slot.width.get();
    const int32_t height = slot.height.get();
    display.prepareSurfaceDesc(&slot.surfaceDesc);
    platform::DeviceObject surface = nullptr;
    for (const SurfaceKind& kind : SurfaceKindsFor(display)) {
        if (display.createOffscreenSurface(ddraw, kind.format, width, height, &surface) ==
                platform::DEVICE_OK &&
            surface != nullptr) {
            slot.surfaceFormat.set(static_cast<int32_t>(kind.format));
            break;
        }
        surface = nullptr;
    }
    slot.surfaceWidth.set(width);
    slot.surfaceHeight.set(height);
    // A new surface holds no picture yet.
    slot.frameOnSurface.set(0);
    slot.surface.publish(surface);
}

}  // namespace

bool SetUpDisplayDevice() {
    platform::DisplayDevice& display = *platform::Services().display;
    display.forgetClipperWindow();
    platform::DeviceObject ddraw = nullptr;
    if (display.createDirectDraw(&ddraw) != platform::DEVICE_OK || ddraw == nullptr) {
        g_ddraw.set(nullptr);
        return false;
    }
    g_ddraw.set(ddraw);
    if (display.setCooperativeLevelNormal(ddraw) != platform::DEVICE_OK) {
        display.release(ddraw);
        g_ddraw.set(nullptr);
        return false;
    }
    platform::DeviceObject primary = nullptr;
    if (display.createPrimarySurface(ddraw, &primary) != platform::DEVICE_OK ||
        primary == nullptr) {
        display.release(ddraw);
        g_ddraw.set(nullptr);
        return false;
    }
    g_primary.set(primary);
    platform::DeviceObject clipper = nullptr;
    if (display.createClipper(ddraw, &clipper) == platform::DEVICE_OK && clipper != nullptr) {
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
        slot.surface.set(nullptr);
        platform::Services().display->release(surface);
    }
}

void RenderFrame(const Picture& picture, PlayerSlot& slot) {
    const platform::DeviceObject surface = slot.surface.acquire();
    if (surface == nullptr) return;
    // Made for another size (the stream was opened again at a new size): the
    // picture would not fit it.
    if (slot.surfaceWidth.get() != picture.width || slot.surfaceHeight.get() != picture.height)
        return;
    const DrawFunction draw = DrawFunctionFor(slot.surfaceFormat.get());
    if (draw == nullptr) return;
    platform::DisplayDevice& display = *platform::Services().display;

    platform::LockedSurface locked;
    platform::DeviceResult result = display.lock(surface, &slot.surfaceDesc, &locked);
    if (result == platform::SURFACE_LOST) {
        display.restore(surface);
        KAPL_LOG(KAPL_LOG_WARNING, slot.id.get(), "picture surface lost: restored");
        result = display.lock(surface, &slot.surfaceDesc, &locked);
    }
    if (result != platform::DEVICE_OK || locked.bits == nullptr) return;

    slot.lockedSurface.set(surface);
    draw(picture, locked);
    display.unlock(surface);
    slot.lockedSurface.set(nullptr);
    slot.frameOnSurface.set(1);

    // The pixel routines use no MMX, so there is no MMX state to empty.
    if (ShowSurface(slot, surface) == platform::SURFACE_LOST) {
        // The next picture, or a refresh, shows the surface again.
        display.restore(g_primary.get());
        KAPL_LOG(KAPL_LOG_WARNING, slot.id.get(), "screen surface lost: restored");
    }
}

void RecoverVideoAfterFault(PlayerSlot& slot) {
    if (platform::DeviceObject surface = slot.lockedSurface.exchange(nullptr))
        platform::Services().display->unlock(surface);
}

int SetVideoPreview(int index, platform::Window window, const KAPL_RECT* destination, int on) {
    PlayerSlot& slot = g_players[index];
    // The application's rectangle is read before any lock is taken: a bad
    // pointer faults here, holding nothing.
    platform::Rect area{};
    if (destination != nullptr) {
        area = {static_cast<int32_t>(destination->left), static_cast<int32_t>(destination->top),
                static_cast<int32_t>(destination->right),
                static_cast<int32_t>(destination->bottom)};
    }
    const char* offReason = nullptr;
    {
        platform::MutexHolder hold(slot.control);
        // Under the mutex: a shutdown that has passed this slot already
        // would never release a surface made now.
        if (on && !LibraryStarted()) {
            SetLastFailure("player %d: the library is not started (KAPL_InitSDK)", index);
            return 0;
        }
        if (slot.id.get() == -1) {
            SetLastFailure("player %d is not created (KAPL_CreatePlayer)", index);
            return 0;
        }
        if (!on) {
            slot.videoOn.set(0);
            return 1;
        }
        if (slot.surface.get() == nullptr) {
            if (platform::DeviceObject ddraw = g_ddraw.get()) MakeSurface(slot, ddraw);
        }
        if (slot.surface.get() == nullptr) {
            offReason = g_ddraw.get() ? "no surface of the picture size can be made"
                                      : "there is no display device";
            slot.videoOn.set(0);
        } else {
            slot.videoWindow.set(window);
            if (destination != nullptr) slot.destRect.set(area);
            if (window != nullptr)
                platform::Services().display->pointClipper(g_clipper.get(), window);
            // Last, with release order: a decoding thread that sees the
            // preview on finds the surface, the window and the rectangle in
            // place.
            slot.videoOn.publish(1);
        }
    }
    // The log callback is the application's: called with no lock held.
    if (offReason != nullptr)
        KAPL_LOG(KAPL_LOG_WARNING, index, "video preview stays off: %s", offReason);
    return 1;
}

int RefreshWindow(int index) {
    PlayerSlot& slot = g_players[index];
    platform::MutexHolder hold(slot.control);
    const platform::DeviceObject surface = slot.surface.get();
    if (surface == nullptr || slot.frameOnSurface.get() == 0) {
        SetLastFailure("player %d: no picture has been drawn to show again", index);
        return 0;
    }
    // Under the control mutex, so that the surface is not released meanwhile;
    // the device's show() waits for nobody.
    ShowSurface(slot, surface);
    return 1;
}

}  // namespace kapl
