/*
 * Runs parsed commands one at a time as tick is called again and again. A tick waits while the
 * viewer is busy, then reports the finished command and, once a short settling time is over,
 * starts the next. `next_` is the next command to start, `current_` the last one started, and
 * `waiting_` says that its result line is still due. A failure is printed, moves `next_` to the
 * end and asks the viewer to quit.
 */
#include "tools/kaplview/script_runner.h"

#include <cstdio>

#include "tools/kaplview/keys.h"
#include "tools/kaplview/status.h"
#include "tools/kaplview/viewer.h"

namespace kaplview {

// The deadline starts running here, so the opening of the recordings gets the same time as a
// command.
ScriptRunner::ScriptRunner(std::vector<Command> commands)
    : commands_(std::move(commands)),
      deadline_(Clock::now() + std::chrono::milliseconds(COMMAND_TIMEOUT_MS)) {}

// Used while `current_` is still null, when there is no script line to blame. Moving `next_` to
// the end keeps later ticks from starting a command.
void ScriptRunner::failBeforeStart(Viewer& viewer, const std::string& reason) {
    std::fprintf(stderr, "kaplview: before script line 1: %s\n", reason.c_str());
    std::fflush(stderr);
    next_ = commands_.size();
    viewer.requestQuit(EXIT_FAILED);
}

void ScriptRunner::fail(Viewer& viewer, const Command& command, const std::string& reason) {
    std::fprintf(stderr, "kaplview: script line %d: %s: %s\n", command.line, command.source.c_str(),
                 reason.c_str());
    std::fflush(stderr);
    // Cleared so that a later tick does not print a result line for a command that failed.
    waiting_ = false;
    next_ = commands_.size();
    viewer.requestQuit(EXIT_FAILED);
}

void ScriptRunner::tick(Viewer& viewer) {
    const Clock::time_point now = Clock::now();
    // Nothing runs while the last command (or, before the first, the
    // opening of the recordings) is under way.
    std::string error;
    // busy() answers twice: its result says whether work is under way, and `error`, read once it
    // is not, says whether that work failed.
    if (viewer.busy(error)) {
        if (now > deadline_) {
            if (current_ != nullptr) {
                fail(viewer, *current_, "no answer within the time allowed");
            } else {
                failBeforeStart(viewer, "the recordings showed no picture");
            }
        }
        return;
    }
    if (!error.empty()) {
        if (current_ != nullptr) {
            fail(viewer, *current_, error);
        } else {
            failBeforeStart(viewer, error);
        }
        return;
    }
    // Reached on the first tick after the command's work is done. Clearing the flag makes the
    // result line appear once, and the settling time delays the next command.
    if (waiting_) {
        waiting_ = false;
        resumeAt_ = now + std::chrono::milliseconds(SETTLE_MS);
        // What the command came to, as the window shows it.
        viewer.refreshFromLibrary();
        const ViewerState& state = viewer.state();
        const CellState& cell = state.cells[state.selected];
        std::printf("line %d %s: %s: %s\n", current_->line, current_->source.c_str(),
                    CellTitle(cell, state.selected).c_str(), CellStatus(cell).c_str());
        std::fflush(stdout);
    }
    if (!opened_) {
        // The recordings' first pictures have been delivered; they are on
        // screen once the library and the face have painted them, as after
        // any command.
        opened_ = true;
        resumeAt_ = now + std::chrono::milliseconds(SETTLE_MS);
    }
    // This comes after the report above, so the last command still gets its result line although
    // `next_` is already at the end.
    if (now < resumeAt_ || next_ >= commands_.size()) return;
    // `next_` moves on before the command runs, because a failure inside run() sets it to the end
    // and a later increment would go past that.
    const Command& command = commands_[next_++];
    current_ = &command;
    deadline_ = now + std::chrono::milliseconds(COMMAND_TIMEOUT_MS);
    // Must come before run(): a wait command sets its own `resumeAt_` there, and resetting it
    // afterwards would cancel the wait.
    resumeAt_ = now;
    if (run(viewer, command)) waiting_ = true;
}

// Starts one command and returns true if tick owes it a result line. Wait and quit print their own
// line and return false, and so does a command that fails at once, since fail() has already
// reported it.
bool ScriptRunner::run(Viewer& viewer, const Command& command) {
    std::string error;
    bool ok = true;
    switch (command.kind) {
        case CommandKind::kPlay:
            ok = viewer.play(error);
            break;
        case CommandKind::kPause:
            ok = viewer.pause(error);
            break;
        case CommandKind::kStep:
            ok = viewer.step(error);
            break;
        case CommandKind::kSeek:
            ok = viewer.seek(command.x, error);
            break;
        case CommandKind::kSpeed:
            ok = viewer.setSpeed(command.x, error);
            break;
        case CommandKind::kKeyFrames:
            ok = viewer.setKeyFramesOnly(command.on, error);
            break;
        case CommandKind::kZoom:
            ok = viewer.zoomAt(command.x, command.y, error);
            break;
        case CommandKind::kClick:
            ok = viewer.click(command.x, command.y, true, error);
            break;
        case CommandKind::kUnzoom:
            ok = viewer.unzoom(error);
            break;
        case CommandKind::kCrop:
            ok = viewer.setCrop(command.x, error);
            break;
        case CommandKind::kGrid:
            ok = viewer.setGrid(command.x, error);
            break;
        case CommandKind::kCell:
            // Scripts count cells from 1 and the viewer from 0, so "cell 1" selects index 0.
            ok = viewer.selectCell(command.x - 1, error);
            break;
        case CommandKind::kAudio:
            ok = viewer.setAudio(command.on, error);
            break;
        case CommandKind::kSnapshot:
            ok = viewer.requestSnapshot(command.text, error);
            break;
        case CommandKind::kScreenshot:
            ok = viewer.screenshot(command.text, error);
            break;
        case CommandKind::kKey: {
            const std::optional<Key> key = KeyByName(command.text);
            if (key) viewer.onKey(*key);
            break;
        }
        case CommandKind::kWait:
            // The wait only moves the time before which tick starts nothing, so ticks go on
            // meanwhile. The deadline is tested only while the viewer is busy, so a long wait does
            // not time out by itself.
            resumeAt_ = Clock::now() + std::chrono::milliseconds(command.x);
            // Nothing to report until the wait is over.
            std::printf("line %d %s\n", command.line, command.source.c_str());
            std::fflush(stdout);
            return false;
        case CommandKind::kQuit:
            std::printf("line %d %s\n", command.line, command.source.c_str());
            std::fflush(stdout);
            viewer.requestQuit(EXIT_OK);
            return false;
    }
    if (!ok) {
        fail(viewer, command, error);
        return false;
    }
    return true;
}

}  // namespace kaplview
