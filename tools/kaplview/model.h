// The viewer's state: the cells of the grid, each a player with its file,
// position, speed, flags and zoom, and the selection. Plain data: the viewer
// (viewer.h) changes it, the scene and the status text are made from it.
#pragma once

#include <string>
#include <vector>

#include "tools/kaplview/zoom.h"

namespace kaplview {

enum class PlayState {
    kClosed,  // no recording
    kFailed,  // the recording could not be opened or played (see `error`)
    kPlaying,
    kPaused,
    kEnded,  // played to its end
};

// Speeds offered: 2^speed times the recording's own pace.
inline constexpr int MIN_SPEED = -4;
inline constexpr int MAX_SPEED = 4;

struct CellState {
    int player = -1;    // the library's player index; -1: none
    std::string file;   // the recording, as given
    std::string error;  // why it failed, in the library's words
    PlayState state = PlayState::kClosed;
    int speed = 0;  // MIN_SPEED .. MAX_SPEED
    bool keyFramesOnly = false;
    bool audio = false;
    int frame = 0;  // frames played (the library's count)
    int totalFrames = 0;
    int framesPerSecond = 25;
    int keyFrame = 0;     // the last key frame passed
    int keyInterval = 0;  // frames between the last two key frames seen; 0: none seen yet
    PictureZoom zoom;
};

struct ViewerState {
    std::vector<CellState> cells;  // 1, 4, 9 or 16
    int selected = 0;              // the cell keys and script commands act on
    bool help = false;             // the help overlay is shown (pictures hidden)
    std::string message;           // the last thing worth telling, shown in the title
};

}  // namespace kaplview
