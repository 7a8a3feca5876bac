// kaplview: plays recordings of the KAP video recorder through KAPLSDK, in a
// grid of 1, 4, 9 or 16 players, with keys for everything and a script mode
// that drives the same window for tests and demos.
#include <cstdio>
#include <exception>

#include "CLI/CLI.hpp"
#include "kaplsdk.h"
#include "tools/kaplview/face.h"
#include "tools/kaplview/layout.h"
#include "tools/kaplview/viewer.h"

namespace {

// Goes from the command line to a running window in a fixed order: parse into `options`, build the
// viewer from them, prepare it, then hand both to the face, whose result is the exit status.
// `options` is declared before the viewer and so outlives it.
int Run(int argc, char** argv) {
    using namespace kaplview;
    Options options;
    CLI::App app{std::string("kaplview: plays recordings of the KAP video recorder through "
                             "KAPLSDK, one or a grid of 4, 9 or 16 players.\n") +
                 FaceHelpNote() +
                 "\nKeys: h shows them all (space play/pause, right step, [ ] key frames, up/down "
                 "speed, k key frames only, click zoom, z zoom out, c crop, s snapshot, a sound, "
                 "g grid).\nWith --script the viewer runs the script's commands in the window "
                 "and ends after the last one; the exit status is 0 when every command "
                 "succeeded, 1 when one failed, 2 for a wrong command line or script."};
    app.set_version_flag("--version", std::string("kaplview ") + KAPL_VERSION_STRING);
    app.add_option("RECORDING", options.recordings,
                   "Recordings, one per cell, repeated to fill the grid");
    app.add_option(
        "--script", options.scriptPath,
        "Commands, one a line: play, pause, step, seek FRAME, speed N, keyframes "
        "on|off, zoom X Y, click X Y, unzoom, crop N, grid N, cell N, audio on|off, snapshot "
        "FILE.png, screenshot FILE.png, key NAME, wait MS, quit");
    // The check runs inside parse(), so `--grid 5` ends in the catch below and no viewer is built.
    app.add_option("--grid", options.grid, "Players at the start: 1, 4, 9 or 16")
        ->check(CLI::IsMember({1, 4, 9, 16}));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 also throws for --help and --version. exit() prints the fitting text and returns 0
        // for those two; its various other codes are folded into EXIT_USAGE.
        const int status = app.exit(error);
        return status == 0 ? EXIT_OK : EXIT_USAGE;
    }
    Viewer viewer(options);
    // When preparing fails no face is started, and the viewer itself holds the status to return.
    if (!viewer.prepare()) return viewer.exitStatus();
    return RunFace(viewer, options);
}

}  // namespace

// Exceptions from parsing set-up, the viewer or the face end here as one line on stderr and a
// failing exit status.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kaplview: %s\n", error.what());
        return kaplview::EXIT_FAILED;
    }
}
