// The viewer: the state of the grid (model.h) and everything that changes it
// - the keys, clicks, dropped files, notices and script commands - carried
// out through KAPLSDK's exports, as any application uses them. It knows its
// window only through the Face (face.h), which calls it on the window's
// thread in the order face.h gives.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/kaplview/face.h"
#include "tools/kaplview/keys.h"
#include "tools/kaplview/layout.h"
#include "tools/kaplview/model.h"
#include "tools/kaplview/picture_wait.h"
#include "tools/kaplview/scene.h"
#include "tools/kaplview/script.h"

namespace kaplview {

class ScriptRunner;

// Key frames only: one key frame every this many milliseconds.
inline constexpr unsigned KEY_FRAME_INTERVAL_MS = 200;

// Exit statuses.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;  // a script command failed, a recording did not open
inline constexpr int EXIT_USAGE = 2;   // the command line or the script is wrong

class Viewer {
  public:
    explicit Viewer(Options options);
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // ---- Called by the face (face.h gives the order).

    // Before any window: reads and checks the script (script mode). False
    // when it cannot be run (the reason is told, exitStatus() is EXIT_USAGE).
    bool prepare();
    // Starts the library and opens the recordings into the grid. False when
    // the viewer cannot go on (the reason is told; exitStatus() says how it
    // ends).
    bool start(Face& face);
    void onTick();
    void onKey(Key key);
    // A mouse press at client point (x, y): on a slider it seeks, on a
    // picture the left button zooms towards the point and any other button
    // unzooms; either selects the cell.
    void onClick(int x, int y, bool leftButton);
    void onResize();
    void onNotice(int player, int code);
    // Recordings to show (dialog, drag and drop): the grid is made to hold
    // them all (at most 16).
    void onOpen(const std::vector<std::string>& paths);
    Scene scene() const;
    void afterPaint();
    // Releases the players and the library; the window still exists.
    void stop();
    int exitStatus() const { return exitStatus_; }

    // ---- Actions: what keys, clicks and script commands do. Each returns
    // false with the reason in `error` when the library refuses.

    bool act(Action action, std::string& error, int argument = 0);
    bool play(std::string& error);
    bool pause(std::string& error);
    bool step(std::string& error);
    bool seek(int frame, std::string& error);
    bool setSpeed(int speed, std::string& error);
    bool setKeyFramesOnly(bool on, std::string& error);
    // A mouse press, as onClick, with what went wrong in `error`.
    bool click(int x, int y, bool leftButton, std::string& error);
    bool zoomAt(int x, int y, std::string& error);  // client point
    bool unzoom(std::string& error);
    bool setCrop(int crop, std::string& error);
    bool setGrid(int count, std::string& error);
    bool selectCell(int cell, std::string& error);  // 0-based
    bool setAudio(bool on, std::string& error);
    // Asks for the selected cell's next picture as `path`; done() tells
    // when it is written (or failed, with the reason).
    bool requestSnapshot(const std::string& path, std::string& error);
    bool screenshot(const std::string& path, std::string& error);

    // ---- For the script runner: what is still under way.

    // A step, seek, new cell's first picture or snapshot still under way;
    // a failure, once known, in `error` (and then no longer busy).
    bool busy(std::string& error);
    const ViewerState& state() const { return state_; }
    void refreshFromLibrary();
    void requestQuit(int status);
    Face& face() { return *face_; }
    bool scriptMode() const { return !options_.scriptPath.empty(); }

  private:
    // The library as the picture waits see it.
    class LibraryProbe final : public PlayerProbe {
      public:
        uint32_t picturesDelivered(int player) override;
        int currentFrame(int player) override;
        int keyFrame(int player) override;
        void stepForward(int player) override;
    };
    struct PendingSnapshot;

    CellState& selected() { return state_.cells[state_.selected]; }
    bool openCell(int index, std::string& error);
    void closeCell(CellState& cell);
    void placePreviews();
    void showPictures();
    void changed();
    void tell(const std::string& text);
    bool failIfNoPlayer(const CellState& cell, std::string& error);
    void await(const CellState& cell, WaitKind kind, const std::string& what, int settleMs = 0);
    void checkPending();
    static void KAPL_CALLBACK Frame(int player, unsigned char* y, unsigned char* u,
                                    unsigned char* v, int lumaPitch, int chromaPitch);

    Options options_;
    Face* face_ = nullptr;
    ViewerState state_;
    ZoomSteps zoomSteps_;
    std::vector<CellLayout> layout_;
    std::unique_ptr<ScriptRunner> script_;
    LibraryProbe probe_;
    PictureWaits pending_{probe_};
    std::unique_ptr<PendingSnapshot> pendingSnapshot_;
    int exitStatus_ = EXIT_OK;
    bool started_ = false;
    bool quitting_ = false;
    int snapshotsTaken_ = 0;
};

// Pictures delivered per player since the library started (the frame
// callback counts them): how the viewer knows that a step or seek has shown
// its picture.
uint32_t PicturesDelivered(int player);

}  // namespace kaplview
