// Zoom and crop of the shown picture, for an index in range.
#pragma once

namespace kapl {

// KAPL_ZoomIn: a step towards (x, y) in picture pixels, or (zoom 0) the
// whole picture again.
void ZoomIn(int index, int zoom, int x, int y);

// KAPL_SetVideoCrop: stores the crop with its two lowest bits cleared and
// returns it.
int SetVideoCrop(int index, int crop);

}  // namespace kapl
