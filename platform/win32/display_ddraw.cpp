// The display on DirectDraw 7, windowed: a DirectDraw object sharing the
// display (DDSCL_NORMAL), its primary surface, the one clipper of the
// process attached to it, and off-screen plain surfaces that are blitted
// onto the primary surface clipped to the player's window.
#include <ddraw.h>
#include <windows.h>

#include <cstring>

#include "platform/win32/backends_win32.h"

namespace kapl::platform {

namespace {

RECT ToRect(const Rect& r) {
    return RECT{r.left, r.top, r.right, r.bottom};
}

class DirectDrawSurface final : public DisplaySurface {
  public:
    DirectDrawSurface(IDirectDrawSurface7* surface, SurfaceFormat format, int32_t width,
                      int32_t height)
        : surface_(surface), format_(format), width_(width), height_(height) {
        // Prepared once and handed to every lock, which fills it.
        std::memset(&desc_, 0, sizeof desc_);
        desc_.dwSize = sizeof desc_;
        desc_.dwFlags = DDSD_LPSURFACE;
    }

    IDirectDrawSurface7* object() const { return surface_; }

    SurfaceFormat format() const override { return format_; }
    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    MemoryKind memoryKind() override {
        // Asked of DirectDraw the first time it is wanted.
        if (memory_ == MemoryKind::kUnknown) {
            DDSURFACEDESC2 desc;
            std::memset(&desc, 0, sizeof desc);
            desc.dwSize = sizeof desc;
            if (SUCCEEDED(surface_->GetSurfaceDesc(&desc))) {
                if (desc.ddsCaps.dwCaps & DDSCAPS_VIDEOMEMORY)
                    memory_ = MemoryKind::kVideo;
                else if (desc.ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY)
                    memory_ = MemoryKind::kSystem;
            }
        }
        return memory_;
    }
    DeviceResult lock(LockedSurface* locked) override {
        // Flags 0: a busy surface fails (STILL_DRAWING) instead of waiting.
        const HRESULT result = surface_->Lock(nullptr, &desc_, 0, nullptr);
        if (SUCCEEDED(result)) {
            locked->bits = static_cast<uint8_t*>(desc_.lpSurface);
            locked->pitch = desc_.lPitch;
        }
        return result;
    }
    void unlock() override { surface_->Unlock(nullptr); }
    void restore() override { surface_->Restore(); }
    void release() override {
        surface_->Release();
        FreeObject(this);
    }

  private:
    IDirectDrawSurface7* const surface_;
    const SurfaceFormat format_;
    const int32_t width_;
    const int32_t height_;
    DDSURFACEDESC2 desc_;
    MemoryKind memory_ = MemoryKind::kUnknown;
};

class DirectDrawDevice final : public DisplayDevice {
  public:
    DirectDrawDevice(IDirectDraw7* ddraw, IDirectDrawSurface7* primary, IDirectDrawClipper* clipper)
        : ddraw_(ddraw), primary_(primary), clipper_(clipper) {}

    DisplaySurface* createSurface(SurfaceFormat format, int32_t width, int32_t height) override {
        DDSURFACEDESC2 desc;
        std::memset(&desc, 0, sizeof desc);
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
        desc.dwHeight = static_cast<DWORD>(height);
        desc.dwWidth = static_cast<DWORD>(width);
        // No memory placement asked for: DirectDraw chooses.
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
        desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        switch (format) {
            case SurfaceFormat::kYuy2:
                desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC | DDPF_YUV;
                desc.ddpfPixelFormat.dwFourCC = MAKEFOURCC('Y', 'U', 'Y', '2');
                desc.ddpfPixelFormat.dwYUVBitCount = 16;
                break;
            case SurfaceFormat::kRgb32:
                desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
                desc.ddpfPixelFormat.dwRGBBitCount = 32;
                desc.ddpfPixelFormat.dwRBitMask = 0x00FF0000;
                desc.ddpfPixelFormat.dwGBitMask = 0x0000FF00;
                desc.ddpfPixelFormat.dwBBitMask = 0x000000FF;
                break;
            default:
                return nullptr;
        }
        IDirectDrawSurface7* object = nullptr;
        if (FAILED(ddraw_->CreateSurface(&desc, &object, nullptr)) || object == nullptr)
            return nullptr;
        auto* surface = MakeObject<DirectDrawSurface>(object, format, width, height);
        if (surface == nullptr) object->Release();
        return surface;
    }

    DeviceResult show(DisplaySurface& surface, const Rect& source, Window window,
                      const Rect& destination) override {
        IDirectDrawSurface7* const from = static_cast<DirectDrawSurface&>(surface).object();
        return target_.show(
            window, [this](Window to) { moveClipper(to); },
            [&]() -> DeviceResult {
                RECT to = ToRect(destination);
                RECT part = ToRect(source);
                // Flags 0: no waiting, no effects.
                return primary_->Blt(&to, from, &part, 0, nullptr);
            });
    }

    void useWindow(Window window) override {
        target_.point(window, [this](Window to) { moveClipper(to); });
    }

    void restoreScreen() override { primary_->Restore(); }

    void giveBackAfterFault() override { target_.giveBackAfterFault(); }

    void close() override {
        if (clipper_ != nullptr) clipper_->Release();
        primary_->Release();
        ddraw_->Release();
        FreeObject(this);
    }

  private:
    // Without a clipper pictures are blitted unclipped.
    void moveClipper(Window window) {
        if (clipper_ != nullptr) clipper_->SetHWnd(0, static_cast<HWND>(window));
    }

    IDirectDraw7* const ddraw_;
    IDirectDrawSurface7* const primary_;
    IDirectDrawClipper* const clipper_;
    SharedWindowTarget target_;
};

}  // namespace

DisplayDevice* OpenDirectDraw(void*) {
    void* made = nullptr;
    if (FAILED(DirectDrawCreateEx(nullptr, &made, IID_IDirectDraw7, nullptr)) || made == nullptr)
        return nullptr;
    auto* ddraw = static_cast<IDirectDraw7*>(made);
    if (FAILED(ddraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL))) {
        ddraw->Release();
        return nullptr;
    }
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface7* primary = nullptr;
    if (FAILED(ddraw->CreateSurface(&desc, &primary, nullptr)) || primary == nullptr) {
        ddraw->Release();
        return nullptr;
    }
    IDirectDrawClipper* clipper = nullptr;
    if (FAILED(ddraw->CreateClipper(0, &clipper, nullptr))) clipper = nullptr;
    if (clipper != nullptr) primary->SetClipper(clipper);
    auto* device = MakeObject<DirectDrawDevice>(ddraw, primary, clipper);
    if (device == nullptr) {
        if (clipper != nullptr) clipper->Release();
        primary->Release();
        ddraw->Release();
    }
    return device;
}

}  // namespace kapl::platform
