// A contact sheet: pictures scaled down in a grid, each with a line of text
// under it.
#pragma once

#include <string>
#include <vector>

#include "tools/kaplrec/frame_decoder.h"
#include "tools/kaplrec/picture_file.h"

namespace kaplrec {

class ContactSheet {
  public:
    // Pictures of `sourceWidth` x `sourceHeight` become thumbnails
    // `thumbnailWidth` wide (the height keeps the shape), `columns` a row.
    ContactSheet(int32_t sourceWidth, int32_t sourceHeight, int32_t thumbnailWidth,
                 int32_t columns);

    void add(const PictureRef& picture, const std::string& caption);
    size_t size() const { return cells_.size(); }

    RgbImage compose() const;

  private:
    struct Cell {
        RgbImage thumbnail;
        std::string caption;
    };
    int32_t thumbnailWidth_;
    int32_t thumbnailHeight_;
    int32_t columns_;
    std::vector<Cell> cells_;
};

// Draws `text` with its top left corner at (x, y), clipped to the image.
void DrawText(RgbImage& image, int32_t x, int32_t y, const std::string& text,
              const uint8_t colour[3]);

}  // namespace kaplrec
