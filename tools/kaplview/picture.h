// Pictures the viewer writes or reads: screenshots and snapshots, as 8-bit
// RGB rows from the top.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kaplview {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3 bytes, rows from the top

    uint8_t* pixel(int x, int y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
    const uint8_t* pixel(int x, int y) const {
        return &rgb[(static_cast<size_t>(y) * width + x) * 3];
    }
};

// The library's snapshot (bottom-up RGB32: blue, green, red, 0) as an image.
RgbImage FromBottomUpRgb32(const uint8_t* bgr0, int width, int height);

// Writes `image` as a PNG file; false with the reason in `error`.
bool WritePng(const std::string& path, const RgbImage& image, std::string& error);

}  // namespace kaplview
