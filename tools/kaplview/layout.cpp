/*
 * Turns a cell count and a client size into pixel rectangles, and turns points back into cells and
 * frames. LayoutGrid cuts the client area into a square of cells and each cell into video, text
 * lines and slider; CellAt searches that list for a point, while SliderFrame and SliderKnob
 * convert between slider columns and frames. It is integer arithmetic on the arguments alone, with
 * no state kept between calls.
 */
#include "tools/kaplview/layout.h"

#include <algorithm>

namespace kaplview {

bool IsGridSize(int count) {
    return count == 1 || count == 4 || count == 9 || count == 16;
}

int GridSide(int count) {
    // Rounds up to the next full square: 5 gives 3, because 2 * 2 is less than 5. A count below 1
    // gives 1.
    int side = 1;
    while (side * side < count) ++side;
    return side;
}

int NextGridSize(int count) {
    const int side = GridSide(count);
    return side >= 4 ? 1 : (side + 1) * (side + 1);
}

int GridSizeFor(int count) {
    // The inner max turns 0 into one cell and the outer min stops at four a side, so 5 becomes 9
    // and 20 becomes 16.
    const int side = std::min(GridSide(std::max(count, 1)), 4);
    return side * side;
}

namespace {

// The start of part `index` of `parts` over `length` pixels.
int PartStart(int length, int parts, int index) {
    // The product is taken in 64 bits so that it cannot overflow. 100 pixels in 3 parts start at
    // 0, 33 and 66 and end at 100, so neighbours meet without losing a pixel.
    return static_cast<int>(static_cast<long long>(length) * index / parts);
}

}  // namespace

std::vector<CellLayout> LayoutGrid(int count, Size client) {
    const int side = GridSide(std::max(count, 1));
    std::vector<CellLayout> cells;
    cells.reserve(static_cast<size_t>(side) * side);
    for (int row = 0; row < side; ++row) {
        for (int column = 0; column < side; ++column) {
            CellLayout c;
            c.cell.left = PartStart(client.width, side, column);
            c.cell.right = PartStart(client.width, side, column + 1);
            c.cell.top = PartStart(client.height, side, row);
            c.cell.bottom = PartStart(client.height, side, row + 1);
            // The gap goes to the right of and under every cell but the
            // last ones.
            Rect inner = c.cell;
            if (column + 1 < side) inner.right -= CELL_GAP;
            if (row + 1 < side) inner.bottom -= CELL_GAP;
            // In a cell too low for the strip, the strip starts at the cell's top and the video
            // area is left with no height.
            const int statusTop = std::max(inner.top, inner.bottom - STATUS_HEIGHT);
            c.video = {inner.left, inner.top, inner.right, statusTop};
            c.status = {inner.left, statusTop, inner.right, inner.bottom};
            c.title = {inner.left, statusTop, inner.right,
                       std::min(inner.bottom, statusTop + TEXT_LINE_HEIGHT)};
            c.state = {inner.left, c.title.bottom, inner.right,
                       std::min(inner.bottom, c.title.bottom + TEXT_LINE_HEIGHT)};
            c.slider = {inner.left, c.state.bottom, inner.right, inner.bottom};
            cells.push_back(c);
        }
    }
    return cells;
}

std::optional<int> CellAt(const std::vector<CellLayout>& cells, int x, int y) {
    for (size_t i = 0; i < cells.size(); ++i) {
        // The test uses the whole cell, gap included, so a point in a gap belongs to the cell left
        // of it or above it.
        if (cells[i].cell.contains(x, y)) return static_cast<int>(i);
    }
    return std::nullopt;
}

int SliderFrame(const Rect& slider, int x, int totalFrames) {
    // Also keeps the division below from dividing by zero.
    if (totalFrames <= 1 || slider.width() <= 1) return 0;
    const int offset = std::clamp(x - slider.left, 0, slider.width() - 1);
    // With 101 columns and 11 frames, column 50 gives 50 * 10 / 100 = frame 5, and the last column
    // gives exactly frame 10.
    return static_cast<int>(static_cast<long long>(offset) * (totalFrames - 1) /
                            (slider.width() - 1));
}

Rect SliderKnob(const Rect& slider, int frame, int totalFrames) {
    constexpr int KNOB_WIDTH = 6;
    int centre = slider.left;
    if (totalFrames > 1 && slider.width() > 1) {
        const int clamped = std::clamp(frame, 0, totalFrames - 1);
        centre += static_cast<int>(static_cast<long long>(clamped) * (slider.width() - 1) /
                                   (totalFrames - 1));
    }
    // The knob is centred on its column but kept inside the slider. The max keeps the upper bound
    // from falling below the lower one, which std::clamp does not allow, when the slider is
    // narrower than the knob.
    const int left = std::clamp(centre - KNOB_WIDTH / 2, slider.left,
                                std::max(slider.left, slider.right - KNOB_WIDTH));
    return {left, slider.top, std::min(left + KNOB_WIDTH, slider.right), slider.bottom};
}

}  // namespace kaplview
