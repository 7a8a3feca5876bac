// The display device: DirectDraw 7 in windowed mode on Windows.
//
// Each call maps to one DirectDraw call; objects cross as opaque
// DeviceObject values (IDirectDraw7, IDirectDrawSurface7,
// IDirectDrawClipper). The library keeps one DirectDraw object, its primary
// surface and one clipper for the process, and an off-screen surface per
// player.
//
// Threads: set-up and release run on an application thread inside
// KAPL_InitSDK and KAPL_ReleaseSDK; surface creation inside
// KAPL_SetVideoPreview on an application thread; lock, unlock and restore on
// the thread that decodes the player; the clipper switch and the blit there
// too, and on application threads (KAPL_SetVideoPreview, KAPL_RefreshWindow).
// The core never has two clipper switches or blits under way at once.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace kapl::platform {

// Pixel format of a player's off-screen surface.
enum class SurfaceFormat {
    kYuy2,   // FOURCC "YUY2", 16 bits a pixel: Y0 U0 Y1 V0
    kRgb32,  // 32 bits a pixel, masks 0x00FF0000, 0x0000FF00, 0x000000FF
};

// Storage for the surface description that a lock fills (a DDSURFACEDESC2 of
// 124 bytes on Windows). The backend prepares it and reads it; the core only
// keeps it with the player.
struct alignas(8) SurfaceDescStorage {
    unsigned char bytes[128];
};

// Where a locked surface's memory is.
struct LockedSurface {
    uint8_t* bits = nullptr;  // first byte of the first row
    int32_t pitch = 0;        // bytes from one row to the next
};

class DisplayDevice {
  public:
    virtual ~DisplayDevice() = default;

    // DirectDrawCreateEx for IID_IDirectDraw7 on the default display.
    virtual DeviceResult createDirectDraw(DeviceObject* ddraw) = 0;
    // IDirectDraw7::SetCooperativeLevel(no window, DDSCL_NORMAL).
    virtual DeviceResult setCooperativeLevelNormal(DeviceObject ddraw) = 0;
    // IDirectDraw7::CreateSurface with DDSCAPS_PRIMARYSURFACE.
    virtual DeviceResult createPrimarySurface(DeviceObject ddraw, DeviceObject* primary) = 0;
    // IDirectDraw7::CreateClipper(0, ...).
    virtual DeviceResult createClipper(DeviceObject ddraw, DeviceObject* clipper) = 0;
    // IDirectDrawSurface7::SetClipper on the primary surface; result ignored.
    virtual void attachClipper(DeviceObject primary, DeviceObject clipper) = 0;
    // IDirectDrawClipper::SetHWnd(0, window); result ignored.
    virtual void setClipperWindow(DeviceObject clipper, Window window) = 0;

    // Clears `desc` and prepares it for locking (size and DDSD_LPSURFACE).
    virtual void prepareSurfaceDesc(SurfaceDescStorage* desc) = 0;
    // IDirectDraw7::CreateSurface for an off-screen plain surface of
    // width x height in `format`, no memory placement requested.
    virtual DeviceResult createOffscreenSurface(DeviceObject ddraw, SurfaceFormat format,
                                                int32_t width, int32_t height,
                                                DeviceObject* surface) = 0;
    // IDirectDrawSurface7::Lock of the whole surface into `desc`, flags 0
    // (a busy surface fails instead of waiting). On success `locked` tells
    // where the memory is.
    virtual DeviceResult lock(DeviceObject surface, SurfaceDescStorage* desc,
                              LockedSurface* locked) = 0;
    // IDirectDrawSurface7::Unlock(no rectangle); result ignored.
    virtual void unlock(DeviceObject surface) = 0;
    // IDirectDrawSurface7::Blt on `primary`: `source` of `surface` stretched
    // onto `destination`, flags 0 (no waiting), no effects.
    virtual DeviceResult blit(DeviceObject primary, const Rect& destination, DeviceObject surface,
                              const Rect& source) = 0;
    // IDirectDrawSurface7::Restore.
    virtual void restore(DeviceObject surface) = 0;
    // Release of any display object.
    virtual void release(DeviceObject object) = 0;
};

}  // namespace kapl::platform
