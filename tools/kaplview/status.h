// The words on screen: each cell's status lines and the window title. The
// same text goes to standard output in script mode, so a test reads what a
// person sees.
#pragma once

#include <string>

#include "tools/kaplview/model.h"

namespace kaplview {

// "00:01.04": minutes, seconds and hundredths of `frames` at `framesPerSecond`.
std::string FormatTime(int frames, int framesPerSecond);

// "x1", "x4", "x1/2".
std::string FormatSpeed(int speed);

// First line: "1 sample.kap" (the file's name without its folder).
std::string CellTitle(const CellState& cell, int cellIndex);

// Second line: "frame 26/250 00:01.00 paused x1 key audio zoom" or, for a
// cell that failed, "error: " and the reason.
std::string CellStatus(const CellState& cell);

// The window title: "kaplview: 1 sample.kap - frame 26/250 ..." for the
// selected cell, then the message if there is one.
std::string WindowTitle(const ViewerState& state);

}  // namespace kaplview
