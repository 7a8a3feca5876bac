/*
 * Converts decoded pictures to packed RGB and saves such images as PNG or BMP. WriteImage lets the
 * file name choose the encoder, gathers the encoded bytes in memory through AppendBytes, and
 * passes them in one piece to an OutputFile.
 */
#include "tools/kaplrec/picture_file.h"

#include <algorithm>
#include <cctype>

#include "pixel/rgb32.h"
#include "tools/kaplrec/output_file.h"
#include "tools/kaplrec/tool_error.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include "stb/stb_image_write.h"

namespace kaplrec {

RgbImage ToRgb(const PictureRef& picture) {
    RgbImage image(picture.width, picture.height);
    // The converter fills four bytes a pixel, blue first, in rows without padding.
    std::vector<uint8_t> bgrx(static_cast<size_t>(picture.width) * picture.height * 4);
    kapl::ConvertYuv420ToRgb32(bgrx.data(), picture.width * 4, picture.y, picture.u, picture.v,
                               picture.lumaPitch, picture.chromaPitch,
                               static_cast<uint32_t>(picture.width), picture.height, 0);
    const size_t pixels = static_cast<size_t>(picture.width) * picture.height;
    // Swaps red and blue and drops the fourth byte: pixel 1 takes bytes 6, 5 and 4 of bgrx into
    // rgb[3], rgb[4] and rgb[5].
    for (size_t i = 0; i < pixels; ++i) {
        image.rgb[3 * i + 0] = bgrx[4 * i + 2];
        image.rgb[3 * i + 1] = bgrx[4 * i + 1];
        image.rgb[3 * i + 2] = bgrx[4 * i + 0];
    }
    return image;
}

ImageFormat ImageFormatOf(const std::string& path) {
    // Just the last four characters count: "SHOT.PNG" gives ".png", while "a.jpeg" gives "jpeg"
    // and is refused, as is a name shorter than four.
    std::string extension = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".png") return ImageFormat::kPng;
    if (extension == ".bmp") return ImageFormat::kBmp;
    throw ToolError(path + ": the name must end in .png or .bmp");
}

namespace {

// The encoder may call this many times for one image, so each piece goes after the earlier ones.
void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

void WriteImage(const RgbImage& image, const std::string& path, bool force,
                const std::vector<std::string>& inputs) {
    // Settled first, so a bad name fails before the work of encoding.
    const ImageFormat format = ImageFormatOf(path);
    std::vector<uint8_t> encoded;
    const int ok = format == ImageFormat::kPng
                       ? stbi_write_png_to_func(&AppendBytes, &encoded, image.width, image.height,
                                                3, image.rgb.data(), image.width * 3)
                       : stbi_write_bmp_to_func(&AppendBytes, &encoded, image.width, image.height,
                                                3, image.rgb.data());
    if (!ok) throw ToolError(path + ": the picture cannot be encoded");
    // Opened only after encoding succeeded; a failed encode leaves no temporary behind.
    OutputFile out(path, force, inputs);
    out.write(encoded);
    out.commit();
}

}  // namespace kaplrec
