// The viewer's waits for a player's picture: after a step, a seek, a pause or
// a cell's opening, the viewer knows the command is done only when the
// library has shown what it asked for. Each wait is checked on the viewer's
// tick against what the player reports (through PlayerProbe), and ends done
// or failed with a reason; a step that played sound instead of a picture is
// repeated.
//
// Needs neither the library nor a window: the probe is the viewer's, or a
// test's.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kaplview {

// What a wait asks of one player.
class PlayerProbe {
  public:
    virtual ~PlayerProbe() = default;
    // Pictures the player has delivered since the library started.
    virtual uint32_t picturesDelivered(int player) = 0;
    virtual int currentFrame(int player) = 0;
    // The number of the last key frame passed.
    virtual int keyFrame(int player) = 0;
    // Plays one more record of a held player.
    virtual void stepForward(int player) = 0;
};

enum class WaitKind {
    kStep,   // the next picture of a step; the step is repeated until one comes
    kSeek,   // the key frame sought has been shown (also a cell opened and held)
    kStill,  // a pause: the frame count has stood still for `settle`
};

class PictureWaits {
  public:
    using Clock = std::chrono::steady_clock;

    // Records a step may play before it is given up (each may be sound).
    static constexpr int STEP_ATTEMPTS = 8;

    explicit PictureWaits(PlayerProbe& probe) : probe_(probe) {}

    // Starts a wait for `player`, replacing any it had. `settle`: a step is
    // repeated after this long without a picture; a pause is done once the
    // frame count has stood still this long. `timeout`: the wait fails after
    // this long.
    void start(int player, WaitKind kind, const std::string& what, std::chrono::milliseconds settle,
               std::chrono::milliseconds timeout, Clock::time_point now);
    // Forgets the player's wait (it is closed).
    void forget(int player);

    // Checks every wait: ends those that are done, gives failed ones their
    // reason (they stay until taken), repeats steps that are due.
    void check(Clock::time_point now);

    // The failures not yet taken, in the order the waits started; taking
    // them forgets the failed waits.
    std::vector<std::string> failures() const;
    std::vector<std::string> takeFailures();
    // A wait neither done nor failed.
    bool anyUnderWay() const;
    void clear() { waits_.clear(); }

  private:
    struct Wait {
        int player = -1;
        WaitKind kind = WaitKind::kStep;
        std::string what;       // "step", "seek 30", "cell 2"
        uint32_t baseline = 0;  // pictures delivered before
        int lastFrame = -1;     // kStill: the frame count last seen
        Clock::time_point lastChange;
        int attempts = 1;
        Clock::time_point lastAttempt;
        std::chrono::milliseconds settle{0};
        Clock::time_point deadline;
        bool done = false;
        std::string error;  // why it failed, once it has
    };

    bool finished(Wait& wait, Clock::time_point now);

    PlayerProbe& probe_;
    std::vector<Wait> waits_;
};

}  // namespace kaplview
