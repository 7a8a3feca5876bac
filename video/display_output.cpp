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

// The bytes that the pictures of all players with a surface go through
// every frame: each surface, the planes drawn into it and the decoder's
// reference picture, which the next picture is decoded from (and whose
// planes the draw after reads). Moved where a
// surface is made or released (under that player's control mutex), zero
// at each start of the library, when no surface is left.
SharedWord<size_t> g_drawingBytes{0};

size_t DrawingBytesOf(int32_t format, int32_t width, int32_t height) {
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t planes = pixels + pixels / 2;
    switch (static_cast<platform::SurfaceFormat>(format)) {
        case platform::SurfaceFormat::kIyuv:
            return planes + 2 * planes;
        case platform::SurfaceFormat::kYuy2:
            return pixels * 2 + 2 * planes;
        case platform::SurfaceFormat::kRgb32:
            break;
    }
    return pixels * 4 + 2 * planes;
}

// What a draw knows of its destination: the memory the backend says the
// surface lies in, and the working set of all players' drawing.
Destination DestinationOf(platform::DisplaySurface& surface) {
    MemoryKind memory = MemoryKind::kUnknown;
    switch (surface.memoryKind()) {
        case platform::MemoryKind::kSystem:
            memory = MemoryKind::kSystem;
            break;
        case platform::MemoryKind::kVideo:
            memory = MemoryKind::kWriteCombined;
            break;
        case platform::MemoryKind::kUnknown:
            break;
    }
    return {memory, g_drawingBytes.get()};
}

// How a picture is drawn into a locked surface of one format.
using DrawFunction = void (*)(const Picture& picture, const Destination& where,
                              const platform::LockedSurface& surface);

void DrawYuy2(const Picture& p, const Destination& where, const platform::LockedSurface& surface) {
    PackYuv420ToYuy2(where, surface.bits, surface.pitch, p.y, p.u, p.v, p.lumaPitch, p.chromaPitch,
                     static_cast<uint32_t>(p.width), static_cast<uint32_t>(p.height));
}

void DrawRgb32(const Picture& p, const Destination& where, const platform::LockedSurface& surface) {
    ConvertYuv420ToRgb32(where, surface.bits, surface.pitch, p.y, p.u, p.v, p.lumaPitch,
                         p.chromaPitch, static_cast<uint32_t>(p.width), p.height, 0);
}

// The decoder's planes copied row by row, unpacked: the display shows them
// as they are.
void DrawPlanes(const Picture& p, const Destination&, const platform::LockedSurface& surface) {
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
std::span<const SurfaceKind> SurfaceKindsFor(const platform::DisplayDevice& display) {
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

platform::DeviceResult ShowSurface(platform::DisplayDevice& display, PlayerSlot& slot,
                                   platform::DisplaySurface& surface) {
    return display.show(surface, BlitSource(slot), slot.videoWindow.get(), slot.destRect.get());
}

// Makes the slot's surface at its picture size, in the first format the
// display takes; leaves `surface` null when none can be made. The format and
// size are published with the surface.
void MakeSurface(PlayerSlot& slot, platform::DisplayDevice& display) {
    const int32_t width = slot.width.get();
    const int32_t height = slot.height.get();
    platform::DisplaySurface* surface = nullptr;
    for (const SurfaceKind& kind : SurfaceKindsFor(display)) {
        surface = display.createSurface(kind.format, width, height);
        if (surface != nullptr) {
            slot.surfaceFormat.set(static_cast<int32_t>(kind.format));
            break;
        }
    }
    slot.surfaceWidth.set(width);
    slot.surfaceHeight.set(height);
    if (surface != nullptr)
        g_drawingBytes.add(DrawingBytesOf(slot.surfaceFormat.get(), width, height));
    // A new surface holds no picture yet.
    slot.frameOnSurface.set(0);
    slot.surface.publish(surface);
}

}  // namespace

size_t DrawingWorkingSetBytes() {
    return g_drawingBytes.get();
}

bool SetUpDisplayDevice() {
    g_drawingBytes.set(0);
    platform::DisplayDevice* display = platform::OpenDisplay(platform::Services().displays);
    g_display.publish(display);
    return display != nullptr;
}

void ReleaseDisplayDevice() {
    if (platform::DisplayDevice* display = g_display.exchange(nullptr)) display->close();
}

void ReleaseSurface(PlayerSlot& slot) {
    if (platform::DisplaySurface* surface = slot.surface.get()) {
        slot.surface.set(nullptr);
        g_drawingBytes.add(0 - DrawingBytesOf(slot.surfaceFormat.get(), slot.surfaceWidth.get(),
                                              slot.surfaceHeight.get()));
        surface->release();
    }
}

void RenderFrame(const Picture& picture, PlayerSlot& slot) {
    platform::DisplaySurface* const surface = slot.surface.acquire();
    if (surface == nullptr) return;
    // Made for another size (the stream was opened again at a new size): the
    // picture would not fit it.
    if (slot.surfaceWidth.get() != picture.width || slot.surfaceHeight.get() != picture.height)
        return;
    const DrawFunction draw = DrawFunctionFor(slot.surfaceFormat.get());
    if (draw == nullptr) return;
    // A surface is only ever made on the device of its start, which stays
    // open while the surface lives.
    platform::DisplayDevice* const display = g_display.acquire();
    if (display == nullptr) return;

    const Destination where = DestinationOf(*surface);
    platform::LockedSurface locked;
    platform::DeviceResult result = surface->lock(&locked);
    if (result == platform::SURFACE_LOST) {
        surface->restore();
        KAPL_LOG(KAPL_LOG_WARNING, slot.id.get(), "picture surface lost: restored");
        result = surface->lock(&locked);
    }
    if (result != platform::DEVICE_OK || locked.bits == nullptr) return;

    slot.lockedSurface.set(surface);
    draw(picture, where, locked);
    surface->unlock();
    slot.lockedSurface.set(nullptr);
    slot.frameOnSurface.set(1);

    // The pixel routines use no MMX, so there is no MMX state to empty.
    if (ShowSurface(*display, slot, *surface) == platform::SURFACE_LOST) {
        // The next picture, or a refresh, shows the surface again.
        display->restoreScreen();
        KAPL_LOG(KAPL_LOG_WARNING, slot.id.get(), "screen surface lost: restored");
    }
}

void RecoverVideoAfterFault(PlayerSlot& slot) {
    if (platform::DisplaySurface* surface = slot.lockedSurface.exchange(nullptr)) surface->unlock();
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
        platform::DisplayDevice* const display = g_display.get();
        if (slot.surface.get() == nullptr && display != nullptr) MakeSurface(slot, *display);
        if (slot.surface.get() == nullptr) {
            offReason = display != nullptr ? "no surface of the picture size can be made"
                                           : "there is no display device";
            slot.videoOn.set(0);
        } else {
            slot.videoWindow.set(window);
            if (destination != nullptr) slot.destRect.set(area);
            if (window != nullptr && display != nullptr) display->useWindow(window);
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
    platform::DisplaySurface* const surface = slot.surface.get();
    platform::DisplayDevice* const display = g_display.get();
    if (surface == nullptr || display == nullptr || slot.frameOnSurface.get() == 0) {
        SetLastFailure("player %d: no picture has been drawn to show again", index);
        return 0;
    }
    // Under the control mutex, so that the surface is not released meanwhile;
    // the device's show() waits for nobody.
    ShowSurface(*display, slot, *surface);
    return 1;
}

}  // namespace kapl
