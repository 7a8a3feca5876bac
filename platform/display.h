// The display device: DirectDraw 7 in windowed mode on Windows, SDL2 on
// Linux, none when headless. The library keeps one device object, its
// primary surface and one clipper for the process, and an off-screen surface
// per player whose video preview is on.
#pragma once

#include <cstdint>

#include "platform/sync.h"
#include "platform/types.h"

namespace kapl::platform {

// Pixel format of a player's off-screen surface.
enum class SurfaceFormat {
    kYuy2,   // FOURCC "YUY2", 16 bits a pixel: Y0 U0 Y1 V0
    kRgb32,  // 32 bits a pixel, masks 0x00FF0000, 0x0000FF00, 0x000000FF
    // The decoder's planes as they are (FOURCC "IYUV"): a Y plane of width x
    // height and U and V planes of (width + 1) / 2 x (height + 1) / 2
    // samples, where a lock says; any size. Only for a device whose
    // showsPlanes() holds.
    kIyuv,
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
    // A planar surface's chroma planes (SurfaceFormat::kIyuv), each with
    // rows of chromaPitch bytes; bits and pitch are its Y plane.
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    int32_t chromaPitch = 0;
};

// The contract of a display backend. Objects cross as opaque DeviceObject
// values; the Windows backend maps each call to one DirectDraw call
// (IDirectDraw7, IDirectDrawSurface7, IDirectDrawClipper), the others
// simulate it.
//
// Order: createDirectDraw, setCooperativeLevelNormal, createPrimarySurface,
// createClipper and attachClipper once per start of the library, in that
// order (a failure of one of the first three ends the set-up: the library
// releases what was made and starts without video); then any number of
// off-screen surfaces, each made with prepareSurfaceDesc and
// createOffscreenSurface, then locked, unlocked and blitted many times, and
// released once; at shutdown the clipper, the primary surface and the
// DirectDraw object are released, after every off-screen surface.
//
// Threads: the set-up and release of the device run on the application thread
// inside KAPL_InitSDK and KAPL_ReleaseSDK. Off-screen surfaces are made and
// released on application threads holding the player's control lock
// (KAPL_SetVideoPreview, KAPL_OpenFile, KAPL_OpenStream, KAPL_ReleasePlayer,
// KAPL_ReleaseSDK), never while a thread draws into them. lock, unlock and
// restore of a player's surface run on the thread that decodes the player,
// one at a time per surface. setClipperWindow and blit run there and on
// application threads (KAPL_SetVideoPreview, KAPL_RefreshWindow), through
// show() and pointClipper(), which make a clipper switch and the blit that
// follows it one unit for the whole process. The core holds no lock while it
// calls the device, apart from a player's control mutex while it makes or
// releases that player's surface.
//
// Failures: a DeviceResult other than DEVICE_OK. SURFACE_LOST from lock or
// blit makes the core call restore once and go on (the next picture is drawn
// whole); STILL_DRAWING and other failures cost that one picture. Calls that
// return nothing cannot fail in a way the core looks at.
class DisplayDevice {
  public:
    virtual ~DisplayDevice() = default;

    // The display device of the process (DirectDrawCreateEx for
    // IID_IDirectDraw7 on the default display). Fails when there is none:
    // the library then starts without video output.
    virtual DeviceResult createDirectDraw(DeviceObject* ddraw) = 0;
    // Shares the display with other windows (SetCooperativeLevel(no window,
    // DDSCL_NORMAL)). A failure ends the set-up.
    virtual DeviceResult setCooperativeLevelNormal(DeviceObject ddraw) = 0;
    // The primary surface, which blits draw on (DDSCAPS_PRIMARYSURFACE). A
    // failure ends the set-up.
    virtual DeviceResult createPrimarySurface(DeviceObject ddraw, DeviceObject* primary) = 0;
    // The one clipper of the process (CreateClipper(0, ...)). Without it
    // pictures are blitted unclipped.
    virtual DeviceResult createClipper(DeviceObject ddraw, DeviceObject* clipper) = 0;
    // Attaches the clipper to the primary surface (SetClipper); result
    // ignored.
    virtual void attachClipper(DeviceObject primary, DeviceObject clipper) = 0;
    // Makes later blits clip to `window` (SetHWnd(0, window)); result
    // ignored.
    virtual void setClipperWindow(DeviceObject clipper, Window window) = 0;

    // Clears `desc` and prepares it for locking (size and DDSD_LPSURFACE);
    // called before each createOffscreenSurface.
    virtual void prepareSurfaceDesc(SurfaceDescStorage* desc) = 0;
    // An off-screen plain surface of width x height in `format`, no memory
    // placement asked for. A refused format makes the core try the next one.
    virtual DeviceResult createOffscreenSurface(DeviceObject ddraw, SurfaceFormat format,
                                                int32_t width, int32_t height,
                                                DeviceObject* surface) = 0;
    // Locks the whole surface into `desc`, flags 0: a busy surface fails
    // (STILL_DRAWING) instead of waiting. On success `locked` tells where the
    // memory is; the core writes the picture there and unlocks.
    virtual DeviceResult lock(DeviceObject surface, SurfaceDescStorage* desc,
                              LockedSurface* locked) = 0;
    // Ends a lock (Unlock(no rectangle)); result ignored.
    virtual void unlock(DeviceObject surface) = 0;
    // Stretches `source` of `surface` onto `destination` of the primary
    // surface, clipped by the clipper's window (Blt, flags 0: no waiting, no
    // effects). A refused rectangle or a busy device fails without drawing.
    virtual DeviceResult blit(DeviceObject primary, const Rect& destination, DeviceObject surface,
                              const Rect& source) = 0;
    // Gives a lost surface its memory back, not its content (Restore).
    virtual void restore(DeviceObject surface) = 0;
    // Releases any object this device made; it is not used again.
    virtual void release(DeviceObject object) = 0;
    // True when the device shows planar surfaces (kIyuv) for less work than
    // packed ones: the core then asks for one first and copies the decoder's
    // planes into it unpacked. DirectDraw surfaces are never planar.
    virtual bool showsPlanes() { return false; }

    // Shows `source` of `surface` in `window`: points the clipper (when
    // there is one) at the window if it was last pointed at another, then
    // blits. Called from any thread; two calls at once are made one after
    // the other, so a picture is never clipped to another player's window.
    // The core holds no lock of its own across it. This default serialises
    // on a lock of the device's own; a backend whose blit takes another
    // thread's lock (a window system's event queue) overrides it.
    virtual DeviceResult show(DeviceObject primary, DeviceObject clipper, Window window,
                              const Rect& destination, DeviceObject surface, const Rect& source);
    // Points the clipper at `window` if it was last pointed at another
    // (KAPL_SetVideoPreview); the same unit as show().
    virtual void pointClipper(DeviceObject clipper, Window window);
    // The clipper is new: the window it was last pointed at is forgotten.
    // Called at each set-up of the device.
    void forgetClipperWindow();
    // After a fault survived on this thread inside show(): gives its lock back.
    void giveBackAfterFault() { showLock_.giveBackIfHeldHere(); }

  private:
    Mutex showLock_{LockRank::kBackend};
    Window clipperWindow_ = nullptr;  // guarded by showLock_
};

}  // namespace kapl::platform
