// The grid's layout: 1, 4, 9 or 16 cells in a square, each a video area
// above a status strip (two lines of text and the position slider).
#pragma once

#include <optional>
#include <vector>

#include "tools/kaplview/geometry.h"

namespace kaplview {

// Text as the faces draw it: every line TEXT_LINE_HEIGHT pixels high, every
// character at most TEXT_CHAR_WIDTH pixels wide (a fixed-pitch font).
inline constexpr int TEXT_LINE_HEIGHT = 14;
inline constexpr int TEXT_CHAR_WIDTH = 7;
inline constexpr int SLIDER_HEIGHT = 10;
inline constexpr int STATUS_HEIGHT = 2 * TEXT_LINE_HEIGHT + SLIDER_HEIGHT;
// Space between cells.
inline constexpr int CELL_GAP = 2;

inline constexpr int MAX_CELLS = 16;

struct CellLayout {
    Rect cell;    // all of it
    Rect video;   // where its pictures are shown
    Rect status;  // the strip under the video: the two text lines and the slider
    Rect title;   // first text line: cell number and file
    Rect state;   // second text line: frame, time, play state, speed, flags
    Rect slider;  // the position slider
};

// Whether `count` is a grid size the viewer offers: 1, 4, 9 or 16.
bool IsGridSize(int count);

// Cells on a side: 1, 2, 3 or 4 for the grid sizes.
int GridSide(int count);

// The next grid size after `count` (16 goes back to 1).
int NextGridSize(int count);

// The smallest grid size that holds `count` cells (at most 16).
int GridSizeFor(int count);

// The cells of a grid of `count` over `client`, row by row from the top
// left. Cells share the client area evenly (the last row and column take
// the pixels left over); CELL_GAP pixels between them.
std::vector<CellLayout> LayoutGrid(int count, Size client);

// The cell under a point, if any.
std::optional<int> CellAt(const std::vector<CellLayout>& cells, int x, int y);

// The frame a click at column `x` of a slider asks for: the slider spans
// frames 0 .. totalFrames - 1 from its left to its right edge.
int SliderFrame(const Rect& slider, int x, int totalFrames);

// The slider's knob for `frame` of `totalFrames`.
Rect SliderKnob(const Rect& slider, int frame, int totalFrames);

}  // namespace kaplview
