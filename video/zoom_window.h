// The rule of the zoom window, shared by the library and the tools that
// show where a zoom goes.
#pragma once

#include <cstdint>

namespace kapl {

// Offset of the zoom window's corner for a point at `point` on an axis of
// `size` pixels: the point's distance from a quarter of the size, clamped
// to 0..size/2.
inline int64_t ZoomOffset(int64_t point, int64_t size) {
    const int64_t quarter = size >> 2;
    const int64_t half = size >> 1;
    if (point < quarter) return 0;
    if (point > quarter + half) return half;
    return point - quarter;
}

}  // namespace kapl
