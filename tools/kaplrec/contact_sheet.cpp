/*
 * Shrinks pictures to thumbnails and sets them out with their captions in one RGB image. add()
 * converts and scales a picture as it arrives, so what stays in memory for each is a thumbnail and
 * its caption. compose() sizes the grid from what was added, copies the thumbnails in and has
 * DrawText put the captions under them. It changes no member, so more pictures can be added
 * afterwards and the sheet composed again.
 */
#include "tools/kaplrec/contact_sheet.h"

#include <algorithm>
#include <cstring>

#include "stb/stb_easy_font.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include "stb/stb_image_resize.h"

namespace kaplrec {

namespace {

constexpr int32_t GAP = 6;              // pixels between and around the cells
constexpr int32_t CAPTION_HEIGHT = 14;  // the font is 7 pixels high at most, with room around it
constexpr uint8_t BACKGROUND = 24;
constexpr uint8_t TEXT_COLOUR[3] = {235, 235, 235};

}  // namespace

void DrawText(RgbImage& image, int32_t x, int32_t y, const std::string& text,
              const uint8_t colour[3]) {
    // The font takes a mutable, zero-terminated array, hence the copy.
    std::vector<char> chars(text.begin(), text.end());
    chars.push_back('\0');
    // 16 bytes a vertex, 4 vertices a quad; 270 bytes of quads a character is
    // what the font's documentation asks for.
    std::vector<unsigned char> vertices(chars.size() * 270 + 64);
    // The text is laid out at the origin, and x and y are added to each quad below. The font's own
    // vertex colour is not used.
    const int quads = stb_easy_font_print(0, 0, chars.data(), nullptr, vertices.data(),
                                          static_cast<int>(vertices.size()));
    for (int q = 0; q < quads; ++q) {
        float corner[2][2];
        // Vertices 0 and 2 are the top left and bottom right corners, and each vertex begins with
        // its x and y as floats.
        std::memcpy(corner[0], vertices.data() + (q * 4 + 0) * 16, 8);
        std::memcpy(corner[1], vertices.data() + (q * 4 + 2) * 16, 8);
        // Clipping also drops quads that lie wholly outside, since their end then is not past
        // their start. With x = -3, a quad over columns 0 to 5 fills columns 0 and 1.
        const int32_t x0 = std::max<int32_t>(0, x + static_cast<int32_t>(corner[0][0]));
        const int32_t y0 = std::max<int32_t>(0, y + static_cast<int32_t>(corner[0][1]));
        const int32_t x1 = std::min<int32_t>(image.width, x + static_cast<int32_t>(corner[1][0]));
        const int32_t y1 = std::min<int32_t>(image.height, y + static_cast<int32_t>(corner[1][1]));
        for (int32_t row = y0; row < y1; ++row) {
            for (int32_t column = x0; column < x1; ++column) {
                std::memcpy(image.pixel(column, row), colour, 3);
            }
        }
    }
}

// One thumbnail height serves every picture. The product is taken in 64 bits and the quotient
// rounds down: 704x576 at a width of 160 gives 576 * 160 / 704 = 130.
ContactSheet::ContactSheet(int32_t sourceWidth, int32_t sourceHeight, int32_t thumbnailWidth,
                           int32_t columns)
    : thumbnailWidth_(std::max(1, thumbnailWidth)),
      thumbnailHeight_(std::max<int32_t>(
          1, static_cast<int32_t>(int64_t{sourceHeight} * std::max(1, thumbnailWidth) /
                                  std::max(1, sourceWidth)))),
      columns_(std::max(1, columns)) {}

void ContactSheet::add(const PictureRef& picture, const std::string& caption) {
    const RgbImage full = ToRgb(picture);
    Cell cell{RgbImage(thumbnailWidth_, thumbnailHeight_), caption};
    // A stride of 0 tells the resizer that rows are packed without padding; 3 is the number of
    // channels.
    stbir_resize_uint8(full.rgb.data(), full.width, full.height, 0, cell.thumbnail.rgb.data(),
                       thumbnailWidth_, thumbnailHeight_, 0, 3);
    cells_.push_back(std::move(cell));
}

RgbImage ContactSheet::compose() const {
    int32_t cellWidth = thumbnailWidth_;
    // The widest caption widens every cell, so neighbouring captions do not overlap.
    for (const Cell& cell : cells_) {
        std::vector<char> text(cell.caption.begin(), cell.caption.end());
        text.push_back('\0');
        cellWidth = std::max(cellWidth, stb_easy_font_width(text.data()));
    }
    const int32_t cellHeight = thumbnailHeight_ + CAPTION_HEIGHT;
    const int32_t count = static_cast<int32_t>(cells_.size());
    // Fewer pictures than columns make a narrower sheet, and no pictures at all still give one
    // blank cell. Five pictures at four columns need (5 + 3) / 4 = 2 rows.
    const int32_t columns = std::max(1, std::min(columns_, count));
    const int32_t rows = std::max(1, (count + columns - 1) / columns);
    RgbImage sheet(GAP + columns * (cellWidth + GAP), GAP + rows * (cellHeight + GAP), BACKGROUND);
    for (int32_t i = 0; i < count; ++i) {
        const Cell& cell = cells_[static_cast<size_t>(i)];
        const int32_t left = GAP + (i % columns) * (cellWidth + GAP);
        const int32_t top = GAP + (i / columns) * (cellHeight + GAP);
        const int32_t inset = (cellWidth - thumbnailWidth_) / 2;
        for (int32_t row = 0; row < thumbnailHeight_; ++row) {
            std::memcpy(sheet.pixel(left + inset, top + row),
                        cell.thumbnail.rgb.data() + static_cast<size_t>(row) * thumbnailWidth_ * 3,
                        static_cast<size_t>(thumbnailWidth_) * 3);
        }
        DrawText(sheet, left, top + thumbnailHeight_ + 4, cell.caption, TEXT_COLOUR);
    }
    return sheet;
}

}  // namespace kaplrec
