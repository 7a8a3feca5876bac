/*
 * Tracks which part of a picture is on screen and maps a mouse position back to a picture point.
 * ZoomIn and Unzoom change the window together with the step count that pictures share. ShownPart
 * takes the crop off a copy of the window, and PicturePointAt scales a click into that part.
 */
#include "tools/kaplview/zoom.h"

#include "video/zoom_window.h"

#include <algorithm>
#include <cstdint>

namespace kaplview {

using kapl::ZoomOffset;  // the library's own rule

PictureZoom PictureZoom::Whole(Size picture) {
    PictureZoom zoom;
    zoom.picture = picture;
    zoom.window = {0, 0, picture.width, picture.height};
    return zoom;
}

void ZoomIn(PictureZoom& zoom, ZoomSteps& steps, int x, int y) {
    const int64_t width = zoom.picture.width;
    const int64_t height = zoom.picture.height;
    // The count is raised first, so it is at least 1 as a divisor. Sizes come from the whole
    // picture, not the present window: 352 wide gives 176 at step 1 and 117 at step 2.
    const int64_t next = ++steps.steps;
    const int64_t left = zoom.window.left + ZoomOffset(x, width) / next;
    const int64_t top = zoom.window.top + ZoomOffset(y, height) / next;
    zoom.window = {static_cast<int>(left), static_cast<int>(top),
                   static_cast<int>(std::min(left + width / (next + 1), width)),
                   static_cast<int>(std::min(top + height / (next + 1), height))};
}

void Unzoom(PictureZoom& zoom, ZoomSteps& steps) {
    steps.steps = 0;
    zoom.window = {0, 0, zoom.picture.width, zoom.picture.height};
}

// Clears the low two bits: 7 is stored as 4, 3 as 0.
int StoredCrop(int crop) {
    return static_cast<int>(static_cast<uint32_t>(crop) & 0xFFFFFFFCu);
}

Rect ShownPart(const PictureZoom& zoom) {
    Rect shown = zoom.window;
    shown.right = std::max(shown.left, shown.right - zoom.crop);
    shown.bottom = std::max(shown.top, shown.bottom - zoom.crop / 2);
    return shown;
}

void PicturePointAt(const PictureZoom& zoom, const Rect& video, int x, int y, int& pictureX,
                    int& pictureY) {
    const Rect shown = ShownPart(zoom);
    // The inner max keeps the upper bound at 0 or more for an empty video area, as std::clamp
    // requires.
    const int64_t column = std::clamp(x - video.left, 0, std::max(video.width() - 1, 0));
    const int64_t row = std::clamp(y - video.top, 0, std::max(video.height() - 1, 0));
    pictureX = shown.left;
    pictureY = shown.top;
    if (video.width() > 0) pictureX += static_cast<int>(column * shown.width() / video.width());
    if (video.height() > 0) pictureY += static_cast<int>(row * shown.height() / video.height());
}

}  // namespace kaplview
