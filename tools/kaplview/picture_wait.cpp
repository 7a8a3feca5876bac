/*
 * Keeps at most one wait per player and decides by polling whether the player has reached what was
 * asked of it. Starting a wait records the picture count, and for a pause the frame count, and
 * each later check compares fresh probe readings with those. Successful waits drop out at the end
 * of a check, while failed ones stay, skipped, until taken, forgotten or cleared.
 */
#include "tools/kaplview/picture_wait.h"

#include <algorithm>

namespace kaplview {

void PictureWaits::start(int player, WaitKind kind, const std::string& what,
                         std::chrono::milliseconds settle, std::chrono::milliseconds timeout,
                         Clock::time_point now) {
    // Also discards a failure of this player that nobody has taken yet.
    forget(player);
    Wait wait;
    wait.player = player;
    wait.kind = kind;
    wait.what = what;
    // Pictures delivered before this reading never count towards the wait.
    wait.baseline = probe_.picturesDelivered(player);
    wait.lastFrame = kind == WaitKind::kStill ? probe_.currentFrame(player) : -1;
    wait.lastChange = now;
    wait.lastAttempt = now;
    wait.settle = settle;
    wait.deadline = now + timeout;
    waits_.push_back(std::move(wait));
}

void PictureWaits::forget(int player) {
    std::erase_if(waits_, [&](const Wait& w) { return w.player == player; });
}

// Whether the wait has what it waited for; a pause also notes a frame count
// that moved.
bool PictureWaits::finished(Wait& wait, Clock::time_point now) {
    switch (wait.kind) {
        case WaitKind::kStill: {
            const int frame = probe_.currentFrame(wait.player);
            if (frame != wait.lastFrame) {
                wait.lastFrame = frame;
                wait.lastChange = now;
                return false;
            }
            // Any movement restarts the settle time, so a player that keeps moving ends at the
            // deadline instead.
            return now - wait.lastChange >= wait.settle;
        }
        case WaitKind::kStep:
            // Inequality rather than greater-than still holds when the unsigned count wraps to 0.
            return probe_.picturesDelivered(wait.player) != wait.baseline;
        case WaitKind::kSeek:
            // Done when the key frame it went to has been shown: until then
            // the frame count is the target asked for.
            return probe_.picturesDelivered(wait.player) != wait.baseline &&
                   probe_.currentFrame(wait.player) == probe_.keyFrame(wait.player) + 1;
    }
    return false;
}

void PictureWaits::check(Clock::time_point now) {
    for (Wait& wait : waits_) {
        if (!wait.error.empty()) continue;
        // Tested before the deadline, so a result found on a late tick still counts as success.
        if (finished(wait, now)) {
            wait.done = true;
            continue;
        }
        if (now > wait.deadline) {
            wait.error = wait.what + (wait.kind == WaitKind::kStill ? ": playback did not stop"
                                                                    : ": no picture came");
        } else if (wait.kind == WaitKind::kStep && now - wait.lastAttempt >= wait.settle) {
            // Attempts start at 1, so at most 7 repeats are made: with a settle of 100 ms and
            // prompt ticks, they fall at 100 to 700 ms and the wait fails at 800 ms.
            if (wait.attempts >= STEP_ATTEMPTS) {
                wait.error = wait.what + ": no further picture (the recording has ended)";
            } else {
                probe_.stepForward(wait.player);
                ++wait.attempts;
                wait.lastAttempt = now;
            }
        }
    }
    // Erased only after the loop, since erasing inside it would invalidate its iterators.
    std::erase_if(waits_, [](const Wait& w) { return w.done; });
}

std::vector<std::string> PictureWaits::failures() const {
    std::vector<std::string> reasons;
    for (const Wait& wait : waits_) {
        if (!wait.error.empty()) reasons.push_back(wait.error);
    }
    return reasons;
}

std::vector<std::string> PictureWaits::takeFailures() {
    std::vector<std::string> reasons = failures();
    std::erase_if(waits_, [](const Wait& w) { return !w.error.empty(); });
    return reasons;
}

bool PictureWaits::anyUnderWay() const {
    // Finished waits never outlast check(), so an empty error is enough to mean still waiting.
    return std::any_of(waits_.begin(), waits_.end(), [](const Wait& w) { return w.error.empty(); });
}

}  // namespace kaplview
