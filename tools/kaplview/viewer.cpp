/*
 * Carries out keys, clicks, notices and script commands on a grid of cells by calling the KAPL
 * library, and keeps a copy of each cell's state beside it. Pictures arrive on decoding threads,
 * which touch just the atomics at the top; the rest runs on the window's thread. An action returns
 * at once: it records a wait or a pending snapshot, calls the library, updates the cell and asks
 * for a repaint. The regular tick then checks those waits and lets the script go on. The order is
 * prepare, start, events, stop, and the players must be released before the library and the
 * snapshot buffer go.
 */
#include "tools/kaplview/viewer.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/kaplview/script_runner.h"
#include "tools/kaplview/status.h"

namespace kaplview {

namespace {

using Clock = std::chrono::steady_clock;

// The frame callback's view of the players: pictures delivered, picture
// sizes, and the face that draws pictures itself (kFaceDraws). Written on
// the window's thread, read on the decoding threads.
std::array<std::atomic<uint32_t>, KAPL_MAX_PLAYERS> g_delivered;
// Set by openCell before the cell starts to play, so that the first picture already finds its
// size.
std::array<std::atomic<int>, KAPL_MAX_PLAYERS> g_widths;
std::array<std::atomic<int>, KAPL_MAX_PLAYERS> g_heights;
// Null unless the face draws pictures itself; stop() clears it before the players are released.
std::atomic<Face*> g_pictureFace{nullptr};

// How long a step or a pause may take to show: a poll of the held thread
// and the wait for the frame's turn (40 ms a frame at normal speed, 2^n
// times that n steps slower), twice over, and a margin for a busy machine.
// A step is repeated only after this long without a picture (it may have
// played a record of sound): sooner, a step still waiting for its frame's
// turn would go two frames on. A pause is done when the frame count has
// stood still this long (the library holds after the record in hand, which
// may still show).
int SettleMs(int speed) {
    constexpr int FRAME_MS = 40;
    constexpr int MARGIN_MS = 150;
    // At normal speed or faster this is 150 + 2 * 40 = 230 ms; at speed -2 a frame takes 40 << 2 =
    // 160 ms, which gives 150 + 2 * 160 = 470 ms.
    return MARGIN_MS + 2 * (speed < 0 ? FRAME_MS << -speed : FRAME_MS);
}

// Prefers the library's own reason and falls back to `what` when there is none. Call it straight
// after the call that failed, before another library call can replace the text.
std::string LastError(const char* what) {
    char reason[512] = {0};
    if (KAPL_GetLastErrorText(reason, sizeof reason) <= 0) return what;
    return reason;
}

// Indexed by the log level. Entry 0 is a filler, since OnLog drops levels below 1.
const char* const LOG_LEVELS[] = {"", "error", "warning", "info", "debug"};

void KAPL_CALLBACK OnLog(int level, int player, const char* message, void* /*user*/) {
    if (level > KAPL_LOG_WARNING || level < 1) return;
    std::fprintf(stderr, "kaplsdk %s (player %d): %s\n", LOG_LEVELS[level], player, message);
}

}  // namespace

// Cells without a player hold -1, hence the range check. The acquire load pairs with the increment
// in Frame: whoever sees the new count also sees what the callback did before it.
uint32_t PicturesDelivered(int player) {
    if (player < 0 || player >= KAPL_MAX_PLAYERS) return 0;
    return g_delivered[player].load(std::memory_order_acquire);
}

void KAPL_CALLBACK Viewer::Frame(int player, unsigned char* y, unsigned char* u, unsigned char* v,
                                 int lumaPitch, int chromaPitch) {
    if (player < 0 || player >= KAPL_MAX_PLAYERS) return;
    // Loaded once into a local, so the test and the call use the same pointer even if stop()
    // clears the global in between.
    if (Face* face = g_pictureFace.load(std::memory_order_acquire)) {
        face->showPicture(player, {y, u, v, lumaPitch, chromaPitch,
                                   g_widths[player].load(std::memory_order_relaxed),
                                   g_heights[player].load(std::memory_order_relaxed)});
    }
    // Counted after showPicture, so that a wait which sees the higher count knows the face has
    // already been given the picture. Without a drawing face the pictures are counted all the
    // same.
    g_delivered[player].fetch_add(1, std::memory_order_acq_rel);
}

// One snapshot from request to result. The notice, the deadline in onTick or the closing of its
// player sets `done`; after that busy() collects it in script mode and onTick drops it otherwise.
// An empty `error` with `done` set means that the file was written.
struct Viewer::PendingSnapshot {
    int player = -1;
    std::string path;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> buffer;  // the library writes into it until its notice
    Clock::time_point deadline;
    bool done = false;
    std::string error;
};

Viewer::Viewer(Options options) : options_(std::move(options)) {}

// Covers the ways out on which the face did not call stop(); a second stop() does nothing. It is
// defined here because destroying the unique_ptr members needs the full types of ScriptRunner and
// PendingSnapshot.
Viewer::~Viewer() {
    stop();
}

// Parses the whole script up front, so a mistake in its last line is told before any recording is
// opened. Without a script there is nothing to do and it succeeds.
bool Viewer::prepare() {
    if (!scriptMode()) return true;
    std::ifstream in(options_.scriptPath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kaplview: cannot read the script '%s'\n",
                     options_.scriptPath.c_str());
        exitStatus_ = EXIT_USAGE;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = ParseScript(text.str());
    if (auto* error = std::get_if<ScriptError>(&parsed)) {
        std::fprintf(stderr, "kaplview: %s %s\n", options_.scriptPath.c_str(),
                     error->message.c_str());
        exitStatus_ = EXIT_USAGE;
        return false;
    }
    script_ = std::make_unique<ScriptRunner>(std::get<std::vector<Command>>(std::move(parsed)));
    return true;
}

bool Viewer::start(Face& face) {
    face_ = &face;
    // A face that has already called prepare() does not have the script read twice.
    if (scriptMode() && !script_ && !prepare()) return false;
    // The library's warnings and errors go to standard error, among them
    // which preview stays off for want of a device. KAPL_InitSDK returns 0
    // when there is no display device (on Linux: SDL has no video).
    KAPL_SetLogCallback(OnLog, nullptr);
    const bool display = KAPL_InitSDK() != 0;
    // Set even when there is no display: the library still has to be released, and a missing
    // display is told but does not end the viewer.
    started_ = true;
    if (!display && face.pictureMode() == PictureMode::kLibraryPreview)
        tell("the pictures cannot be shown: " + LastError("no display device"));
    // The counters, the drawing face and the notice window are all in place before the callback is
    // set and the first player opened, so no picture or notice meets a half-made setup.
    for (auto& count : g_delivered) count.store(0);
    if (face.pictureMode() == PictureMode::kFaceDraws)
        g_pictureFace.store(&face, std::memory_order_release);
    KAPL_RegisterNotify(face.libraryWindow(), face.noticeMessage());
    KAPL_SetCallBack(&Viewer::Frame);

    const int count = options_.grid > 0 ? options_.grid
                                        : GridSizeFor(static_cast<int>(options_.recordings.size()));
    layout_ = LayoutGrid(count, face.clientSize());
    state_.cells.resize(static_cast<size_t>(count));
    std::string failures;
    // Goes on after a failure, so that one message names every cell that did not open. A script
    // then stops with EXIT_FAILED, while a person gets an alert and keeps the cells that work.
    for (int i = 0; i < count; ++i) {
        std::string error;
        if (!openCell(i, error)) failures += (failures.empty() ? "" : "\n") + error;
    }
    if (!failures.empty()) {
        if (scriptMode()) {
            std::fprintf(stderr, "kaplview: %s\n", failures.c_str());
            exitStatus_ = EXIT_FAILED;
            return false;
        }
        std::fprintf(stderr, "kaplview: %s\n", failures.c_str());
        face.alert(failures);
    }
    changed();
    return true;
}

// Also reopens a cell: the old player is closed before the state is overwritten, since the
// overwrite would lose its number. With no recordings the cell is left in its default state, which
// counts as success. state_.cells must already have its final size, because the start position is
// worked out from it.
bool Viewer::openCell(int index, std::string& error) {
    CellState& cell = state_.cells[index];
    closeCell(cell);
    cell = CellState{};
    if (options_.recordings.empty()) return true;
    const int files = static_cast<int>(options_.recordings.size());
    cell.file = options_.recordings[index % files];
    // The k-th of n cells that show the same file starts k / n of the way in
    // (frames count from 1).
    const int showing = (static_cast<int>(state_.cells.size()) - index % files + files - 1) / files;
    // With 9 cells and 2 files, file 0 is shown by (9 - 0 + 1) / 2 = 5 cells and file 1 by (9 - 1
    // + 1) / 2 = 4. Cell 4 shows file 0 and has occurrence 4 / 2 = 2; in a recording of 250 frames
    // it starts at 250 * 2 / 5 + 1 = 101.
    const int occurrence = index / files;

    // The one way out for a cell that did not open. The reason stays in the cell for its status
    // line, and player -1 makes the loops over the cells skip it. The argument is built before the
    // player is released, so LastError still reads the failure at hand.
    const auto fail = [&](const std::string& reason) {
        cell.state = PlayState::kFailed;
        cell.error = reason;
        if (cell.player >= 0) KAPL_ReleasePlayer(cell.player);
        cell.player = -1;
        error = "cell " + std::to_string(index + 1) + ": " + reason;
        return false;
    };
    cell.player = KAPL_CreatePlayer();
    if (cell.player < 0) return fail(LastError("no free player"));
    if (!KAPL_OpenFile(cell.player, cell.file.c_str()))
        return fail(LastError(("cannot open '" + cell.file + "'").c_str()));
    // Zeroed first, so fields the library leaves alone read as 0; a frameRateFlag of 0 means 25
    // frames a second here.
    KAPL_HeaderData header{};
    KAPL_GetHeaderData(cell.player, &header);
    cell.totalFrames = KAPL_GetTotalFrames(cell.player);
    cell.framesPerSecond = header.frameRateFlag ? 30 : 25;
    cell.zoom = PictureZoom::Whole({header.width, header.height});
    // Keeps the crop the library returns, which is what setCrop and the crop cycle then build on.
    cell.zoom.crop = KAPL_SetVideoCrop(cell.player, cell.zoom.crop);
    g_widths[cell.player].store(header.width);
    g_heights[cell.player].store(header.height);

    if (face_->pictureMode() == PictureMode::kLibraryPreview && !state_.help &&
        index < static_cast<int>(layout_.size())) {
        // The cast hands our Rect to the library as a KAPL_RECT, so the two must keep the same
        // fields in the same order and size. placePreviews relies on this too.
        const Rect area = face_->libraryRect(layout_[index].video);
        KAPL_SetVideoPreview(cell.player, face_->libraryWindow(),
                             reinterpret_cast<const KAPL_RECT*>(&area), 1);
    }
    // Just the first cell asks for sound. A refusal is told, but the cell still opens and plays
    // silently.
    if (index == 0) {
        if (KAPL_SetAudioPreview(cell.player, face_->libraryWindow(), 1)) {
            cell.audio = true;
        } else {
            tell("no sound: " + LastError("the sound device refused"));
        }
    }
    // 0 for the first cell of a file, which needs no jump. The product is taken in long long
    // because frames times occurrence may not fit an int.
    const int startFrame =
        occurrence > 0 && showing > 1
            ? static_cast<int>(static_cast<long long>(cell.totalFrames) * occurrence / showing) + 1
            : 0;
    // Held at the start in script mode, and beside held cells; playing
    // otherwise.
    const bool hold = scriptMode() || (index > 0 && state_.cells[0].state != PlayState::kPlaying);
    if (!KAPL_Play(cell.player)) return fail(LastError("cannot play"));
    if (hold) {
        // The wait is recorded before the seek is asked for, so that a picture delivered at once
        // by a decoding thread still counts as an answer to it.
        await(cell, WaitKind::kSeek, "cell " + std::to_string(index + 1));
        KAPL_GotoKeyFrame(cell.player, startFrame, 1);
        cell.state = PlayState::kPaused;
    } else {
        if (startFrame > 0) KAPL_GotoKeyFrame(cell.player, startFrame, 0);
        cell.state = PlayState::kPlaying;
    }
    cell.frame = KAPL_GetCurFrameNum(cell.player);
    return true;
}

// The wait is dropped first, so that nobody asks the library about a released player. A snapshot
// of this player is marked as failed rather than deleted, which lets busy() report it to the
// script. The other fields of the cell are left for the caller to reset.
void Viewer::closeCell(CellState& cell) {
    if (cell.player < 0) return;
    pending_.forget(cell.player);
    KAPL_ReleasePlayer(cell.player);  // after this nothing is written into a snapshot buffer
    if (pendingSnapshot_ && pendingSnapshot_->player == cell.player) {
        pendingSnapshot_->done = true;
        pendingSnapshot_->error = "the player was closed before its snapshot was taken";
    }
    cell.player = -1;
}

// The drawing face is cleared first, but a callback may already have loaded it, so the face has to
// live until the players are released. The log callback goes after the library, so that warnings
// from the shutdown are still printed. The snapshot goes last, when nothing can write into its
// buffer any more.
void Viewer::stop() {
    if (!started_) return;
    started_ = false;
    g_pictureFace.store(nullptr, std::memory_order_release);
    for (CellState& cell : state_.cells) closeCell(cell);
    KAPL_SetCallBack(nullptr);
    KAPL_RegisterNotify(nullptr, 0);
    KAPL_ReleaseSDK();
    KAPL_SetLogCallback(nullptr, nullptr);
    pendingSnapshot_.reset();
}

// Tells the library again where each picture goes, after the layout or the help has changed. While
// the help is shown the previews are switched off; the same call with 1 brings them back.
void Viewer::placePreviews() {
    if (face_ == nullptr || face_->pictureMode() != PictureMode::kLibraryPreview) return;
    for (size_t i = 0; i < state_.cells.size() && i < layout_.size(); ++i) {
        const CellState& cell = state_.cells[i];
        if (cell.player < 0) continue;
        const Rect area = face_->libraryRect(layout_[i].video);
        KAPL_SetVideoPreview(cell.player, face_->libraryWindow(),
                             reinterpret_cast<const KAPL_RECT*>(&area), state_.help ? 0 : 1);
    }
}

// Runs after the window has painted itself, which would otherwise leave a held cell without its
// picture until the next frame.
void Viewer::showPictures() {
    if (face_ == nullptr || face_->pictureMode() != PictureMode::kLibraryPreview || state_.help)
        return;
    for (const CellState& cell : state_.cells) {
        if (cell.player >= 0) KAPL_RefreshWindow(cell.player);
    }
}

void Viewer::changed() {
    if (face_ == nullptr) return;
    face_->setTitle(WindowTitle(state_));
    face_->invalidate();
}

// The message stays in the state and so in the title until another replaces it. In script mode it
// is not printed here, since a failed command hands its reason back through `error`.
void Viewer::tell(const std::string& text) {
    state_.message = text;
    if (!scriptMode()) std::fprintf(stderr, "kaplview: %s\n", text.c_str());
    if (face_ != nullptr) face_->setTitle(WindowTitle(state_));
}

void Viewer::refreshFromLibrary() {
    for (CellState& cell : state_.cells) {
        if (cell.player < 0) continue;
        cell.frame = KAPL_GetCurFrameNum(cell.player);
        int keyFrame = 0;
        // Learns the key frame distance from what goes by. From 0 to 25 gives 25, and from 25 to
        // 50 gives 25 again; a move back updates keyFrame but leaves the interval alone. kNextKey
        // uses the result.
        if (KAPL_GetKeyFramePos(cell.player, nullptr, &keyFrame) && keyFrame != cell.keyFrame) {
            if (keyFrame > cell.keyFrame && cell.keyFrame > 0)
                cell.keyInterval = keyFrame - cell.keyFrame;
            else if (keyFrame > 0 && cell.keyFrame == 0)
                cell.keyInterval = keyFrame;
            cell.keyFrame = keyFrame;
        }
    }
}

// The order matters: library positions first, then the waits and the snapshot's deadline, then the
// script, so that a command is judged on fresh state. The script may quit the viewer, hence the
// second look at quitting_.
void Viewer::onTick() {
    if (face_ == nullptr || quitting_) return;
    std::string before;
    // The status lines are compared before and after, so the window is repainted just when a
    // visible word has changed and not on every tick.
    for (size_t i = 0; i < state_.cells.size(); ++i) before += CellStatus(state_.cells[i]) + "\n";
    refreshFromLibrary();

    const Clock::time_point now = Clock::now();
    checkPending();
    if (pendingSnapshot_ && !pendingSnapshot_->done && now > pendingSnapshot_->deadline) {
        pendingSnapshot_->done = true;
        pendingSnapshot_->error = "no picture came for the snapshot";
        if (!scriptMode()) tell(pendingSnapshot_->error);
    }
    // In script mode a finished snapshot is left for busy(), which still has to hand its error to
    // the script.
    if (pendingSnapshot_ && pendingSnapshot_->done && !scriptMode()) pendingSnapshot_.reset();

    if (script_) {
        script_->tick(*this);
        if (!quitting_ && script_->finished()) requestQuit(EXIT_OK);
    }
    if (quitting_) return;
    std::string after;
    for (size_t i = 0; i < state_.cells.size(); ++i) after += CellStatus(state_.cells[i]) + "\n";
    if (after != before) changed();
}

uint32_t Viewer::LibraryProbe::picturesDelivered(int player) {
    return PicturesDelivered(player);
}

int Viewer::LibraryProbe::currentFrame(int player) {
    return KAPL_GetCurFrameNum(player);
}

int Viewer::LibraryProbe::keyFrame(int player) {
    // Stays -1 if the library gives no position, which cannot be mistaken for 0, the key frame at
    // the very start.
    int keyFrame = -1;
    KAPL_GetKeyFramePos(player, nullptr, &keyFrame);
    return keyFrame;
}

void Viewer::LibraryProbe::stepForward(int player) {
    KAPL_StepForward(player);
}

// Call it before the library call that it waits for. settleMs is used for steps and pauses; a seek
// leaves it at 0. The time limit is COMMAND_TIMEOUT_MS for every kind.
void Viewer::await(const CellState& cell, WaitKind kind, const std::string& what, int settleMs) {
    pending_.start(cell.player, kind, what, std::chrono::milliseconds(settleMs),
                   std::chrono::milliseconds(COMMAND_TIMEOUT_MS), Clock::now());
}

// Outside script mode failures are taken out and told here. In script mode they stay in pending_
// until busy() reports them.
void Viewer::checkPending() {
    pending_.check(Clock::now());
    if (!scriptMode()) {
        for (const std::string& reason : pending_.takeFailures()) tell(reason);
    }
}

// False means either finished or failed, so the caller must look at `error` as well. Just the
// first failed wait is reported, and clear() drops the others with it. A finished snapshot is
// reported once and then removed.
bool Viewer::busy(std::string& error) {
    checkPending();
    const std::vector<std::string> failures = pending_.failures();
    if (!failures.empty()) {
        error = failures.front();
        pending_.clear();
        return false;
    }
    if (pending_.anyUnderWay()) return true;
    if (pendingSnapshot_) {
        if (!pendingSnapshot_->done) return true;
        error = pendingSnapshot_->error;
        pendingSnapshot_.reset();
    }
    return false;
}

void Viewer::onKey(Key key) {
    const std::optional<Action> action = ActionForKey(key);
    if (!action) return;
    // Worked out for every key but used by kSelectCell alone: the third digit key gives 2, a
    // 0-based cell. The digit keys must therefore stay consecutive in Key.
    const int digit = static_cast<int>(key) - static_cast<int>(Key::kDigit1);
    std::string error;
    if (!act(*action, error, digit) && !error.empty()) tell(error);
}

void Viewer::onClick(int x, int y, bool leftButton) {
    std::string error;
    if (!click(x, y, leftButton, error) && !error.empty()) tell(error);
}

bool Viewer::click(int x, int y, bool leftButton, std::string& error) {
    // While the help is up, a click anywhere closes it and does nothing else.
    if (state_.help) return act(Action::kToggleHelp, error);
    const std::optional<int> index = CellAt(layout_, x, y);
    if (!index || *index >= static_cast<int>(state_.cells.size())) {
        error = "no cell at " + std::to_string(x) + ", " + std::to_string(y);
        return false;
    }
    // Selecting comes first because seek, zoomAt and unzoom act on the selected cell.
    if (!selectCell(*index, error)) return false;
    const CellLayout& layout = layout_[*index];
    CellState& cell = selected();
    bool ok = true;
    if (layout.slider.contains(x, y) && cell.player >= 0) {
        // The slider counts frames from 0, the library from 1.
        const int frame = SliderFrame(layout.slider, x, cell.totalFrames) + 1;
        // A playing cell jumps and plays on, with no wait recorded. Any other goes through seek(),
        // which restarts an ended player and leaves the cell paused.
        if (cell.state == PlayState::kPlaying) {
            KAPL_GotoKeyFrame(cell.player, frame, 0);
        } else {
            ok = seek(frame, error);
        }
    } else if (layout.video.contains(x, y)) {
        ok = leftButton ? zoomAt(x, y, error) : unzoom(error);
    }
    changed();
    return ok;
}

void Viewer::onResize() {
    if (face_ == nullptr) return;
    layout_ = LayoutGrid(static_cast<int>(state_.cells.size()), face_->clientSize());
    placePreviews();
    changed();
}

void Viewer::onNotice(int player, int code) {
    if (code == KAPL_NOTIFY_PLAYBACK_END) {
        for (CellState& cell : state_.cells) {
            // The test for >= 0 keeps a notice with player -1 from marking empty or failed cells
            // as ended.
            if (cell.player == player && cell.player >= 0) cell.state = PlayState::kEnded;
        }
        changed();
        return;
    }
    const bool snapshotNotice =
        code == KAPL_NOTIFY_SNAPSHOT_READY || code == KAPL_NOTIFY_SNAPSHOT_REFUSED;
    // Drops a notice for another player, and a late one for a snapshot that has already timed out
    // or lost its player.
    if (!snapshotNotice || !pendingSnapshot_ || pendingSnapshot_->done ||
        pendingSnapshot_->player != player)
        return;
    PendingSnapshot& snapshot = *pendingSnapshot_;
    snapshot.done = true;
    if (code == KAPL_NOTIFY_SNAPSHOT_REFUSED) {
        snapshot.error = "the picture size changed before the snapshot was taken";
        if (!scriptMode()) tell(snapshot.error);
        return;
    }
    const RgbImage image =
        FromBottomUpRgb32(snapshot.buffer.data(), snapshot.width, snapshot.height);
    if (WritePng(snapshot.path, image, snapshot.error)) {
        ++snapshotsTaken_;
        tell("snapshot saved as " + snapshot.path);
    } else if (!scriptMode()) {
        tell(snapshot.error);
    }
}

void Viewer::onOpen(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    // The players are released before assign() wipes the cells, which would lose their numbers,
    // and so that the new recordings can have their places. An empty list, handled above, leaves
    // the grid as it is.
    for (CellState& cell : state_.cells) closeCell(cell);
    options_.recordings = paths;
    if (options_.recordings.size() > MAX_CELLS) options_.recordings.resize(MAX_CELLS);
    const int count = GridSizeFor(static_cast<int>(options_.recordings.size()));
    state_.cells.assign(static_cast<size_t>(count), CellState{});
    state_.selected = 0;
    layout_ = LayoutGrid(count, face_->clientSize());
    std::string failures;
    for (int i = 0; i < count; ++i) {
        std::string error;
        if (!openCell(i, error)) failures += (failures.empty() ? "" : "\n") + error;
    }
    if (!failures.empty()) {
        std::fprintf(stderr, "kaplview: %s\n", failures.c_str());
        face_->alert(failures);
    }
    face_->invalidate();
    changed();
}

Scene Viewer::scene() const {
    return BuildScene(state_, layout_, face_ != nullptr ? face_->clientSize() : Size{});
}

void Viewer::afterPaint() {
    showPictures();
}

void Viewer::requestQuit(int status) {
    // The first call decides the exit status; a later one cannot turn a failure into EXIT_OK.
    if (quitting_) return;
    quitting_ = true;
    exitStatus_ = status;
    if (face_ != nullptr) face_->quit();
}

// ---- Actions.

bool Viewer::failIfNoPlayer(const CellState& cell, std::string& error) {
    // True means that it failed and `error` is set, so callers return false on true.
    if (cell.player >= 0) return false;
    error = cell.state == PlayState::kFailed ? cell.error : "no recording in this cell";
    return true;
}

bool Viewer::act(Action action, std::string& error, int argument) {
    CellState& cell = selected();
    switch (action) {
        case Action::kTogglePlay:
            return cell.state == PlayState::kPlaying ? pause(error) : play(error);
        case Action::kStep:
            return step(error);
        case Action::kPreviousKey: {
            if (failIfNoPlayer(cell, error)) return false;
            // Frames count from 1 (frame n is the n-th); a seek to frame n
            // goes to the last key frame among the first n. keyFrame counts
            // the frames before the key frame: the key frame before it when
            // it is the one shown, else that key frame itself.
            const bool onKeyFrame = cell.frame - 1 == cell.keyFrame;
            // With 25 frames before the key frame, that key frame is frame 26. When frame 26 is
            // shown, seek(25) finds the key frame before it; when frame 30 is shown, seek(26) goes
            // back to frame 26 itself.
            return seek(onKeyFrame ? cell.keyFrame : cell.keyFrame + 1, error);
        }
        case Action::kNextKey: {
            if (failIfNoPlayer(cell, error)) return false;
            // Until an interval has been seen, one second of frames stands in for it. With
            // keyFrame 25 and interval 25 the target is frame 51, held between 1 and the last
            // frame.
            const int interval = cell.keyInterval > 0 ? cell.keyInterval : cell.framesPerSecond;
            return seek(std::min(cell.keyFrame + interval + 1, std::max(cell.totalFrames, 1)),
                        error);
        }
        case Action::kSlower:
            return setSpeed(std::max(cell.speed - 1, MIN_SPEED), error);
        case Action::kFaster:
            return setSpeed(std::min(cell.speed + 1, MAX_SPEED), error);
        case Action::kToggleKeyFrames:
            return setKeyFramesOnly(!cell.keyFramesOnly, error);
        case Action::kUnzoom:
            return unzoom(error);
        case Action::kSnapshot: {
            // Cell from 1, frame from 0, then a running number: the first snapshot of frame 26 in
            // the first cell is kaplview-1-000025-1.png. The number goes up when a file has been
            // written.
            char name[64];
            std::snprintf(name, sizeof name, "kaplview-%d-%06d-%d.png", state_.selected + 1,
                          std::max(cell.frame - 1, 0), snapshotsTaken_ + 1);
            return requestSnapshot(name, error);
        }
        case Action::kToggleAudio:
            return setAudio(!cell.audio, error);
        case Action::kCycleGrid:
            return setGrid(NextGridSize(static_cast<int>(state_.cells.size())), error);
        case Action::kCycleCrop: {
            static constexpr int CROPS[] = {0, 4, 8, 16, 32};
            // After 32 the index wraps to 0. A crop that is not in the table also goes to 0.
            int next = 0;
            for (size_t i = 0; i < std::size(CROPS); ++i) {
                if (CROPS[i] == cell.zoom.crop) next = CROPS[(i + 1) % std::size(CROPS)];
            }
            return setCrop(next, error);
        }
        case Action::kOpen:
            if (!face_->canOpenFiles()) {
                error = FaceHelpNote();
                return false;
            }
            onOpen(face_->openFiles());
            return true;
        case Action::kToggleHelp:
            state_.help = !state_.help;
            placePreviews();
            face_->invalidate();
            return true;
        case Action::kNextCell:
            return selectCell((state_.selected + 1) % static_cast<int>(state_.cells.size()), error);
        case Action::kSelectCell:
            return selectCell(argument, error);
        case Action::kQuit:
            requestQuit(EXIT_OK);
            return true;
    }
    return false;
}

bool Viewer::play(std::string& error) {
    CellState& cell = selected();
    if (failIfNoPlayer(cell, error)) return false;
    if (!KAPL_Play(cell.player)) {
        error = LastError("cannot play");
        return false;
    }
    cell.state = PlayState::kPlaying;
    changed();
    return true;
}

bool Viewer::pause(std::string& error) {
    CellState& cell = selected();
    if (failIfNoPlayer(cell, error)) return false;
    KAPL_Pause(cell.player);
    // A cell that is already held has no frame in hand to wait for. An ended cell stays ended,
    // because seek() must know that it has to start the player again.
    if (cell.state == PlayState::kPlaying) {
        await(cell, WaitKind::kStill, "pause", SettleMs(cell.speed));
    }
    if (cell.state == PlayState::kPlaying) cell.state = PlayState::kPaused;
    changed();
    return true;
}

bool Viewer::step(std::string& error) {
    CellState& cell = selected();
    if (failIfNoPlayer(cell, error)) return false;
    if (cell.state == PlayState::kEnded) {
        error = "the recording has ended";
        return false;
    }
    // The player has to be held before it can go on by a single frame. The wait is again recorded
    // before the step.
    if (cell.state == PlayState::kPlaying) KAPL_Pause(cell.player);
    await(cell, WaitKind::kStep, "step", SettleMs(cell.speed));
    KAPL_StepForward(cell.player);
    cell.state = PlayState::kPaused;
    changed();
    return true;
}

bool Viewer::seek(int frame, std::string& error) {
    CellState& cell = selected();
    if (failIfNoPlayer(cell, error)) return false;
    if (frame < 0) frame = 0;
    // After the end the playback thread has gone: start it again.
    if (cell.state == PlayState::kEnded && !KAPL_Play(cell.player)) {
        error = LastError("cannot play");
        return false;
    }
    await(cell, WaitKind::kSeek, "seek " + std::to_string(frame));
    if (!KAPL_GotoKeyFrame(cell.player, frame, 1)) {
        error = LastError("cannot seek");
        return false;
    }
    cell.state = PlayState::kPaused;
    changed();
    return true;
}

bool Viewer::setSpeed(int speed, std::string& error) {
    CellState& cell = selected();
    if (failIfNoPlayer(cell, error)) return false;
    speed = std::clamp(speed, MIN_SPEED, MAX_SPEED);
    // The library takes a direction and a number of steps: speed 2 becomes (1, 2), speed -1
    // becomes (0, 1) and normal speed (0, 0).
    KAPL_SetFPS(cell.player, speed > 0 ? 1 : 0, speed < 0 ? -speed : speed);
    cell.speed = speed;
    changed();
    return true;
}

bool Viewer::setKeyFramesOnly(bool on, std::string& error) {
    CellState& cell = selected();
    if (failIfNoPlayer(cell, error)) return false;
    if (!KAPL_PlayKeyFrame(cell.player, on ? KEY_FRAME_INTERVAL_MS : 0)) {
        error = LastError("cannot play key frames only");
        return false;
    }
    cell.keyFramesOnly = on;
    changed();
    return true;
}

bool Viewer::zoomAt(int x, int y, std::string& error) {
    const std::optional<int> index = CellAt(layout_, x, y);
    if (!index || *index >= static_cast<int>(state_.cells.size()) ||
        !layout_[*index].video.contains(x, y)) {
        error = "no picture at " + std::to_string(x) + ", " + std::to_string(y);
        return false;
    }
    if (!selectCell(*index, error)) return false;
    CellState& cell = selected();
    if (failIfNoPlayer(cell, error)) return false;
    int pictureX = 0, pictureY = 0;
    // Uses the zoom as it is on screen now, so it must come before ZoomIn changes it. The library
    // and cell.zoom are then changed together; if one were left out, the next click would be
    // mapped to the wrong point. The refresh shows the change in a held cell too.
    PicturePointAt(cell.zoom, layout_[*index].video, x, y, pictureX, pictureY);
    KAPL_ZoomIn(cell.player, 1, pictureX, pictureY);
    ZoomIn(cell.zoom, zoomSteps_, pictureX, pictureY);
    KAPL_RefreshWindow(cell.player);
    changed();
    return true;
}

bool Viewer::unzoom(std::string& error) {
    CellState& cell = selected();
    if (failIfNoPlayer(cell, error)) return false;
    KAPL_ZoomIn(cell.player, 0, 0, 0);
    Unzoom(cell.zoom, zoomSteps_);
    KAPL_RefreshWindow(cell.player);
    changed();
    return true;
}

bool Viewer::setCrop(int crop, std::string& error) {
    CellState& cell = selected();
    if (failIfNoPlayer(cell, error)) return false;
    cell.zoom.crop = KAPL_SetVideoCrop(cell.player, crop);
    KAPL_RefreshWindow(cell.player);
    changed();
    return true;
}

bool Viewer::setGrid(int count, std::string& error) {
    if (!IsGridSize(count)) {
        error = "a grid has 1, 4, 9 or 16 players, not " + std::to_string(count);
        return false;
    }
    const int before = static_cast<int>(state_.cells.size());
    if (count == before) return true;
    // Cells that go away are closed before the resize, which would otherwise drop their players
    // unreleased. Those that stay are not reopened and keep their position. Going from 9 cells to
    // 4 with cell 6 selected moves the selection to 3.
    for (int i = count; i < before; ++i) closeCell(state_.cells[i]);
    state_.cells.resize(static_cast<size_t>(count));
    state_.selected = std::min(state_.selected, count - 1);
    layout_ = LayoutGrid(count, face_->clientSize());
    placePreviews();
    std::string failures;
    for (int i = before; i < count; ++i) {
        std::string failure;
        if (!openCell(i, failure)) failures += (failures.empty() ? "" : "; ") + failure;
    }
    face_->invalidate();
    changed();
    if (!failures.empty()) {
        error = failures;
        return false;
    }
    return true;
}

bool Viewer::selectCell(int cell, std::string& error) {
    const int count = static_cast<int>(state_.cells.size());
    if (cell < 0 || cell >= count) {
        error = "no cell " + std::to_string(cell + 1) + ": the grid has " + std::to_string(count);
        return false;
    }
    if (cell != state_.selected) {
        state_.selected = cell;
        changed();
    }
    return true;
}

bool Viewer::setAudio(bool on, std::string& error) {
    CellState& cell = selected();
    if (failIfNoPlayer(cell, error)) return false;
    if (!KAPL_SetAudioPreview(cell.player, face_->libraryWindow(), on ? 1 : 0)) {
        error = LastError("the sound device refused");
        return false;
    }
    cell.audio = on;
    changed();
    return true;
}

bool Viewer::requestSnapshot(const std::string& path, std::string& error) {
    CellState& cell = selected();
    if (failIfNoPlayer(cell, error)) return false;
    if (pendingSnapshot_ && !pendingSnapshot_->done) {
        error = "a snapshot is still being taken";
        return false;
    }
    auto snapshot = std::make_unique<PendingSnapshot>();
    snapshot->player = cell.player;
    snapshot->path = path;
    KAPL_GetBitmapSize(cell.player, &snapshot->width, &snapshot->height);
    if (snapshot->width <= 0 || snapshot->height <= 0) {
        error = "the recording has no picture size";
        return false;
    }
    // Four bytes a pixel, as FromBottomUpRgb32 reads them. The cast comes first so that the
    // product is taken in size_t.
    snapshot->buffer.assign(static_cast<size_t>(snapshot->width) * snapshot->height * 4, 0);
    snapshot->deadline = Clock::now() + std::chrono::milliseconds(COMMAND_TIMEOUT_MS);
    // The buffer stays where it is until the notice or the player's release.
    if (!KAPL_GetBitmapSized(cell.player, snapshot->buffer.data(),
                             static_cast<int>(snapshot->buffer.size()))) {
        error = LastError("cannot take a snapshot");
        return false;
    }
    // Kept once the library has accepted the request; moving the pointer does not move the buffer.
    // The notice comes through the face on this same thread, so it cannot arrive before this line.
    pendingSnapshot_ = std::move(snapshot);
    return true;
}

bool Viewer::screenshot(const std::string& path, std::string& error) {
    // State, title and a synchronous paint come first, so that the captured window shows the
    // present frame and not the one of the last repaint.
    refreshFromLibrary();
    face_->setTitle(WindowTitle(state_));
    face_->paintNow();
    RgbImage image;
    if (!face_->captureClient(image, error)) return false;
    return WritePng(path, image, error);
}

}  // namespace kaplview
