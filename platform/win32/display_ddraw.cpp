/*
 * Puts pictures on the screen through DirectDraw 7. A caller creates the DirectDraw object, sets
 * the cooperative level, then makes the primary surface, a clipper tied to a window, and an
 * offscreen surface. Frames are written into the offscreen surface between lock() and unlock(),
 * and blit() copies them to the primary. HRESULTs go back unchanged, so retrying and restoring
 * lost surfaces is left to the caller.
 */
#include <ddraw.h>
#include <windows.h>

#include <cstring>

#include "platform/win32/backends_win32.h"

namespace kapl::platform {

// DirectDraw recognises the structure version by dwSize, so a header or packing change that alters
// the size must stop the build.
static_assert(sizeof(DDSURFACEDESC2) == 124, "surface description of DirectDraw 7");
static_assert(sizeof(DDSURFACEDESC2) <= sizeof(SurfaceDescStorage), "room for the description");

namespace {

IDirectDraw7* AsDirectDraw(DeviceObject object) {
    return static_cast<IDirectDraw7*>(object);
}
IDirectDrawSurface7* AsSurface(DeviceObject object) {
    return static_cast<IDirectDrawSurface7*>(object);
}
// The storage is a plain byte block, which lets the shared interface carry a description without
// including ddraw.h.
DDSURFACEDESC2* AsDesc(SurfaceDescStorage* desc) {
    return reinterpret_cast<DDSURFACEDESC2*>(desc->bytes);
}
RECT ToRect(const Rect& r) {
    return RECT{r.left, r.top, r.right, r.bottom};
}

}  // namespace

DeviceResult DirectDrawDisplay::createDirectDraw(DeviceObject* ddraw) {
    void* object = nullptr;
    const HRESULT result = DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr);
    *ddraw = SUCCEEDED(result) ? object : nullptr;
    return result;
}

DeviceResult DirectDrawDisplay::setCooperativeLevelNormal(DeviceObject ddraw) {
    // DDSCL_NORMAL leaves the display mode alone and is the level that allows a null window; the
    // window comes in later through the clipper.
    return AsDirectDraw(ddraw)->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
}

DeviceResult DirectDrawDisplay::createPrimarySurface(DeviceObject ddraw, DeviceObject* primary) {
    DDSURFACEDESC2 desc;
    // Fields not covered by dwFlags, and the reserved ones, must be zero, or CreateSurface may
    // reject the description.
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface7* surface = nullptr;
    const HRESULT result = AsDirectDraw(ddraw)->CreateSurface(&desc, &surface, nullptr);
    *primary = SUCCEEDED(result) ? surface : nullptr;
    return result;
}

DeviceResult DirectDrawDisplay::createClipper(DeviceObject ddraw, DeviceObject* clipper) {
    IDirectDrawClipper* object = nullptr;
    const HRESULT result = AsDirectDraw(ddraw)->CreateClipper(0, &object, nullptr);
    *clipper = SUCCEEDED(result) ? object : nullptr;
    return result;
}

void DirectDrawDisplay::attachClipper(DeviceObject primary, DeviceObject clipper) {
    // The surface takes its own reference to the clipper, so the caller still has to release the
    // one it got from createClipper().
    AsSurface(primary)->SetClipper(static_cast<IDirectDrawClipper*>(clipper));
}

void DirectDrawDisplay::setClipperWindow(DeviceObject clipper, Window window) {
    // With a window set, the clip list follows that window's visible region, so blits do not paint
    // over windows that cover it.
    static_cast<IDirectDrawClipper*>(clipper)->SetHWnd(0, static_cast<HWND>(window));
}

void DirectDrawDisplay::prepareSurfaceDesc(SurfaceDescStorage* desc) {
    // Clears the whole storage, not just the 124 bytes in use; lock() passes the description on as
    // it stands and relies on dwSize being set here.
    std::memset(desc, 0, sizeof *desc);
    AsDesc(desc)->dwSize = sizeof(DDSURFACEDESC2);
    AsDesc(desc)->dwFlags = DDSD_LPSURFACE;
}

DeviceResult DirectDrawDisplay::createOffscreenSurface(DeviceObject ddraw, SurfaceFormat format,
                                                       int32_t width, int32_t height,
                                                       DeviceObject* surface) {
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    desc.dwHeight = static_cast<DWORD>(height);
    desc.dwWidth = static_cast<DWORD>(width);
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    if (format == SurfaceFormat::kYuy2) {
        desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC | DDPF_YUV;
        desc.ddpfPixelFormat.dwFourCC = MAKEFOURCC('Y', 'U', 'Y', '2');
        // YUY2 packs two pixels into four bytes (Y0 U Y1 V), hence 16 bits a pixel: a row of 352
        // pixels holds 704 bytes of picture.
        desc.ddpfPixelFormat.dwYUVBitCount = 16;
    } else {
        desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
        desc.ddpfPixelFormat.dwRGBBitCount = 32;
        // With these masks a pixel reads 0x00RRGGBB, which lies in memory as the bytes B, G, R and
        // one unused.
        desc.ddpfPixelFormat.dwRBitMask = 0x00FF0000;
        desc.ddpfPixelFormat.dwGBitMask = 0x0000FF00;
        desc.ddpfPixelFormat.dwBBitMask = 0x000000FF;
    }
    IDirectDrawSurface7* object = nullptr;
    const HRESULT result = AsDirectDraw(ddraw)->CreateSurface(&desc, &object, nullptr);
    *surface = SUCCEEDED(result) ? object : nullptr;
    return result;
}

DeviceResult DirectDrawDisplay::lock(DeviceObject surface, SurfaceDescStorage* desc,
                                     LockedSurface* locked) {
    // The null rectangle locks the whole surface, matching the null passed to Unlock.
    const HRESULT result = AsSurface(surface)->Lock(nullptr, AsDesc(desc), 0, nullptr);
    if (SUCCEEDED(result)) {
        locked->bits = static_cast<uint8_t*>(AsDesc(desc)->lpSurface);
        // The pitch is in bytes and may exceed the width of the picture, so rows must be stepped
        // by it. On failure `locked` keeps its old contents.
        locked->pitch = AsDesc(desc)->lPitch;
    }
    return result;
}

void DirectDrawDisplay::unlock(DeviceObject surface) {
    AsSurface(surface)->Unlock(nullptr);
}

DeviceResult DirectDrawDisplay::blit(DeviceObject primary, const Rect& destination,
                                     DeviceObject surface, const Rect& source) {
    RECT to = ToRect(destination);
    RECT from = ToRect(source);
    // Rectangles of different size make Blt scale the picture. No waiting is asked for here, so a
    // busy or lost surface shows in the result.
    return AsSurface(primary)->Blt(&to, AsSurface(surface), &from, 0, nullptr);
}

void DirectDrawDisplay::restore(DeviceObject surface) {
    AsSurface(surface)->Restore();
}

void DirectDrawDisplay::release(DeviceObject object) {
    // COM interfaces all begin with the IUnknown methods, so one cast serves the DirectDraw
    // object, surfaces and clippers alike. The pointer must not be null.
    static_cast<IUnknown*>(object)->Release();
}

}  // namespace kapl::platform
