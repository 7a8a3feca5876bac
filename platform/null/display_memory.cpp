/*
 * Stands in for a screen with plain heap memory, so that drawing code runs unchanged without a
 * window system. MemoryDisplay checks each request and hands out a MemorySurface, which keeps no
 * link to the display and may outlive it. Both delete themselves, in close() and release(), and
 * must not be used afterwards.
 */
#include <new>
#include <vector>

#include "platform/null/backends_null.h"

namespace kapl::platform {

namespace {

constexpr int32_t MAX_SIDE = 8192;

// Zero marks a format without packed pixels; createSurface() turns it into a null surface.
int32_t BytesPerPixel(SurfaceFormat format) {
    switch (format) {
        case SurfaceFormat::kYuy2:
            return 2;
        case SurfaceFormat::kRgb32:
            return 4;
        case SurfaceFormat::kIyuv:  // planes are for the displays that show them
            return 0;
    }
    return 0;
}

class MemorySurface final : public DisplaySurface {
  public:
    MemorySurface(SurfaceFormat format, int32_t width, int32_t height)
        : format_(format), width_(width), height_(height), pitch_(width * BytesPerPixel(format)) {
        // Rows follow each other without padding: 640 x 480 in kYuy2 gives a pitch of 1280 and
        // 614400 bytes.
        rows_.assign(static_cast<size_t>(pitch_) * static_cast<size_t>(height), 0);
    }
    SurfaceFormat format() const override { return format_; }
    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    MemoryKind memoryKind() override { return MemoryKind::kSystem; }
    DeviceResult lock(LockedSurface* locked) override {
        locked->bits = rows_.data();
        locked->pitch = pitch_;
        return DEVICE_OK;
    }
    void unlock() override {}
    void restore() override {}
    void release() override { delete this; }

  private:
    const SurfaceFormat format_;
    const int32_t width_;
    const int32_t height_;
    const int32_t pitch_;
    std::vector<uint8_t> rows_;
};

class MemoryDisplay final : public DisplayDevice {
  public:
    DisplaySurface* createSurface(SurfaceFormat format, int32_t width, int32_t height) override {
        if (BytesPerPixel(format) == 0) return nullptr;
        // Checked before the constructor multiplies: the pitch stays within 8192 * 4 = 32768, and
        // no negative side reaches its casts to size_t.
        if (width <= 0 || height <= 0 || width > MAX_SIDE || height > MAX_SIDE) return nullptr;
        return new (std::nothrow) MemorySurface(format, width, height);
    }
    DeviceResult show(DisplaySurface&, const Rect&, Window, const Rect&) override {
        return DEVICE_OK;
    }
    void useWindow(Window) override {}
    void restoreScreen() override {}
    void close() override { delete this; }
};

}  // namespace

DisplayDevice* OpenMemoryDisplay(void*) {
    return new (std::nothrow) MemoryDisplay();
}

}  // namespace kapl::platform
