// Zoom and crop as the library applies them, worked out here too, so that a
// click lands on the picture point under the mouse and a face that draws
// pictures itself shows the same part of them.
//
// The library zooms in steps counted once for all players: each step since
// the last reset narrows the player's zoom window to 1 / (steps + 1) of the
// picture and moves its corner towards the point; a reset (unzoom of any
// player) sets the count to 0 and shows that player's picture whole. The
// crop cuts its pixels off the right edge of the zoom window and half as
// many off the bottom edge; it is stored as a multiple of 4.
#pragma once

#include "tools/kaplview/geometry.h"

namespace kaplview {

// The library's zoom step count, one for the process.
struct ZoomSteps {
    int steps = 0;
};

struct PictureZoom {
    Size picture;  // pixels of the recording's pictures
    Rect window;   // the zoom window, in picture pixels
    int crop = 4;  // as the library stores it

    // Starts with the whole picture and the library's default crop.
    static PictureZoom Whole(Size picture);
};

// One step towards picture point (x, y), as KAPL_ZoomIn(player, 1, x, y).
void ZoomIn(PictureZoom& zoom, ZoomSteps& steps, int x, int y);

// The whole picture, as KAPL_ZoomIn(player, 0, 0, 0).
void Unzoom(PictureZoom& zoom, ZoomSteps& steps);

// The crop as KAPL_SetVideoCrop stores it.
int StoredCrop(int crop);

// The part of the picture that is shown: the zoom window less the crop.
Rect ShownPart(const PictureZoom& zoom);

// The picture point shown at client point (x, y) of `video` (clamped into
// the shown part).
void PicturePointAt(const PictureZoom& zoom, const Rect& video, int x, int y, int& pictureX,
                    int& pictureY);

}  // namespace kaplview
