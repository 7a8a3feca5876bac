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
    // A texture's memory that the event loop hands over for the next
    // picture: offered, taken by a lock, filled by its unlock (then the
    // event loop takes it back); kNone while there is none.
    enum class Hand : uint8_t { kNone, kOffered, kTaken, kFilled };
    Hand hand = Hand::kNone;
    LockedSurface offer{};
    bool handNewest = false;  // the last picture went into the texture
    // Its pace, ms of SDL_GetTicks64: when its last picture came, the time
    // from the one before (0 when that was long before: not playing), and
    // since when it has a picture its window has not presented (0: none).
    Uint64 pictureAt = 0;
    Uint64 interval = 0;
    Uint64 pendingSince = 0;
    bool urgent = false;  // shown again with no new picture: presented at once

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

// A planar surface's memory: its Y plane, then its U plane and its V plane
// of half the width and height. The planes are of the picture's size
// rounded up to even: a GL renderer stretches the chroma of a texture over
// its luma, so that of an odd width or height each chroma sample would
// cover a little less than two pixels and the last ones would stray from
// their pixels by up to one. The extra column and row repeat the picture's
// last ones and are never shown.
struct Planes {
    int32_t width = 0;  // even
    int32_t height = 0;
    size_t chromaOffset = 0;  // of the U plane; the V plane follows it
    int32_t chromaPitch = 0;
    size_t chromaBytes = 0;
    size_t bytes = 0;  // all three
};

Planes PlanesOf(int32_t width, int32_t height) {
    Planes planes;
    planes.width = (width + 1) & ~1;
    planes.height = (height + 1) & ~1;
    planes.chromaOffset = static_cast<size_t>(planes.width) * static_cast<size_t>(planes.height);
    planes.chromaPitch = planes.width / 2;
    planes.chromaBytes =
        static_cast<size_t>(planes.chromaPitch) * static_cast<size_t>(planes.height / 2);
    planes.bytes = planes.chromaOffset + 2 * planes.chromaBytes;
    return planes;
}

// Repeats the last luma column and row of a picture of odd width or height
// into the Y plane's extra ones (the chroma planes have none).
void PadLuma(uint8_t* y, int32_t width, int32_t height, const Planes& planes) {
    const auto pitch = static_cast<size_t>(planes.width);
    if (width < planes.width) {
        for (int32_t row = 0; row < height; ++row) {
            uint8_t* line = y + static_cast<size_t>(row) * pitch;
            line[width] = line[width - 1];
        }
    }
    if (height < planes.height) {
        std::memcpy(y + static_cast<size_t>(height) * pitch,
                    y + static_cast<size_t>(height - 1) * pitch, pitch);
    }
}

// True for the renderers whose textures are handed to players. SDL 2's
// software, OpenGL and OpenGL ES 2 renderers all lay a locked streaming
// texture out as a surface's memory (of an IYUV texture the Y plane, pitch
// the texture's width, then the U plane and the V plane of half its width
// and height, each right after the one before; of an RGB texture its rows)
// and keep that memory from one lock to the next. But the GL renderers
// upload from the caller's memory either way (SDL_UpdateYUVTexture and
// SDL_UpdateTexture hand it to the GL as it is), so there a handed texture
// moves the copy without saving one, and measured no cheaper: they keep the
// copy. The software renderer draws from the locked memory itself: an RGB
// texture's pixels are the surface it blits from, and an IYUV one is
// converted at the unlock without SDL's copy of the planes first.
bool HandsOutTextures(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    return SDL_GetRendererInfo(renderer, &info) == 0 && info.name != nullptr &&
           SDL_strcmp(info.name, "software") == 0;
}

// Pixels of width x height in `format`, black: bytes that a picture leaves
// alone show nothing.
void MakeBlankAt(uint8_t* pixels, SurfaceFormat format, size_t bytes) {
    std::memset(pixels, 0, bytes);
    if (format == SurfaceFormat::kYuy2) {
        for (size_t i = 0; i + 1 < bytes; i += 2) {
            pixels[i] = 16;
            pixels[i + 1] = 128;
        }
    }
}

bool MakeBlank(std::vector<uint8_t>& pixels, SurfaceFormat format, size_t bytes) {
    try {
        pixels.resize(bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    MakeBlankAt(pixels.data(), format, bytes);
    return true;
}

// Planes of a black picture.
void MakeBlankPlanesAt(uint8_t* pixels, const Planes& planes) {
    std::memset(pixels, 16, planes.chromaOffset);
    std::memset(pixels + planes.chromaOffset, 128, 2 * planes.chromaBytes);
}

bool MakeBlankPlanes(std::vector<uint8_t>& pixels, const Planes& planes) {
    try {
        pixels.resize(planes.bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    MakeBlankPlanesAt(pixels.data(), planes);
    return true;
}

// Where the planes of a block of memory laid out as `planes` lie.
LockedSurface PlanesAt(uint8_t* pixels, int32_t pitch, const Planes& planes) {
    uint8_t* const u = pixels + planes.chromaOffset;
    return LockedSurface{pixels, pitch, u, u + planes.chromaBytes, planes.chromaPitch};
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

// The least time between two presents of a window, ms: about one refresh of
// a 60 Hz display. More presents would not be seen, and each one draws every
// picture of the window again.
constexpr Uint64 MIN_PRESENT_GAP_MS = 16;

// A surface whose pictures come at most this far apart (ms) is playing:
// its window waits for its next picture before it is presented, so that
// one present shows the new pictures of all its players. One that comes
// later than this after the one before (a still, a step, a seek, the first
// picture) is shown at once.
constexpr Uint64 MAX_PLAYING_INTERVAL_MS = 250;

// The longest a new picture waits for the other players of its window, ms:
// its own player's interval between pictures, and never more than a frame
// interval at 25 pictures a second.
constexpr Uint64 MAX_WAIT_MS = 40;

// Uncovered parts of a window beyond this many rectangles are cleared whole.
constexpr size_t MAX_UNCOVERED_RECTS = 64;

// Takes `cover` out of the rectangles of `parts` (which do not overlap),
// leaving the parts of each outside it: at most four bands, above, below,
// left and right of it. False once there are more than MAX_UNCOVERED_RECTS.
bool Uncover(std::vector<SDL_Rect>& parts, const SDL_Rect& cover, std::vector<SDL_Rect>& scratch) {
    scratch.clear();
    for (const SDL_Rect& r : parts) {
        SDL_Rect in{};
        if (!SDL_IntersectRect(&r, &cover, &in)) {
            scratch.push_back(r);
            continue;
        }
        const int right = r.x + r.w, bottom = r.y + r.h;
        const int inRight = in.x + in.w, inBottom = in.y + in.h;
        if (in.y > r.y) scratch.push_back(SDL_Rect{r.x, r.y, r.w, in.y - r.y});
        if (inBottom < bottom) scratch.push_back(SDL_Rect{r.x, inBottom, r.w, bottom - inBottom});
        if (in.x > r.x) scratch.push_back(SDL_Rect{r.x, in.y, in.x - r.x, in.h});
        if (inRight < right) scratch.push_back(SDL_Rect{inRight, in.y, right - inRight, in.h});
    }
    parts.swap(scratch);
    return parts.size() <= MAX_UNCOVERED_RECTS;
}

}  // namespace

std::atomic<SdlDisplay*> SdlDisplay::instance_{nullptr};

bool SdlDisplay::open() {
    instance_.store(this, std::memory_order_release);
    if (!InitVideo()) return false;
    // The renderer that windows get (SDL_CreateRenderer with no driver asked
    // for follows the hint). Without the hint SDL takes its first driver
    // that works, a GL one where there is GL.
    const char* driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    softwareRenderer_.store(driver != nullptr && SDL_strcasecmp(driver, "software") == 0,
                            std::memory_order_relaxed);
    // SDL's timer thread, started here on the application's thread, so that
    // a show on a player's thread only adds a timer to it.
    const bool timers = SDL_InitSubSystem(SDL_INIT_TIMER) == 0;
    {
        std::lock_guard lock(mutex_);
        ++videoReferences_;
        if (timers) ++timerReferences_;
        // Timers of an earlier start may have gone with SDL's timer thread.
        timerAt_ = 0;
        ++timerGeneration_;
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
    // SDL's event watch and timers refer to it until the process ends: never
    // destroyed.
    static SdlDisplay* const display = new SdlDisplay();
    return display->open() ? display : nullptr;
}

DisplaySurface* SdlDisplay::createSurface(SurfaceFormat format, int32_t width, int32_t height) {
    if (format != SurfaceFormat::kYuy2 && format != SurfaceFormat::kRgb32 &&
        format != SurfaceFormat::kIyuv)
        return nullptr;
    if (width <= 0 || height <= 0 || width > MAX_SIDE || height > MAX_SIDE) return nullptr;
    // YUY2 holds pixel pairs and the core packs rows in pairs: an odd size
    // would leave the last column's V or the last row unwritten. The planar
    // format and RGB32 show such pictures whole.
    if (format == SurfaceFormat::kYuy2 && ((width | height) & 1)) return nullptr;
    // Neither planes nor YUY2 for the software renderer (see showsPlanes).
    if (format != SurfaceFormat::kRgb32 && softwareRenderer_.load(std::memory_order_relaxed))
        return nullptr;
    auto* s = new (std::nothrow) Surface();
    if (s == nullptr) return nullptr;
    s->display = this;
    s->format_ = format;
    s->width_ = width;
    s->height_ = height;
    // YUY2 rows hold whole pixel pairs, as SDL's YUY2 textures read them.
    s->pitch = format == SurfaceFormat::kYuy2 ? (width + 1) / 2 * 4 : width * 4;
    const size_t bytes = static_cast<size_t>(s->pitch) * static_cast<size_t>(height);
    if (format == SurfaceFormat::kIyuv
            ? !makePlanarBuffers(*s)
            : !MakeBlank(s->drawing, format, bytes) || !MakeBlank(s->ready, format, bytes) ||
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
    // Into a texture's memory where the event loop has handed one over;
    // else into the surface's own buffer, uploaded by the event loop.
    if (s.hand == Surface::Hand::kOffered) {
        s.hand = Surface::Hand::kTaken;
        *locked = s.offer;
        ++texturePictures_;
        return DEVICE_OK;
    }
    locked->bits = s.drawing.data();
    locked->pitch = s.pitch;
    if (s.format_ == SurfaceFormat::kIyuv) lockPlanes(s, locked);
    return DEVICE_OK;
}
// The GL renderers take the decoder's planes into IYUV textures as they are
// (SDL_UpdateYUVTexture) and turn them into colours on the GPU, where a
// YUY2 texture would be converted on the CPU first. SDL's software renderer
// converts every IYUV or YUY2 upload on the CPU with SDL's own converter, in
// about five times the time of the library's RGB32 kernel (CIF: 35 against
// 7 us): with that renderer named, surfaces are RGB32, whose rows go into
// the texture as they are.
bool SdlDisplay::showsPlanes() const {
    return !softwareRenderer_.load(std::memory_order_relaxed);
}

bool SdlDisplay::makePlanarBuffers(Surface& s) {
    const Planes planes = PlanesOf(s.width_, s.height_);
    s.pitch = planes.width;
    return MakeBlankPlanes(s.drawing, planes) && MakeBlankPlanes(s.ready, planes) &&
           MakeBlankPlanes(s.spare, planes);
}

void SdlDisplay::lockPlanes(Surface& s, LockedSurface* locked) {
    *locked = PlanesAt(s.drawing.data(), s.pitch, PlanesOf(s.width_, s.height_));
}

// Makes the tile's texture on `renderer` in the tile's format.
SDL_Texture* SdlDisplay::makeTexture(SDL_Renderer* renderer, const Tile& tile) {
    Uint32 format = SDL_PIXELFORMAT_RGB888;
    if (tile.format == SurfaceFormat::kYuy2) format = SDL_PIXELFORMAT_YUY2;
    if (tile.format == SurfaceFormat::kIyuv) {
        const Planes planes = PlanesOf(tile.width, tile.height);
        return SDL_CreateTexture(renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING,
                                 planes.width, planes.height);
    }
    return SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_STREAMING, tile.width,
                             tile.height);
}

// Puts the tile's picture into its texture: planes as they are, packed
// pixels row by row.
int SdlDisplay::upload(Tile& tile) {
    if (tile.format != SurfaceFormat::kIyuv)
        return SDL_UpdateTexture(tile.texture, nullptr, tile.pixels.data(), tile.pitch);
    const Planes planes = PlanesOf(tile.width, tile.height);
    PadLuma(tile.pixels.data(), tile.width, tile.height, planes);
    const uint8_t* u = tile.pixels.data() + planes.chromaOffset;
    return SDL_UpdateYUVTexture(tile.texture, nullptr, tile.pixels.data(), tile.pitch, u,
                                planes.chromaPitch, u + planes.chromaBytes, planes.chromaPitch);
}

void SdlDisplay::unlock(Surface& s) {
    std::lock_guard lock(mutex_);
    if (s.locked) {
        s.locked = false;
        // The picture becomes the newest; a picture that the event loop has
        // not taken yet is dropped, its buffer drawn over next (a texture's
        // memory is taken back by the event loop, whichever is the newer).
        if (s.hand == Surface::Hand::kTaken) {
            s.hand = Surface::Hand::kFilled;
            s.handNewest = true;
        } else {
            s.drawing.swap(s.ready);
            s.fresh = true;
            s.handNewest = false;
        }
        const Uint64 now = SDL_GetTicks64();
        const Uint64 gap = now - s.pictureAt;
        s.interval =
            s.pictureAt != 0 && gap <= MAX_PLAYING_INTERVAL_MS ? std::max<Uint64>(gap, 1) : 0;
        s.pictureAt = now;
        if (s.pendingSince == 0) s.pendingSince = now;
    }
}

DeviceResult SdlDisplay::show(DisplaySurface& surface, const Rect& source, Window to,
                              const Rect& destination) {
    uint32_t wake = 0;
    Uint64 now = 0;
    Uint64 timerFor = 0;  // when the wake-up timer is to fire, 0: as it is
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
        // Shown again without a new picture (a refresh, a new rectangle).
        if (s.pendingSince == 0) s.urgent = true;
        markDue(window);
        // A window that waits for more pictures has the wake-up timer wake
        // the event loop when it may be presented: the loop is not woken
        // before.
        now = SDL_GetTicks64();
        const Uint64 at = presentableAt(window, now);
        if (at <= now)
            wake = claimWake();
        else if (timerAt_ == 0 || timerAt_ > at)
            timerFor = at;
    }
    sendWake(wake);
    if (timerFor != 0) wakeAfter(timerFor, now);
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
    bool quitTimers = false;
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
        quitTimers = timerReferences_ > 0;
        if (quitTimers) --timerReferences_;
        if (!onEventThread && quitVideo) wake = claimWake();
    }
    if (onEventThread) tidy();
    sendWake(wake);
    if (quitVideo) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (quitTimers) SDL_QuitSubSystem(SDL_INIT_TIMER);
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
                tile.name = s->name;
                tile.pixels.swap(s->spare);
                tile.format = s->format_;
                tile.width = s->width_;
                tile.height = s->height_;
                tile.pitch = s->pitch;
            }
            found->second.pixels.swap(s->ready);
            found->second.changed = true;
            found->second.textureNewest = false;
            s->fresh = false;
        }
        if (found != tiles_.end() && s->hand == Surface::Hand::kFilled) {
            // The event loop takes the texture back with its picture.
            found->second.filled = true;
            found->second.filledNewest = s->handNewest;
            s->hand = Surface::Hand::kNone;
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
    const Uint64 now = SDL_GetTicks64();
    Uint64 wakeAt = 0;  // when the first window left waiting may be presented
    {
        std::lock_guard lock(mutex_);
        wakePending_ = false;
        allDue = allDue || allDue_;
        allDue_ = false;
        // The due windows whose players have all brought their pictures, or
        // whose oldest new picture has waited long enough, are presented;
        // the others stay due.
        due_.clear();
        waiting_.clear();
        for (SDL_Window* window : dueWindows_) {
            Uint64 at = allDue ? now : presentableAt(window, now);
            if (const Uint64 last = presentedAt(window); last != 0)
                at = std::max(at, last + MIN_PRESENT_GAP_MS);
            if (at <= now) {
                due_.push_back(window);
                continue;
            }
            waiting_.push_back(window);
            wakeAt = wakeAt == 0 ? at : std::min(wakeAt, at);
        }
        dueWindows_.swap(waiting_);
        for (Surface* s : surfaces_) {
            if (std::find(due_.begin(), due_.end(), s->window) == due_.end()) continue;
            s->pendingSince = 0;
            s->urgent = false;
        }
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
    finishHandoffs();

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
    std::vector<SDL_Window*> later;  // presented too recently
    Uint32 wait = static_cast<Uint32>(MIN_PRESENT_GAP_MS);
    for (SDL_Window* window : due_) {
        View* view = viewOf(window);
        if (view == nullptr) continue;  // not (or no longer) an SDL window
        // Nothing of a hidden window is seen: it is drawn when shown again.
        if (SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN) continue;
        if (view->dropPending) {
            // Its renderer goes once its player has finished its picture.
            retry.push_back(window);
            continue;
        }
        if (tooSoon(*view, now, &wait)) {
            later.push_back(window);
            continue;
        }
        shown.clear();
        for (Piece& piece : pieces_)
            if (piece.window == window) shown.push_back(&piece);
        std::sort(shown.begin(), shown.end(),
                  [](const Piece* a, const Piece* b) { return a->order < b->order; });
        present(*view, shown, retry);
        view->presentedAt = now;
    }
    pieces_.clear();
    lockBackTextures();
    {
        std::lock_guard lock(mutex_);
        for (SDL_Window* window : retry) markDue(window);
        for (SDL_Window* window : later) markDue(window);
        publishOffers();
    }
    if (!later.empty()) wakeAt = wakeAt == 0 ? now + wait : std::min(wakeAt, now + wait);
    if (wakeAt != 0) wakeAfter(wakeAt, now);
}

Uint64 SdlDisplay::presentableAt(SDL_Window* window, Uint64 now) const {
    bool waits = false;  // a playing surface of the window has no new picture yet
    Uint64 at = UINT64_MAX;
    for (const Surface* s : surfaces_) {
        if (s->window != window) continue;
        if (s->urgent) return now;
        if (s->pendingSince != 0) {
            // A picture out of steady play is shown at once.
            if (s->interval == 0) return now;
            at = std::min(at, s->pendingSince + std::min(s->interval, MAX_WAIT_MS));
        } else if (s->interval != 0 && now - s->pictureAt < 2 * s->interval) {
            // Its next picture is due; it stops being waited for when it
            // is late by an interval.
            waits = true;
            at = std::min(at, s->pictureAt + 2 * s->interval);
        }
    }
    return waits ? at : now;
}

Uint64 SdlDisplay::presentedAt(SDL_Window* window) const {
    for (const View& view : views_)
        if (view.window == window) return view.presentedAt;
    return 0;
}

bool SdlDisplay::tooSoon(const View& view, Uint64 now, Uint32* wait) {
    if (view.presentedAt == 0 || now - view.presentedAt >= MIN_PRESENT_GAP_MS) return false;
    *wait = std::min(*wait, static_cast<Uint32>(view.presentedAt + MIN_PRESENT_GAP_MS - now));
    return true;
}

void SdlDisplay::wakeAfter(Uint64 at, Uint64 now) {
    uintptr_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (timerAt_ != 0 && timerAt_ <= at) return;  // one comes soon enough
        timerAt_ = at;
        // A timer set earlier for a later time retires when it fires.
        generation = ++timerGeneration_;
    }
    const auto ms = static_cast<Uint32>(std::clamp<Uint64>(at - now, 1, MAX_PLAYING_INTERVAL_MS));
    if (SDL_AddTimer(ms, &SdlDisplay::OnWakeTimer, reinterpret_cast<void*>(generation)) == 0) {
        std::lock_guard lock(mutex_);
        if (timerGeneration_ == generation) timerAt_ = 0;
    }
}

Uint64 SdlDisplay::wakeNeededAt(Uint64 now) const {
    if (allDue_ || !exposed_.empty()) return now;
    Uint64 at = 0;
    for (SDL_Window* window : dueWindows_) {
        const Uint64 windowAt = presentableAt(window, now);
        at = at == 0 ? windowAt : std::min(at, windowAt);
    }
    return at;
}

// On SDL's timer thread. The event loop is woken only when a due window may
// be presented; while the due windows wait for their players' pictures the
// timer is set again for the first of them, and it ends when nothing is due.
Uint32 SDLCALL SdlDisplay::OnWakeTimer(Uint32, void* generation) {
    SdlDisplay* const display = instance_.load(std::memory_order_acquire);
    if (display == nullptr) return 0;
    uint32_t wake = 0;
    {
        std::lock_guard lock(display->mutex_);
        if (display->timerGeneration_ != reinterpret_cast<uintptr_t>(generation))
            return 0;  // replaced by a timer for an earlier time
        const Uint64 now = SDL_GetTicks64();
        const Uint64 at = display->wakeNeededAt(now);
        if (at > now) {
            display->timerAt_ = at;
            return static_cast<Uint32>(std::min<Uint64>(at - now, MAX_PLAYING_INTERVAL_MS));
        }
        display->timerAt_ = 0;
        if (at != 0) wake = display->claimWake();
    }
    display->sendWake(wake);
    return 0;  // done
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
        views_.erase(std::remove_if(views_.begin(), views_.end(),
                                    [](const View& view) { return !view.dropPending; }),
                     views_.end());
        settledStarts_ = starts;
    }
    // Renderers kept for a player that was drawing into one of their
    // textures go once it has finished.
    for (View& view : views_)
        if (view.dropPending) dropRenderer(view);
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
        view.handsOut = HandsOutTextures(view.renderer);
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
    // What the pictures leave uncovered is black; the pictures are drawn
    // whole over the rest.
    uncovered_.assign(1, SDL_Rect{0, 0, windowW, windowH});
    for (const Piece* piece : pieces)
        if (!Uncover(uncovered_, piece->destination, scratch_)) break;
    if (uncovered_.size() > MAX_UNCOVERED_RECTS)
        SDL_RenderClear(renderer);
    else if (!uncovered_.empty())
        SDL_RenderFillRects(renderer, uncovered_.data(), static_cast<int>(uncovered_.size()));
    for (Piece* piece : pieces) {
        Tile& tile = *piece->tile;
        if (tile.texture != nullptr && tile.textureRenderer != renderer) dropTexture(tile);
        if (tile.texture == nullptr) {
            tile.texture = makeTexture(renderer, tile);
            if (tile.texture == nullptr) {
                SDL_RenderFillRect(renderer, &piece->destination);
                continue;
            }
            tile.textureRenderer = renderer;
            tile.changed = true;
            tile.textureNewest = false;
        }
        if (tile.changed) {
            // The tile is this thread's: players draw into other buffers.
            if (upload(tile) != 0) {
                // A lost texture: made again at the next poll cycle.
                dropTexture(tile);
                retry.push_back(view.window);
                SDL_RenderFillRect(renderer, &piece->destination);
                continue;
            }
            tile.changed = false;
            tile.textureNewest = false;
        }
        if (SDL_RenderCopy(renderer, tile.texture, &piece->source, &piece->destination) != 0) {
            dropTexture(tile);
            retry.push_back(view.window);
            SDL_RenderFillRect(renderer, &piece->destination);
        }
    }
    SDL_RenderPresent(renderer);
}

// A texture goes with its picture kept: a picture that only the texture
// holds (drawn there by its player) is read back into the tile's pixels
// first, so that a texture made again shows it.
void SdlDisplay::rescueTexture(Tile& tile) {
    if (!tile.textureNewest || tile.texture == nullptr) return;
    tile.textureNewest = false;
    tile.changed = true;
    void* pixels = nullptr;
    int pitch = 0;
    // The renderers that hand out their textures keep a streaming texture's
    // memory from one lock to the next: a lock finds the last picture.
    if (SDL_LockTexture(tile.texture, nullptr, &pixels, &pitch) == 0 && pitch == tile.lockPitch())
        std::memcpy(tile.pixels.data(), pixels, tile.bytes());
}

size_t SdlDisplay::Tile::bytes() const {
    if (format == SurfaceFormat::kIyuv) return PlanesOf(width, height).bytes;
    return static_cast<size_t>(pitch) * static_cast<size_t>(height);
}

int32_t SdlDisplay::Tile::lockPitch() const {
    return format == SurfaceFormat::kIyuv ? PlanesOf(width, height).width : pitch;
}

bool SdlDisplay::dropTexture(Tile& tile) {
    // A texture that is still held belongs to a live renderer (see
    // forgetTextures). The shown one is never handed out.
    if (tile.texture != nullptr) {
        rescueTexture(tile);
        SDL_DestroyTexture(tile.texture);
    }
    tile.texture = nullptr;
    tile.textureRenderer = nullptr;
    tile.textureNewest = false;
    tile.changed = true;
    if (!takeBack(tile)) return false;  // finished at a later poll cycle
    if (tile.back != nullptr) SDL_DestroyTexture(tile.back);
    tile.back = nullptr;
    tile.backRenderer = nullptr;
    return true;
}

void SdlDisplay::forgetTextures(SDL_Renderer* renderer) {
    if (renderer == nullptr) return;
    for (auto& [name, tile] : tiles_) {
        if (tile.textureRenderer == renderer) {
            tile.texture = nullptr;
            tile.textureRenderer = nullptr;
            tile.textureNewest = false;
            tile.changed = true;
        }
        if (tile.backRenderer == renderer) {
            // SDL frees no texture of a renderer that it does not destroy:
            // a player still drawing into this one writes memory that stays
            // allocated, and its picture is not shown.
            takeBack(tile);
            tile.handed = false;
            tile.published = false;
            tile.filled = false;
            tile.back = nullptr;
            tile.backRenderer = nullptr;
        }
    }
}

bool SdlDisplay::dropRenderer(View& view) {
    if (view.renderer == nullptr) return true;
    // The renderer takes its textures with it; one whose window is gone is
    // no longer the library's to touch.
    if (SDL_GetWindowFromID(view.id) != view.window) {
        forgetTextures(view.renderer);
        view.renderer = nullptr;
        view.dropPending = false;
        return true;
    }
    // Not while a player draws into one of its textures.
    for (auto& [name, tile] : tiles_) {
        if (tile.backRenderer == view.renderer && !takeBack(tile)) {
            view.dropPending = true;
            return false;
        }
    }
    for (auto& [name, tile] : tiles_)
        if (tile.textureRenderer == view.renderer) rescueTexture(tile);
    forgetTextures(view.renderer);
    SDL_DestroyRenderer(view.renderer);
    view.renderer = nullptr;
    view.dropPending = false;
    view.handsOut = false;
    return true;
}

bool SdlDisplay::takeBack(Tile& tile) {
    if (!tile.handed) return true;
    bool keep = tile.filled && tile.filledNewest;  // a picture drawn there, newest
    if (tile.published) {
        std::lock_guard lock(mutex_);
        for (Surface* s : surfaces_) {
            if (s->name != tile.name) continue;
            if (s->hand == Surface::Hand::kTaken) return false;
            if (s->hand == Surface::Hand::kFilled) {
                keep = s->handNewest;
                // The older picture in its buffer is not taken after it.
                if (keep) s->fresh = false;
            }
            s->hand = Surface::Hand::kNone;
            break;
        }
        // A released surface is drawn into by no thread.
    }
    if (keep) {
        // Before the texture's memory goes back to SDL.
        std::memcpy(tile.pixels.data(), tile.offer.bits, tile.bytes());
        tile.changed = true;
        tile.textureNewest = false;
    }
    tile.handed = false;
    tile.published = false;
    tile.filled = false;
    return true;
}

void SdlDisplay::finishHandoffs() {
    for (auto& [name, tile] : tiles_) {
        if (!tile.filled) continue;
        tile.filled = false;
        if (!tile.handed) continue;  // its texture went with its window
        // Offered again as it is (taken back from the surface when claimed).
        tile.published = false;
        // A newer picture came the other way: the memory is drawn over next.
        if (!tile.filledNewest) continue;
        if (tile.format == SurfaceFormat::kIyuv)
            PadLuma(tile.offer.bits, tile.width, tile.height, PlanesOf(tile.width, tile.height));
        tile.handed = false;
        if (tile.texture == nullptr || tile.backRenderer != tile.textureRenderer) {
            // The tile moved to another renderer while its player drew: the
            // picture goes there the copy way.
            std::memcpy(tile.pixels.data(), tile.offer.bits, tile.bytes());
            tile.changed = true;
            tile.textureNewest = false;
            SDL_DestroyTexture(tile.back);
            tile.back = nullptr;
            tile.backRenderer = nullptr;
            continue;
        }
        // The upload; the texture shown so far is locked for the next
        // picture once this one has been drawn.
        SDL_UnlockTexture(tile.back);
        std::swap(tile.texture, tile.back);
        tile.textureNewest = true;
        tile.changed = false;
    }
}

bool SdlDisplay::handsOut(SDL_Renderer* renderer) const {
    for (const View& view : views_)
        if (view.renderer == renderer) return view.handsOut && !view.dropPending;
    return false;
}

void SdlDisplay::lockBackTextures() {
    for (auto& [name, tile] : tiles_) {
        if (tile.handed || tile.texture == nullptr) continue;
        SDL_Renderer* const renderer = tile.textureRenderer;
        if (!handsOut(renderer)) continue;
        if (tile.back != nullptr && tile.backRenderer != renderer) {
            SDL_DestroyTexture(tile.back);  // not handed out: no player draws there
            tile.back = nullptr;
        }
        bool made = false;
        if (tile.back == nullptr) {
            tile.back = makeTexture(renderer, tile);
            if (tile.back == nullptr) continue;
            tile.backRenderer = renderer;
            made = true;
        }
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(tile.back, nullptr, &pixels, &pitch) != 0) continue;
        if (pitch != tile.lockPitch()) {
            // Not the layout of a surface's memory: this renderer's pictures
            // go the copy way.
            SDL_UnlockTexture(tile.back);
            for (View& view : views_)
                if (view.renderer == renderer) view.handsOut = false;
            continue;
        }
        auto* bits = static_cast<uint8_t*>(pixels);
        // Black, as a surface's buffers start.
        if (tile.format == SurfaceFormat::kIyuv) {
            const Planes planes = PlanesOf(tile.width, tile.height);
            if (made) MakeBlankPlanesAt(bits, planes);
            tile.offer = PlanesAt(bits, pitch, planes);
        } else {
            if (made) MakeBlankAt(bits, tile.format, tile.bytes());
            tile.offer = LockedSurface{bits, pitch};
        }
        tile.handed = true;
        tile.published = false;
    }
}

void SdlDisplay::publishOffers() {
    for (Surface* s : surfaces_) {
        if (s->hand != Surface::Hand::kNone) continue;  // still holds one
        const auto found = tiles_.find(s->name);
        if (found == tiles_.end()) continue;
        Tile& tile = found->second;
        if (!tile.handed || tile.published) continue;
        s->offer = tile.offer;
        s->hand = Surface::Hand::kOffered;
        tile.published = true;
    }
}

}  // namespace kapl::platform
