/*
 * Converts bottom-up four-byte pixels to top-down RGB and writes RGB pictures as PNG files.
 * WritePng encodes the whole picture into memory through Append before it opens the file, so a
 * failed encoding leaves an existing file untouched.
 */
#include "tools/kaplview/picture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#include "stb/stb_image_write.h"

namespace kaplview {

RgbImage FromBottomUpRgb32(const uint8_t* bgr0, int width, int height) {
    RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        // Rows are taken from the end: with a height of 3, target row 0 reads source row 2.
        const uint8_t* source = bgr0 + static_cast<size_t>(height - 1 - y) * width * 4;
        uint8_t* target = image.pixel(0, y);
        for (int x = 0; x < width; ++x) {
            // Blue and red change places, and the fourth source byte is dropped.
            target[x * 3 + 0] = source[x * 4 + 2];
            target[x * 3 + 1] = source[x * 4 + 1];
            target[x * 3 + 2] = source[x * 4 + 0];
        }
    }
    return image;
}

namespace {

// The encoder's output callback. `context` is the byte vector, and each piece is added at its end,
// so the output may arrive in several calls.
void Append(void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(context);
    const auto* begin = static_cast<const uint8_t*>(data);
    bytes->insert(bytes->end(), begin, begin + size);
}

}  // namespace

bool WritePng(const std::string& path, const RgbImage& image, std::string& error) {
    if (image.width <= 0 || image.height <= 0) {
        error = "no picture to write to '" + path + "'";
        return false;
    }
    std::vector<uint8_t> bytes;
    // The last argument is the distance between rows in bytes: three a pixel, with no padding.
    if (!stbi_write_png_to_func(Append, &bytes, image.width, image.height, 3, image.rgb.data(),
                                image.width * 3)) {
        error = "cannot encode a PNG for '" + path + "'";
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The file is closed even after a short write, so the handle is released. The result counts
    // because buffered bytes may reach the disk only at the close.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = "cannot write '" + path + "': the disk refused the bytes";
        return false;
    }
    return true;
}

}  // namespace kaplview
