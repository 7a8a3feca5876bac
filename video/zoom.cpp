// Zoom and crop of the shown picture. Both only set the slot's zoom window
// (`srcRect`) and `crop`; video output takes them afresh at every blit.
#include "video/zoom.h"

#include <algorithm>

#include "slots/player_slot.h"
#include "video/zoom_window.h"

namespace kapl {

namespace {

int32_t ToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

void ZoomIn(int index, int zoom, int x, int y) {
    PlayerSlot& slot = g_players[index];
    const int32_t width = slot.width.get();
    const int32_t height = slot.height.get();
    if (!zoom) {
        g_zoomSteps.set(0);
        slot.srcRect.set({0, 0, width, height});
        return;
    }
    // Each step since the last reset (of any player: the count is one for
    // the process) narrows the window to 1 / (steps + 1) of the picture and
    // moves its corner towards the point. The count stops short of
    // overflowing (and of a division by zero); the window is worked out in
    // 64 bits, so that no header size overflows it.
    int32_t steps = g_zoomSteps.get();
    int32_t next = 0;
    do {
        next = steps < INT32_MAX - 1 ? steps + 1 : steps;
    } while (!g_zoomSteps.compareExchange(steps, next));
    const platform::Rect window = slot.srcRect.get();
    const int64_t left = int64_t{window.left} + ZoomOffset(x, width) / next;
    const int64_t top = int64_t{window.top} + ZoomOffset(y, height) / next;
    const int64_t right = std::min<int64_t>(left + width / (int64_t{next} + 1), width);
    const int64_t bottom = std::min<int64_t>(top + height / (int64_t{next} + 1), height);
    slot.srcRect.set({ToInt32(left), ToInt32(top), ToInt32(right), ToInt32(bottom)});
}

int SetVideoCrop(int index, int crop) {
    const uint32_t stored = static_cast<uint32_t>(crop) & 0xFFFFFFFCu;
    g_players[index].crop.set(stored);
    return static_cast<int>(stored);
}

}  // namespace kapl
