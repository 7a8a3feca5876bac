// The SDL2 face, for libkaplsdk.so: one SDL window for the whole grid.
//
// Pictures and the viewer's own drawing in one window
//   The library draws the players' pictures into the window itself: at the
//   end of each poll cycle of the event loop it clears the window, copies
//   every picture into its rectangle and presents. The face draws the rest
//   (status lines, sliders, the help overlay) into the same window after
//   that, leaving the video areas alone. For this both draw into one
//   buffer that keeps its contents between presents: the window's surface.
//   The face asks SDL for its software renderer (which renders into and
//   presents the window surface) and for the window system's own
//   framebuffer under that surface; it draws with plain surface fills and
//   presents only the parts outside the video areas.
//   The face learns that the library has presented (and so wiped the
//   face's parts) from a marker: one pixel outside the video areas that the
//   face never leaves black. The library presents in an SDL event watch at
//   the end of a poll cycle, possibly several times within one wait for
//   events; the face's own watch, kept after the library's, looks at the
//   marker there and, when it has turned black, posts an event that ends
//   the wait, so that the face paints its parts again at once. Any change
//   of the scene is painted too.
//
// Sound, notices
//   The library plays each player's sound on an SDL audio device of its
//   own; notices arrive as SDL user events of a type registered here.
//
// Opening files
//   SDL2 has no file dialog: recordings come from the command line and from
//   files dropped on the window.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/kaplview/face.h"
#include "tools/kaplview/face_sdl_draw.h"
#include "tools/kaplview/keys.h"
#include "tools/kaplview/scene.h"
#include "tools/kaplview/viewer.h"

namespace kaplview {

namespace {

// What the marker is drawn in where the scene leaves it black.
constexpr Colour MARKER_ON_BLACK{0, 0, 1};

std::optional<Key> KeyOf(SDL_Keycode code) {
    switch (code) {
        case SDLK_SPACE:
            return Key::kSpace;
        case SDLK_LEFT:
            return Key::kLeft;
        case SDLK_RIGHT:
            return Key::kRight;
        case SDLK_UP:
            return Key::kUp;
        case SDLK_DOWN:
            return Key::kDown;
        case SDLK_LEFTBRACKET:
            return Key::kBracketLeft;
        case SDLK_RIGHTBRACKET:
            return Key::kBracketRight;
        case SDLK_k:
            return Key::kK;
        case SDLK_z:
            return Key::kZ;
        case SDLK_s:
            return Key::kS;
        case SDLK_a:
            return Key::kA;
        case SDLK_g:
            return Key::kG;
        case SDLK_c:
            return Key::kC;
        case SDLK_o:
            return Key::kO;
        case SDLK_h:
            return Key::kH;
        case SDLK_F1:
            return Key::kF1;
        case SDLK_TAB:
            return Key::kTab;
        case SDLK_ESCAPE:
            return Key::kEscape;
        case SDLK_q:
            return Key::kQ;
        default:
            break;
    }
    if (code >= SDLK_1 && code <= SDLK_9)
        return static_cast<Key>(static_cast<int>(Key::kDigit1) + (code - SDLK_1));
    return std::nullopt;
}

// Keys that act again while held: the arrows (step, key frame to key frame).
bool Repeats(Key key) {
    return key == Key::kLeft || key == Key::kRight || key == Key::kUp || key == Key::kDown;
}

class SdlFace final : public Face {
  public:
    // `events`: two registered SDL event types, the library's notices and
    // the face's own repaint event.
    SdlFace(Viewer& viewer, SDL_Window* window, Uint32 events)
        : viewer_(viewer),
          window_(window),
          noticeType_(events),
          repaintType_(events + 1),
          loopThread_(SDL_ThreadID()) {}
    ~SdlFace() override { SDL_DelEventWatch(&SdlFace::OnEvent, this); }

    KAPL_WINDOW libraryWindow() override { return window_; }
    KAPL_MESSAGE noticeMessage() override { return noticeType_; }
    PictureMode pictureMode() const override { return PictureMode::kLibraryPreview; }

    Size clientSize() override {
        Size size;
        SDL_GetWindowSize(window_, &size.width, &size.height);
        return size;
    }

    // The library takes window coordinates on SDL.
    Rect libraryRect(const Rect& client) override { return client; }

    void invalidate() override { dirty_ = true; }
    void paintNow() override { paint(); }
    void setTitle(const std::string& title) override { SDL_SetWindowTitle(window_, title.c_str()); }

    bool captureClient(RgbImage& image, std::string& error) override {
        if (dirty_ || markerWiped()) paint();
        return sdl::ReadSurface(SDL_GetWindowSurface(window_), image, error);
    }

    bool canOpenFiles() const override { return false; }
    std::vector<std::string> openFiles() override { return {}; }

    void alert(const std::string& text) override {
        std::fprintf(stderr, "kaplview: %s\n", text.c_str());
        if (!viewer_.scriptMode())
            SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "kaplview", text.c_str(), window_);
    }

    void quit() override { running_ = false; }

    // The event loop: input to the viewer, a tick every TICK_MS, painting
    // after each poll cycle as needed.
    void run() {
        Uint64 nextTick = SDL_GetTicks64() + TICK_MS;
        while (running_) {
            // After the library's watch, which it adds again whenever the
            // library starts.
            SDL_DelEventWatch(&SdlFace::OnEvent, this);
            SDL_AddEventWatch(&SdlFace::OnEvent, this);
            const Uint64 now = SDL_GetTicks64();
            const int timeout = nextTick > now ? static_cast<int>(nextTick - now) : 0;
            SDL_Event event;
            if (SDL_WaitEventTimeout(&event, timeout)) {
                handle(event);
                while (running_ && SDL_PollEvent(&event)) handle(event);
            }
            if (!running_) break;
            if (SDL_GetTicks64() >= nextTick) {
                viewer_.onTick();
                // Ticks that a busy loop has missed are dropped, not run
                // in a burst.
                nextTick = std::max(nextTick + TICK_MS, SDL_GetTicks64() + 1);
            }
            if (running_ && (dirty_ || markerWiped())) paint();
        }
    }

  private:
    void handle(const SDL_Event& event) {
        if (event.type == repaintType_) {
            repaintPosted_ = false;  // painted after this poll cycle
            return;
        }
        if (event.type == noticeType_) {
            viewer_.onNotice(static_cast<int>(reinterpret_cast<intptr_t>(event.user.data1)),
                             static_cast<int>(reinterpret_cast<intptr_t>(event.user.data2)));
            return;
        }
        switch (event.type) {
            case SDL_QUIT:
                viewer_.onKey(Key::kQ);
                break;
            case SDL_KEYDOWN:
                if (const auto key = KeyOf(event.key.keysym.sym);
                    key && (!event.key.repeat || Repeats(*key))) {
                    viewer_.onKey(*key);
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
                viewer_.onClick(event.button.x, event.button.y,
                                event.button.button == SDL_BUTTON_LEFT);
                break;
            case SDL_DROPBEGIN:
                dropped_.clear();
                dropping_ = true;
                break;
            case SDL_DROPFILE:
                if (event.drop.file != nullptr) {
                    dropped_.emplace_back(event.drop.file);
                    SDL_free(event.drop.file);
                }
                // Without a begin event each file comes alone.
                if (!dropping_) openDropped();
                break;
            case SDL_DROPCOMPLETE:
                dropping_ = false;
                openDropped();
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    viewer_.onResize();
                    paintedHoles_.reset();
                    dirty_ = true;
                } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                           event.window.event == SDL_WINDOWEVENT_SHOWN ||
                           event.window.event == SDL_WINDOWEVENT_RESTORED) {
                    dirty_ = true;
                }
                break;
            default:
                // The library's wake-up events and anything else unknown.
                break;
        }
    }

    static int SDLCALL OnEvent(void* self, SDL_Event* event) {
        static_cast<SdlFace*>(self)->watch(*event);
        return 0;
    }

    // Every event, on whatever thread pushes it; the poll cycle's end on the
    // loop's thread, after the library has drawn there.
    void watch(const SDL_Event& event) {
        if (event.type != SDL_POLLSENTINEL || SDL_ThreadID() != loopThread_) return;
        if (repaintPosted_ || !markerWiped()) return;
        SDL_Event repaint{};
        repaint.type = repaintType_;
        repaintPosted_ = SDL_PushEvent(&repaint) > 0;
    }

    void openDropped() {
        if (dropped_.empty()) return;
        std::vector<std::string> paths;
        paths.swap(dropped_);
        viewer_.onOpen(paths);
    }

    bool markerWiped() {
        if (!marker_) return false;
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        return sdl::PixelAt(surface, marker_->x, marker_->y) == Colour{};
    }

    // Paints the scene outside the video areas the library draws, and
    // presents that part.
    void paint() {
        dirty_ = false;
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (surface == nullptr) return;
        const Scene scene = viewer_.scene();
        const Rect client{0, 0, surface->w, surface->h};
        std::vector<Rect> holes;
        for (const VideoArea& area : scene.videos) {
            if (area.player < 0) continue;
            const Rect hole = sdl::Intersect(area.video, client);
            if (!hole.empty()) holes.push_back(hole);
        }
        const std::vector<Rect> pieces = sdl::Subtract(client, holes);
        // Video areas that are new since the last paint hold what was
        // there before until the library draws them: black meanwhile, and
        // the library is asked for its pictures again.
        const bool holesChanged = !paintedHoles_ || *paintedHoles_ != holes;
        if (holesChanged)
            for (const Rect& hole : holes) sdl::Fill(surface, hole, Colour{});

        for (const Rect& piece : pieces) {
            sdl::Fill(surface, piece, scene.background);
            for (const DrawItem& item : scene.items) draw(surface, item, piece);
        }
        marker_.reset();
        if (!pieces.empty()) {
            marker_ = Point{pieces.front().left, pieces.front().top};
            if (sdl::PixelAt(surface, marker_->x, marker_->y) == Colour{})
                sdl::Fill(surface, {marker_->x, marker_->y, marker_->x + 1, marker_->y + 1},
                          MARKER_ON_BLACK);
        }

        if (holesChanged) {
            SDL_UpdateWindowSurface(window_);
        } else {
            std::vector<SDL_Rect> rects;
            for (const Rect& p : pieces) rects.push_back({p.left, p.top, p.width(), p.height()});
            if (!rects.empty())
                SDL_UpdateWindowSurfaceRects(window_, rects.data(), static_cast<int>(rects.size()));
        }
        if (holesChanged) {
            paintedHoles_ = holes;
            viewer_.afterPaint();
        }
    }

    static void draw(SDL_Surface* surface, const DrawItem& item, const Rect& piece) {
        const Rect clip = sdl::Intersect(item.rect, piece);
        if (clip.empty()) return;
        switch (item.kind) {
            case DrawItem::Kind::kFill:
                sdl::Fill(surface, clip, item.colour);
                break;
            case DrawItem::Kind::kOutline: {
                const Rect& r = item.rect;
                const Rect edges[] = {{r.left, r.top, r.right, r.top + 1},
                                      {r.left, r.bottom - 1, r.right, r.bottom},
                                      {r.left, r.top, r.left + 1, r.bottom},
                                      {r.right - 1, r.top, r.right, r.bottom}};
                for (const Rect& edge : edges)
                    sdl::Fill(surface, sdl::Intersect(edge, piece), item.colour);
                break;
            }
            case DrawItem::Kind::kText:
                sdl::DrawText(surface, item.rect.left, item.rect.top, item.text, item.colour, clip);
                break;
        }
    }

    struct Point {
        int x = 0;
        int y = 0;
    };

    Viewer& viewer_;
    SDL_Window* window_;
    Uint32 noticeType_;
    Uint32 repaintType_;
    SDL_threadID loopThread_;
    bool repaintPosted_ = false;  // loop thread only
    bool running_ = true;         // until quit(), which may come before run()
    bool dirty_ = true;
    std::optional<Point> marker_;                    // none before the first paint
    std::optional<std::vector<Rect>> paintedHoles_;  // the video areas of the last paint
    std::vector<std::string> dropped_;
    bool dropping_ = false;
};

}  // namespace

const char* FaceHelpNote() {
    return "Recordings are opened from the command line, or by dropping files on the\n"
           "window (SDL2 has no file dialog).";
}

int RunFace(Viewer& viewer, const Options& options) {
    // Both the library and the face draw into the window's surface (see
    // the top of this file): SDL's software renderer on the window
    // system's own framebuffer, whatever the environment asks for.
    SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "kaplview: no window can be made: %s\n", SDL_GetError());
        return EXIT_FAILED;
    }
    const Uint32 events = SDL_RegisterEvents(2);
    SDL_Window* window =
        SDL_CreateWindow("kaplview", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         options.clientSize.width, options.clientSize.height, SDL_WINDOW_RESIZABLE);
    if (window == nullptr || events == static_cast<Uint32>(-1)) {
        std::fprintf(stderr, "kaplview: no window can be made: %s\n", SDL_GetError());
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_Quit();
        return EXIT_FAILED;
    }
    int status = EXIT_FAILED;
    {
        SdlFace face(viewer, window, events);
        if (viewer.start(face)) {
            face.run();
            viewer.stop();
        }
        status = viewer.exitStatus();
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    return status;
}

}  // namespace kaplview
