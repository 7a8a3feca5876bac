// Pictures as PNG or BMP files, converted from the decoder's YUV 4:2:0 with
// the library's own conversion (the colours of a player's snapshot).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kaplrec/frame_decoder.h"

namespace kaplrec {

// Packed 8-bit red, green, blue, top row first.
struct RgbImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgb;

    RgbImage() = default;
    RgbImage(int32_t w, int32_t h, uint8_t fill = 0)
        : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3, fill) {}
    uint8_t* pixel(int32_t x, int32_t y) {
        return rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
    }
};

RgbImage ToRgb(const PictureRef& picture);

enum class ImageFormat { kPng, kBmp };

// The format that the file name asks for (.png or .bmp, any case); throws
// ToolError for any other name.
ImageFormat ImageFormatOf(const std::string& path);

// Writes `image` to `path` as its name asks, never half-written.
void WriteImage(const RgbImage& image, const std::string& path, bool force,
                const std::vector<std::string>& inputs);

}  // namespace kaplrec
