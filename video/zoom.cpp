// Zoom and crop of the shown picture. Both only set the slot's zoom window
// (`srcRect`) and `crop`; video output takes them afresh at every blit.
#include "api/last_error.h"
#include "api/player_slot.h"

using namespace kapl;

namespace {

// Offset of the zoom window's corner for a point at `point` on an axis of
// `size` pixels: the point's distance from a quarter of the size, clamped
// to 0..size/2.
int32_t ZoomOffset(int32_t point, int32_t size) {
    const int32_t quarter = size >> 2;
    const int32_t half = size >> 1;
    if (point < quarter) return 0;
    if (point > quarter + half) return half;
    return point - quarter;
}

}  // namespace

extern "C" {

// Each step since the last reset (of any player: the count is one for the
// process) narrows the window to 1 / (steps + 1) of the picture and moves its
// corner towards the point; zoom 0 resets to the whole picture.
int KAPL_CALL KAPL_ZoomIn(int index, int zoom, int x, int y) {
    if (!IsPlayerIndex(index)) return 1;
    PlayerSlot& slot = g_players[index];
    const int32_t width = slot.width.get();
    const int32_t height = slot.height.get();
    if (!zoom) {
        g_zoomSteps.set(0);
        slot.srcRect.set({0, 0, width, height});
        return 1;
    }
    // The count stops short of overflowing (and of a division by zero).
    int32_t steps = g_zoomSteps.get();
    if (steps < INT32_MAX - 1) ++steps;
    g_zoomSteps.set(steps);
    const platform::Rect window = slot.srcRect.get();
    platform::Rect next;
    next.left = window.left + ZoomOffset(x, width) / steps;
    next.top = window.top + ZoomOffset(y, height) / steps;
    next.right = next.left + width / (steps + 1);
    if (width < next.right) next.right = width;
    next.bottom = next.top + height / (steps + 1);
    if (height < next.bottom) next.bottom = height;
    slot.srcRect.set(next);
    return 1;
}

// Rounds the crop down to a multiple of 4 and returns what was stored; a
// refused index stores nothing and returns 0.
int KAPL_CALL KAPL_SetVideoCrop(int index, int crop) {
    if (!AcceptPlayerIndex(index)) return 0;
    const uint32_t stored = static_cast<uint32_t>(crop) & 0xFFFFFFFCu;
    g_players[index].crop.set(stored);
    return static_cast<int>(stored);
}

}  // extern "C"
