// Runs a parsed script against the viewer from the face's event loop: one
// command per tick at most, so that the window paints between commands.
// After a command that changes the picture the runner waits until the
// library has shown it; `wait MS` keeps the loop running. Every command's
// result goes to standard output as the status text of the selected cell.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tools/kaplview/script.h"

namespace kaplview {

class Viewer;

// The longest a step, seek or snapshot may take before the command fails.
inline constexpr int COMMAND_TIMEOUT_MS = 10000;
// The pause after each command that changes what is shown, so that the
// library and the face have painted it.
inline constexpr int SETTLE_MS = 120;

class ScriptRunner {
  public:
    // The first command waits until the recordings show their pictures.
    explicit ScriptRunner(std::vector<Command> commands);

    // Called every tick; runs the next command when the last one is done.
    // A failing command ends the viewer with EXIT_FAILED and a message
    // naming its line.
    void tick(Viewer& viewer);
    // Every command done, the last wait over.
    bool finished() const {
        return next_ >= commands_.size() && !waiting_ && Clock::now() >= resumeAt_;
    }

  private:
    using Clock = std::chrono::steady_clock;
    bool run(Viewer& viewer, const Command& command);
    void fail(Viewer& viewer, const Command& command, const std::string& reason);
    void failBeforeStart(Viewer& viewer, const std::string& reason);

    std::vector<Command> commands_;
    size_t next_ = 0;
    bool opened_ = false;   // the recordings have shown their first pictures
    bool waiting_ = false;  // the last command is still under way
    const Command* current_ = nullptr;
    Clock::time_point resumeAt_{};  // no command before this
    Clock::time_point deadline_{};  // the current command fails after this
};

}  // namespace kaplview
