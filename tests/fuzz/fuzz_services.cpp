#include "tests/fuzz/fuzz_services.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "api/testing_seam.h"
#include "kaplsdk.h"
#include "platform/platform.h"

namespace kapl::fuzz {
namespace {

using platform::DeviceObject;
using platform::DeviceResult;

class RunOnlyGuard final : public platform::FaultGuard {
  public:
    bool run(Body body, void* context) override {
        body(context);
        return true;
    }
};

// Every object is a heap block; a surface holds its rows.
class MemoryDisplay final : public platform::DisplayDevice {
  public:
    DeviceResult createDirectDraw(DeviceObject* ddraw) override {
        *ddraw = new Surface{};
        return platform::kDeviceOk;
    }
    DeviceResult setCooperativeLevelNormal(DeviceObject) override { return platform::kDeviceOk; }
    DeviceResult createPrimarySurface(DeviceObject, DeviceObject* primary) override {
        *primary = new Surface{};
        return platform::kDeviceOk;
    }
    DeviceResult createClipper(DeviceObject, DeviceObject* clipper) override {
        *clipper = new Surface{};
        return platform::kDeviceOk;
    }
    void attachClipper(DeviceObject, DeviceObject) override {}
    void setClipperWindow(DeviceObject, platform::Window) override {}
    void prepareSurfaceDesc(platform::SurfaceDescStorage* desc) override {
        std::memset(desc, 0, sizeof *desc);
    }
    DeviceResult createOffscreenSurface(DeviceObject, platform::SurfaceFormat format, int32_t width,
                                        int32_t height, DeviceObject* surface) override {
        *surface = nullptr;
        if (width <= 0 || height <= 0 || width > 4096 || height > 4096)
            return platform::kDeviceFailed;
        auto* made = new Surface{};
        made->pitch = width * (format == platform::SurfaceFormat::kRgb32 ? 4 : 2);
        made->rows.assign(static_cast<size_t>(made->pitch) * height, 0);
        *surface = made;
        return platform::kDeviceOk;
    }
    DeviceResult lock(DeviceObject surface, platform::SurfaceDescStorage*,
                      platform::LockedSurface* locked) override {
        auto* s = static_cast<Surface*>(surface);
        locked->bits = s->rows.data();
        locked->pitch = s->pitch;
        return platform::kDeviceOk;
    }
    void unlock(DeviceObject) override {}
    DeviceResult blit(DeviceObject, const platform::Rect&, DeviceObject,
                      const platform::Rect&) override {
        return platform::kDeviceOk;
    }
    void restore(DeviceObject) override {}
    void release(DeviceObject object) override { delete static_cast<Surface*>(object); }

  private:
    struct Surface {
        int32_t pitch = 0;
        std::vector<uint8_t> rows;
    };
};

}  // namespace

void SnapshotBuffers::request(int player) {
    int width = 0;
    int height = 0;
    KAPL_GetBitmapSize(player, &width, &height);
    if (width <= 0 || height <= 0) return;
    buffers_.push_back(std::make_unique<uint8_t[]>(static_cast<size_t>(width) * height * 4));
    KAPL_GetBitmap(player, buffers_.back().get());
}

void StartLibrary() {
    static std::once_flag started;
    std::call_once(started, [] {
        static RunOnlyGuard guard;
        static MemoryDisplay display;
        static platform::Platform services = platform::DefaultPlatform();
        services.faultGuard = &guard;
        services.display = &display;
        InstallServicesForTesting(&services);
        KAPL_InitSDK();
    });
}

}  // namespace kapl::fuzz
