// Pictures in the application's SDL windows. The threading design is in
// backends_sdl.h: every SDL video call below is made on the event loop
// thread, from the event watch (or from a release made on that thread);
// everything else the core calls only works on the backend's own memory.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/sdl/backends_sdl.h"

namespace kapl::platform {

namespace {

// DDERR_INVALIDRECT: a show rectangle outside its surface.
constexpr DeviceResult INVALID_RECT = static_cast<int32_t>(0x88760096u);

// Larger surfaces than this are refused: no renderer could hold them.
constexpr int32_t MAX_SIDE = 16384;

// True on the event loop thread while the backend makes SDL calls there.
thread_local bool t_drawing = false;

}  // namespace

struct SdlDisplay::Surface final : DisplaySurface {
    SdlDisplay* display = nullptr;
    uint64_t name = 0;  // the key of its tile
    SurfaceFormat format_ = SurfaceFormat::kYuy2;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t pitch = 0;
    std::vector<uint8_t> drawing;  // handed out by lock
    std::vector<uint8_t> ready;    // the newest picture when `fresh`
    std::vector<uint8_t> spare;    // the first buffer of its tile, moved there once
    bool locked = false;
    bool fresh = false;  // `ready` holds a picture the event loop has not taken

    // Where the last show put it.
    SDL_Window* window = nullptr;
    SDL_Rect source{};
    SDL_Rect destination{};
    uint64_t order = 0;  // later shows are drawn over earlier ones

    SurfaceFormat format() const override { return format_; }
    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    MemoryKind memoryKind() override { return MemoryKind::kSystem; }
    DeviceResult lock(LockedSurface* locked) override { return display->lock(*this, locked); }
    void unlock() override { display->unlock(*this); }
    // Surfaces live in the library's memory and are never lost.
    void restore() override {}
    void release() override { display->release(*this); }
};

namespace {

SDL_Rect ToSdl(const Rect& r) {
    return SDL_Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// The id of an SDL window, or 0 when `window` is none of SDL's windows. The
// pointer comes from the application and is never dereferenced: SDL's ids
// are handed out in order and never reused, so the window is searched for
// among them.
Uint32 FindWindowId(SDL_Window* window) {
    for (Uint32 id = 1; id < 65536; ++id)
        if (SDL_GetWindowFromID(id) == window) return id;
    return 0;
}

// Drivers that SDL falls back on where there is no display.
bool DrawsNowhere(const char* driver) {
    if (driver == nullptr) return true;
    for (const char* name : {"offscreen", "dummy", "evdev"})
        if (SDL_strcasecmp(driver, name) == 0) return true;
    return false;
}

// Takes a reference to SDL video, leaving the application's SIGINT and
// SIGTERM handling alone. Video that the library starts itself counts only
// on a driver that shows windows; the application's own SDL video counts on
// any driver.
bool InitVideo() {
    const bool applicationVideo = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    const bool started = StartSdlSubsystem(SDL_INIT_VIDEO);
    if (started && !applicationVideo && DrawsNowhere(SDL_GetCurrentVideoDriver())) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    return started;
}

// Pixels of width x height in `format`, black: bytes that a picture leaves
// alone show nothing.
bool MakeBlank(std::vector<uint8_t>& pixels, SurfaceFormat format, size_t bytes) {
    try {
        pixels.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (format == SurfaceFormat::kYuy2) {
        for (size_t i = 0; i < pixels.size(); i += 2) {
            pixels[i] = 16;
            pixels[i + 1] = 128;
        }
    }
    return true;
}

// The application's GL context, current on the event loop thread, stays
// current across the backend's renderers.
class KeepGlContext {
  public:
    KeepGlContext() : window_(SDL_GL_GetCurrentWindow()), context_(SDL_GL_GetCurrentContext()) {}
    ~KeepGlContext() {
        if (SDL_GL_GetCurrentContext() != context_) SDL_GL_MakeCurrent(window_, context_);
    }
    KeepGlContext(const KeepGlContext&) = delete;
    KeepGlContext& operator=(const KeepGlContext&) = delete;

  private:
    SDL_Window* window_;
    SDL_GLContext context_;
};

// Marks the calling thread as the event loop thread making the backend's
// SDL calls, for as long as it lives.
class Drawing {
  public:
    Drawing() { t_drawing = true; }
    ~Drawing() { t_drawing = false; }
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;
};

// Windows in the due list beyond this make every window due: the list
// stays small however many windows are shown in between poll cycles.
constexpr size_t MAX_DUE_WINDOWS = 16;

}  // namespace

bool SdlDisplay::open() {
    if (!InitVideo()) return false;
    {
        std::lock_guard lock(mutex_);
        ++videoReferences_;
        if (wakeEvent_.load(std::memory_order_relaxed) == 0) {
            const Uint32 type = SDL_RegisterEvents(1);
            if (type != static_cast<Uint32>(-1)) wakeEvent_.store(type, std::memory_order_relaxed);
        }
    }
    // Once per run of SDL's event system: removing first keeps it single.
    SDL_DelEventWatch(&SdlDisplay::OnEvent, this);
    SDL_AddEventWatch(&SdlDisplay::OnEvent, this);
    return true;
}

DisplayDevice* OpenSdlDisplay(void*) {
    // SDL's event watch refers to it until the process ends: never destroyed.
    static SdlDisplay* const display = new SdlDisplay();
    return display->open() ? display : nullptr;
}

DisplaySurface* SdlDisplay::createSurface(SurfaceFormat format, int32_t width, int32_t height) {
    if (format != SurfaceFormat::kYuy2 && format != SurfaceFormat::kRgb32) return nullptr;
    if (width <= 0 || height <= 0 || width > MAX_SIDE || height > MAX_SIDE) return nullptr;
    // YUY2 holds pixel pairs and the core packs rows in pairs: an odd size
    // would leave the last column's V or the last row unwritten. RGB32
    // shows such pictures whole.
    if (format == SurfaceFormat::kYuy2 && ((width | height) & 1)) return nullptr;
    auto* s = new (std::nothrow) Surface();
    if (s == nullptr) return nullptr;
    s->display = this;
    s->format_ = format;
    s->width_ = width;
    s->height_ = height;
    // YUY2 rows hold whole pixel pairs, as SDL's YUY2 textures read them.
    s->pitch = format == SurfaceFormat::kYuy2 ? (width + 1) / 2 * 4 : width * 4;
    const size_t bytes = static_cast<size_t>(s->pitch) * static_cast<size_t>(height);
    if (!MakeBlank(s->drawing, format, bytes) || !MakeBlank(s->ready, format, bytes) ||
        !MakeBlank(s->spare, format, bytes)) {
        delete s;
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    s->name = ++surfaceCount_;
    surfaces_.push_back(s);
    return s;
}

DeviceResult SdlDisplay::lock(Surface& s, LockedSurface* locked) {
    std::lock_guard lock(mutex_);
    if (s.locked) return STILL_DRAWING;
    s.locked = true;
    locked->bits = s.drawing.data();
    locked->pitch = s.pitch;
    return DEVICE_OK;
}

void SdlDisplay::unlock(Surface& s) {
    std::lock_guard lock(mutex_);
    if (s.locked) {
        s.locked = false;
        // The picture becomes the newest; a picture that the event loop has
        // not taken yet is dropped, its buffer drawn over next.
        s.drawing.swap(s.ready);
        s.fresh = true;
    }
}

DeviceResult SdlDisplay::show(DisplaySurface& surface, const Rect& source, Window to,
                              const Rect& destination) {
    uint32_t wake = 0;
    {
        std::lock_guard lock(mutex_);
        Surface& s = static_cast<Surface&>(surface);
        if (source.left < 0 || source.top < 0 || source.right > s.width_ ||
            source.bottom > s.height_ || source.left >= source.right ||
            source.top >= source.bottom || destination.left >= destination.right ||
            destination.top >= destination.bottom) {
            return INVALID_RECT;
        }
        SDL_Window* window = static_cast<SDL_Window*>(to);
        if (window == nullptr) return DEVICE_FAILED;
        if (s.window != nullptr && s.window != window) markDue(s.window);  // drawn without it
        s.window = window;
        s.source = ToSdl(source);
        s.destination = ToSdl(destination);
        s.order = ++blitCount_;
        markDue(window);
        wake = claimWake();
    }
    sendWake(wake);
    return DEVICE_OK;
}

void SdlDisplay::release(Surface& surface) {
    Surface* const released = &surface;
    bool onEventThread = false;
    uint32_t wake = 0;
    const SDL_threadID self = SDL_ThreadID();
    {
        std::lock_guard lock(mutex_);
        onEventThread = !t_drawing && eventThread_.load() == self;
        surfaces_.erase(std::remove(surfaces_.begin(), surfaces_.end(), released), surfaces_.end());
        if (released->window != nullptr) markDue(released->window);
        // The event loop drops the texture of a released surface.
        if (!onEventThread) wake = claimWake();
    }
    // Its pixels are the backend's own: freed now, whether or not the event
    // loop runs.
    delete released;
    if (onEventThread) tidy();
    sendWake(wake);
}

void SdlDisplay::close() {
    bool quitVideo = false;
    bool onEventThread = false;
    uint32_t wake = 0;
    const SDL_threadID self = SDL_ThreadID();
    {
        std::lock_guard lock(mutex_);
        onEventThread = !t_drawing && eventThread_.load() == self;
        // The windows of this start are done with: their renderers go at
        // the next poll cycle (or now, on the event loop thread).
        ++starts_;
        quitVideo = videoReferences_ > 0;
        if (quitVideo) --videoReferences_;
        if (!onEventThread && quitVideo) wake = claimWake();
    }
    if (onEventThread) tidy();
    sendWake(wake);
    if (quitVideo) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void SdlDisplay::markDue(SDL_Window* window) {
    if (allDue_ || std::find(dueWindows_.begin(), dueWindows_.end(), window) != dueWindows_.end())
        return;
    if (dueWindows_.size() >= MAX_DUE_WINDOWS) {
        allDue_ = true;
        dueWindows_.clear();
        return;
    }
    dueWindows_.push_back(window);
}

uint32_t SdlDisplay::claimWake() {
    const uint32_t type = wakeEvent_.load(std::memory_order_relaxed);
    if (wakePending_ || type == 0) return 0;
    wakePending_ = true;
    return type;
}

void SdlDisplay::sendWake(uint32_t type) {
    if (type == 0) return;
    SDL_Event event{};
    event.type = type;
    event.common.timestamp = SDL_GetTicks();
    // Into the queue without the event watches (see the header).
    if (SDL_PeepEvents(&event, 1, SDL_ADDEVENT, 0, 0) <= 0) {
        // A full queue or no event system: the next show tries again.
        std::lock_guard lock(mutex_);
        wakePending_ = false;
    }
}

int SDLCALL SdlDisplay::OnEvent(void* self, SDL_Event* event) {
    static_cast<SdlDisplay*>(self)->onEvent(*event);
    return 0;
}

void SdlDisplay::onEvent(const SDL_Event& event) {
    if (t_drawing) {
        // Raised by SDL while this thread draws.
        if (event.type == SDL_RENDER_DEVICE_RESET) deviceReset_ = true;
        return;
    }
    switch (event.type) {
        case SDL_POLLSENTINEL: {
            // The end of a poll cycle, added by SDL on the event loop
            // thread: the place for every SDL video call.
            eventThread_.store(SDL_ThreadID());
            if (const uint32_t wake = wakeEvent_.load(std::memory_order_relaxed))
                SDL_FlushEvent(wake);
            const Drawing drawing;
            drawDueWindows();
            break;
        }
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                event.window.event == SDL_WINDOWEVENT_SHOWN ||
                event.window.event == SDL_WINDOWEVENT_RESTORED) {
                // Drawn again at the end of the poll cycle that brought the
                // event.
                std::lock_guard lock(mutex_);
                if (std::find(exposed_.begin(), exposed_.end(), event.window.windowID) ==
                    exposed_.end()) {
                    if (exposed_.size() >= MAX_DUE_WINDOWS)
                        allDue_ = true;
                    else
                        exposed_.push_back(event.window.windowID);
                }
            } else if (event.window.event == SDL_WINDOWEVENT_HIDDEN &&
                       eventThread_.load() == SDL_ThreadID()) {
                // Hidden, or about to be destroyed (SDL_DestroyWindow hides
                // the window first): the renderer goes while its window is
                // still there to take it from. Made again when the window is
                // drawn into again.
                for (View& view : views_) {
                    if (view.id == event.window.windowID && view.renderer != nullptr) {
                        const Drawing drawing;
                        const KeepGlContext keep;
                        dropRenderer(view);
                    }
                }
            }
            break;
        case SDL_RENDER_DEVICE_RESET:
            deviceReset_ = true;
            break;
        default:
            break;
    }
}

// Takes the new pictures of the live surfaces into their tiles and notes
// where every surface with a picture is shown. Under mutex_, on the event
// loop thread: swaps and copies of small records only.
void SdlDisplay::takePictures() {
    live_.clear();
    pieces_.clear();
    for (Surface* s : surfaces_) {
        live_.push_back(s->name);
        auto found = tiles_.find(s->name);
        if (s->fresh) {
            if (found == tiles_.end()) {
                found = tiles_.try_emplace(s->name).first;
                Tile& tile = found->second;
                tile.pixels.swap(s->spare);
                tile.format = s->format_;
                tile.width = s->width_;
                tile.height = s->height_;
                tile.pitch = s->pitch;
            }
            found->second.pixels.swap(s->ready);
            found->second.changed = true;
            s->fresh = false;
        }
        if (found == tiles_.end() || s->window == nullptr) continue;  // nothing to show yet
        pieces_.push_back(Piece{&found->second, s->window, s->source, s->destination, s->order});
    }
}

// Lock order: SDL's event lock (held while the watch runs) before mutex_.
// So nothing that takes an SDL lock runs while mutex_ is held; the fields
// that only the event loop thread uses (views, tiles, renderers, textures)
// need no lock at all.
void SdlDisplay::drawDueWindows() {
    const bool reset = deviceReset_.exchange(false);
    bool allDue = reset;
    uint64_t starts = 0;
    {
        std::lock_guard lock(mutex_);
        wakePending_ = false;
        allDue = allDue || allDue_;
        allDue_ = false;
        due_.assign(dueWindows_.begin(), dueWindows_.end());
        dueWindows_.clear();
        dueIds_.assign(exposed_.begin(), exposed_.end());
        exposed_.clear();
        starts = starts_;
        takePictures();
    }
    const KeepGlContext keep;
    settle(starts);
    // After a reset every texture of every renderer is gone: all are made
    // again.
    if (reset)
        for (View& view : views_) dropRenderer(view);

    // The windows to draw: each one once.
    if (allDue) {
        for (const View& view : views_) due_.push_back(view.window);
        for (const Piece& piece : pieces_) due_.push_back(piece.window);
    }
    for (const Uint32 id : dueIds_)
        for (const View& view : views_)
            if (view.id == id) due_.push_back(view.window);
    std::sort(due_.begin(), due_.end());
    due_.erase(std::unique(due_.begin(), due_.end()), due_.end());

    std::vector<Piece*> shown;
    std::vector<SDL_Window*> retry;
    for (SDL_Window* window : due_) {
        View* view = viewOf(window);
        if (view == nullptr) continue;  // not (or no longer) an SDL window
        // Nothing of a hidden window is seen: it is drawn when shown again.
        if (SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN) continue;
        shown.clear();
        for (Piece& piece : pieces_)
            if (piece.window == window) shown.push_back(&piece);
        std::sort(shown.begin(), shown.end(),
                  [](const Piece* a, const Piece* b) { return a->order < b->order; });
        present(*view, shown, retry);
    }
    pieces_.clear();
    if (!retry.empty()) {
        std::lock_guard lock(mutex_);
        for (SDL_Window* window : retry) markDue(window);
    }
}

// Outside the poll cycle (a release made on the event loop thread): the
// textures of released surfaces and the renderers of an ended start go now.
void SdlDisplay::tidy() {
    uint64_t starts = 0;
    {
        std::lock_guard lock(mutex_);
        live_.clear();
        for (const Surface* s : surfaces_) live_.push_back(s->name);
        starts = starts_;
    }
    const Drawing drawing;
    const KeepGlContext keep;
    settle(starts);
}

// Drops what the live surfaces and windows no longer need: the renderers of
// ended starts, the views of windows that are gone, the tiles of released
// surfaces.
void SdlDisplay::settle(uint64_t starts) {
    if (starts != settledStarts_) {
        for (View& view : views_) dropRenderer(view);
        views_.clear();
        settledStarts_ = starts;
    }
    // A window destroyed by the application took its renderer with it; a
    // window made later at the same address is another window, with an id
    // of its own.
    views_.erase(std::remove_if(views_.begin(), views_.end(),
                                [this](View& view) {
                                    if (SDL_GetWindowFromID(view.id) == view.window) return false;
                                    forgetTextures(view.renderer);
                                    return true;
                                }),
                 views_.end());
    for (auto it = tiles_.begin(); it != tiles_.end();) {
        if (std::find(live_.begin(), live_.end(), it->first) != live_.end()) {
            ++it;
            continue;
        }
        dropTexture(it->second);
        it = tiles_.erase(it);
    }
}

SdlDisplay::View* SdlDisplay::viewOf(SDL_Window* window) {
    // Views of gone windows were dropped by settle: the pointer names one
    // live window at most.
    for (View& view : views_)
        if (view.window == window) return &view;
    const Uint32 id = FindWindowId(window);
    if (id == 0) return nullptr;
    views_.push_back(View{window, id, nullptr});
    return &views_.back();
}

void SdlDisplay::present(View& view, std::vector<Piece*>& pieces, std::vector<SDL_Window*>& retry) {
    if (view.renderer == nullptr) {
        view.renderer = SDL_CreateRenderer(view.window, -1, 0);
        if (view.renderer == nullptr) return;
    }
    SDL_Renderer* const renderer = view.renderer;

    // Rectangles are in window coordinates; the output may have more pixels.
    int outputW = 0, outputH = 0, windowW = 0, windowH = 0;
    SDL_GetWindowSize(view.window, &windowW, &windowH);
    if (SDL_GetRendererOutputSize(renderer, &outputW, &outputH) == 0 && windowW > 0 &&
        windowH > 0) {
        SDL_RenderSetScale(renderer, static_cast<float>(outputW) / static_cast<float>(windowW),
                           static_cast<float>(outputH) / static_cast<float>(windowH));
    }
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    for (Piece* piece : pieces) {
        Tile& tile = *piece->tile;
        if (tile.texture != nullptr && tile.textureRenderer != renderer) dropTexture(tile);
        if (tile.texture == nullptr) {
            const Uint32 format =
                tile.format == SurfaceFormat::kYuy2 ? SDL_PIXELFORMAT_YUY2 : SDL_PIXELFORMAT_RGB888;
            tile.texture = SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_STREAMING,
                                             tile.width, tile.height);
            if (tile.texture == nullptr) continue;
            tile.textureRenderer = renderer;
            tile.changed = true;
        }
        if (tile.changed) {
            // The tile is this thread's: players draw into other buffers.
            if (SDL_UpdateTexture(tile.texture, nullptr, tile.pixels.data(), tile.pitch) != 0) {
                // A lost texture: made again at the next poll cycle.
                dropTexture(tile);
                retry.push_back(view.window);
                continue;
            }
            tile.changed = false;
        }
        if (SDL_RenderCopy(renderer, tile.texture, &piece->source, &piece->destination) != 0) {
            dropTexture(tile);
            retry.push_back(view.window);
        }
    }
    SDL_RenderPresent(renderer);
}

void SdlDisplay::dropTexture(Tile& tile) {
    // A texture that is still held belongs to a live renderer (see
    // forgetTextures).
    if (tile.texture != nullptr) SDL_DestroyTexture(tile.texture);
    tile.texture = nullptr;
    tile.textureRenderer = nullptr;
    tile.changed = true;
}

void SdlDisplay::forgetTextures(SDL_Renderer* renderer) {
    if (renderer == nullptr) return;
    for (auto& [name, tile] : tiles_) {
        if (tile.textureRenderer == renderer) {
            tile.texture = nullptr;
            tile.textureRenderer = nullptr;
            tile.changed = true;
        }
    }
}

void SdlDisplay::dropRenderer(View& view) {
    if (view.renderer == nullptr) return;
    // The renderer takes its textures with it; one whose window is gone is
    // no longer the library's to touch.
    forgetTextures(view.renderer);
    if (SDL_GetWindowFromID(view.id) == view.window) SDL_DestroyRenderer(view.renderer);
    view.renderer = nullptr;
}

}  // namespace kapl::platform
