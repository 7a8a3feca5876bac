/*
 * Builds the words for a cell and for the window from plain state. WindowTitle joins CellTitle and
 * CellStatus of the selected cell, and these use the formatting helpers. Nothing here keeps state,
 * so equal state gives equal text; the viewer relies on this when it compares statuses to decide
 * on a repaint.
 */
#include "tools/kaplview/status.h"

#include <cstdio>

namespace kaplview {

std::string FormatTime(int frames, int framesPerSecond) {
    // The fallback also keeps the division below from dividing by zero.
    if (framesPerSecond <= 0) framesPerSecond = 25;
    const long long hundredths =
        static_cast<long long>(frames < 0 ? 0 : frames) * 100 / framesPerSecond;
    char text[32];
    // 6030 frames at 25 are 24120 hundredths, printed as 04:01.20. Minutes do not wrap into hours.
    std::snprintf(text, sizeof text, "%02lld:%02lld.%02lld", hundredths / 6000,
                  hundredths / 100 % 60, hundredths % 100);
    return text;
}

std::string FormatSpeed(int speed) {
    // The speed is a power of two: 3 gives x8, -2 gives x1/4.
    if (speed >= 0) return "x" + std::to_string(1 << speed);
    return "x1/" + std::to_string(1 << -speed);
}

namespace {

std::string BaseName(const std::string& path) {
    // Either kind of slash ends the folder part, on any platform.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* StateName(PlayState state) {
    switch (state) {
        case PlayState::kClosed:
            return "no recording";
        case PlayState::kFailed:
            return "failed";
        case PlayState::kPlaying:
            return "playing";
        case PlayState::kPaused:
            return "paused";
        case PlayState::kEnded:
            return "ended";
    }
    return "";
}

}  // namespace

std::string CellTitle(const CellState& cell, int cellIndex) {
    std::string title = std::to_string(cellIndex + 1);
    if (!cell.file.empty()) title += " " + BaseName(cell.file);
    return title;
}

std::string CellStatus(const CellState& cell) {
    // Without a working player the frame figures mean nothing, so these two states return early.
    if (cell.state == PlayState::kFailed) return "error: " + cell.error;
    if (cell.state == PlayState::kClosed) return StateName(cell.state);
    // The frame shown is the one before the count of frames played; its
    // time is where it starts.
    const int shown = cell.frame > 0 ? cell.frame - 1 : 0;
    std::string status = "frame " + std::to_string(cell.frame) + "/" +
                         std::to_string(cell.totalFrames) + " " +
                         FormatTime(shown, cell.framesPerSecond) + " " + StateName(cell.state) +
                         " " + FormatSpeed(cell.speed);
    if (cell.keyFramesOnly) status += " key";
    if (cell.audio) status += " audio";
    if (cell.zoom.window != Rect{0, 0, cell.zoom.picture.width, cell.zoom.picture.height})
        status += " zoom";
    if (cell.zoom.crop != 4) status += " crop " + std::to_string(cell.zoom.crop);
    return status;
}

std::string WindowTitle(const ViewerState& state) {
    std::string title = "kaplview";
    // With no cells yet, the title is the program's name and the message.
    if (state.selected >= 0 && state.selected < static_cast<int>(state.cells.size())) {
        const CellState& cell = state.cells[state.selected];
        title += ": " + CellTitle(cell, state.selected) + " - " + CellStatus(cell);
    }
    if (!state.message.empty()) title += " - " + state.message;
    return title;
}

}  // namespace kaplview
