// Scripts: one command a line, run in order against the real window, so that
// a test or a demo sees what a person sees. Blank lines and lines starting
// with '#' are skipped.
//
//   play | pause | step                the selected cell, as the keys do
//   seek FRAME                         to the last key frame among the first FRAME frames,
//                                      held there (frames count from 1, as the status and
//                                      the library count them: frame n is the n-th)
//   speed N                            -4 .. 4: 2^N times the recording's pace (0: its own)
//   keyframes on|off                   key frames only
//   zoom X Y                           a click at client point (X, Y): selects the cell
//                                      there and zooms towards the picture point under it
//   click X Y                          a left click at client point (X, Y), wherever:
//                                      on a slider it seeks
//   unzoom                             the whole picture again
//   crop N                             the crop (0 .. 64, a multiple of 4 as stored)
//   grid N                             1, 4, 9 or 16 players showing the recordings given,
//                                      repeated to fill the grid
//   cell N                             select cell N (1 .. cells in the grid)
//   audio on|off                       the selected cell's sound
//   snapshot FILE.png                  the next picture of the selected cell, as decoded
//   screenshot FILE.png                the window's client area as it is on screen
//                                      (FILE is the rest of the line, blanks and all)
//   key NAME                           presses a key (as the help overlay names it)
//   wait MS                            keeps the window running for MS milliseconds
//   quit                               ends the viewer (exit status 0)
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kaplview {

enum class CommandKind {
    kPlay,
    kPause,
    kStep,
    kSeek,
    kSpeed,
    kKeyFrames,
    kZoom,
    kClick,
    kUnzoom,
    kCrop,
    kGrid,
    kCell,
    kAudio,
    kSnapshot,
    kScreenshot,
    kKey,
    kWait,
    kQuit,
};

struct Command {
    int line = 0;  // 1-based line of the script
    CommandKind kind = CommandKind::kQuit;
    int x = 0;           // seek: FRAME; speed: N; zoom: X; crop, grid, cell: N; wait: MS
    int y = 0;           // zoom: Y
    bool on = false;     // keyframes, audio
    std::string text;    // snapshot, screenshot: FILE; key: NAME
    std::string source;  // the line as written, without surrounding blanks
};

struct ScriptError {
    int line = 0;
    std::string message;  // "line 3: unknown command 'jump'"
};

// The commands of a script, or the first error with its line number.
std::variant<std::vector<Command>, ScriptError> ParseScript(std::string_view text);

// The command's name as scripts spell it ("seek", "keyframes", ...).
std::string_view CommandName(CommandKind kind);

}  // namespace kaplview
