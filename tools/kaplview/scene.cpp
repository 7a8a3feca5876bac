/*
 * Turns the viewer's state and the cell rectangles into a new draw list, without changing either.
 * With the help overlay on, it returns early with text alone. Otherwise each cell adds its status
 * strip, texts and slider, in painting order, and then either a video area or a line of text in
 * the picture's place.
 */
#include "tools/kaplview/scene.h"

#include <algorithm>

#include "tools/kaplview/keys.h"
#include "tools/kaplview/status.h"

namespace kaplview {

namespace {

constexpr Colour BACKGROUND{32, 32, 32};
constexpr Colour STATUS_BACKGROUND{16, 16, 16};
constexpr Colour TEXT{224, 224, 224};
constexpr Colour ERROR_TEXT{255, 96, 96};
constexpr Colour SELECTED{255, 200, 0};
constexpr Colour SLIDER_TRACK{72, 72, 72};
constexpr Colour SLIDER_KNOB{230, 230, 230};
constexpr Colour HELP_BACKGROUND{0, 0, 48};

}  // namespace

Scene BuildScene(const ViewerState& state, const std::vector<CellLayout>& cells, Size client) {
    Scene scene;
    scene.background = BACKGROUND;
    // Returning from this branch leaves `videos` empty, which is what hides the pictures behind
    // the help text.
    if (state.help) {
        scene.items.push_back(
            {DrawItem::Kind::kFill, {0, 0, client.width, client.height}, HELP_BACKGROUND, {}});
        // The text starts one line down and two characters in, as a margin.
        int top = TEXT_LINE_HEIGHT;
        for (const std::string& line : HelpLines()) {
            scene.items.push_back({DrawItem::Kind::kText,
                                   {TEXT_CHAR_WIDTH * 2, top, client.width, top + TEXT_LINE_HEIGHT},
                                   TEXT,
                                   line});
            top += TEXT_LINE_HEIGHT;
        }
        return scene;
    }
    // Taking the smaller count keeps both indexes in range if the layout and the state hold
    // different numbers of cells.
    const size_t count = std::min(cells.size(), state.cells.size());
    for (size_t i = 0; i < count; ++i) {
        const CellLayout& layout = cells[i];
        const CellState& cell = state.cells[i];
        const bool failed = cell.state == PlayState::kFailed;
        // The strip's fill must come first, as the texts and the slider are painted over it.
        scene.items.push_back({DrawItem::Kind::kFill, layout.status, STATUS_BACKGROUND, {}});
        scene.items.push_back({DrawItem::Kind::kText, layout.title,
                               static_cast<int>(i) == state.selected ? SELECTED : TEXT,
                               CellTitle(cell, static_cast<int>(i))});
        scene.items.push_back(
            {DrawItem::Kind::kText, layout.state, failed ? ERROR_TEXT : TEXT, CellStatus(cell)});
        Rect track = layout.slider;
        // Centres a track two pixels high: in a slider 10 pixels high it runs from 4 to 6 below
        // the top.
        track.top += layout.slider.height() / 2 - 1;
        track.bottom = std::min(layout.slider.bottom, track.top + 2);
        scene.items.push_back({DrawItem::Kind::kFill, track, SLIDER_TRACK, {}});
        // Without a known length there is no position to show, so only the track is drawn. `frame`
        // counts frames played while the slider counts from 0: after frame 1 the knob is at the
        // left end, after the last frame at the right end.
        if (cell.totalFrames > 0) {
            scene.items.push_back(
                {DrawItem::Kind::kFill,
                 SliderKnob(layout.slider, cell.frame > 0 ? cell.frame - 1 : 0, cell.totalFrames),
                 SLIDER_KNOB,
                 {}});
        }
        // Added after the strip's other items so that the frame stays on top. A single cell needs
        // no mark, and its title has the selection colour anyway.
        if (static_cast<int>(i) == state.selected && count > 1)
            scene.items.push_back({DrawItem::Kind::kOutline, layout.status, SELECTED, {}});
        if (failed || cell.player < 0) {
            // The reason (or what to do) where the picture would be.
            Rect where = layout.video;
            where.left += TEXT_CHAR_WIDTH;
            where.top += where.height() / 2 - TEXT_LINE_HEIGHT / 2;
            where.bottom = std::min(layout.video.bottom, where.top + TEXT_LINE_HEIGHT);
            scene.items.push_back({DrawItem::Kind::kText, where, failed ? ERROR_TEXT : TEXT,
                                   failed ? cell.error : "no recording"});
        }
        // The exact opposite of the condition above, so a cell has a text or a video area but
        // never both, and no text lies over a picture.
        if (!failed && cell.player >= 0)
            scene.videos.push_back({cell.player, layout.video, ShownPart(cell.zoom)});
    }
    return scene;
}

}  // namespace kaplview
