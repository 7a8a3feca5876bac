// What a face paints: a list of filled rectangles, outlines and text lines in
// client coordinates, and the video areas where the pictures go. Made from
// the state alone, so it is the same on every face.
#pragma once

#include <string>
#include <vector>

#include "tools/kaplview/geometry.h"
#include "tools/kaplview/layout.h"
#include "tools/kaplview/model.h"

namespace kaplview {

struct DrawItem {
    enum class Kind {
        kFill,     // `rect` filled with `colour`
        kOutline,  // a one-pixel frame inside `rect`
        kText,     // `text` from the top left of `rect`, one line, clipped to `rect`
    };
    Kind kind = Kind::kFill;
    Rect rect;
    Colour colour;
    std::string text;
};

// A cell's pictures: where they go and which part of them is shown.
struct VideoArea {
    int player = -1;  // the library's player; -1: nothing to show
    Rect video;       // client pixels
    Rect shown;       // picture pixels: the zoom window less the crop
};

struct Scene {
    Colour background;  // everything not covered by an item or a video area
    // Painted in order, over the background; never over a video area.
    std::vector<DrawItem> items;
    // The pictures, unless the help overlay hides them. A face whose
    // pictures the library draws leaves these areas to it; a face that draws
    // them fills an area black until it has a picture for it.
    std::vector<VideoArea> videos;
};

// The scene of `state` laid out as `cells` (LayoutGrid of its cell count).
Scene BuildScene(const ViewerState& state, const std::vector<CellLayout>& cells, Size client);

}  // namespace kaplview
