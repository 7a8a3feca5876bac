// Pictures in the application's SDL windows. The threading design is in
// backends_sdl.h: every SDL video call below is made on the event loop
// thread, from the event watch (or from a release made on that thread);
// everything else the core calls only works on the backend's own memory.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/sdl/backends_sdl.h"

namespace kapl::platform {

namespace {

// DDERR_INVALIDRECT: a blit rectangle outside its surface.
constexpr DeviceResult INVALID_RECT = static_cast<int32_t>(0x88760096u);

// Larger surfaces than this are refused: no renderer could hold them.
constexpr int32_t MAX_SIDE = 16384;

// Objects are told apart by a tag at their start.
enum class Kind : uint32_t { kDirectDraw, kPrimary, kClipper, kSurface };

// True on the event loop thread while the backend makes SDL calls there.
thread_local bool t_drawing = false;

}  // namespace

struct SdlDisplay::Object {
    Kind kind;
};

namespace {

struct Clipper : SdlDisplay::Object {
    Clipper() : Object{Kind::kClipper} {}
    SDL_Window* window = nullptr;
};

struct Primary : SdlDisplay::Object {
    Primary() : Object{Kind::kPrimary} {}
    Clipper* clipper = nullptr;
};

}  // namespace

// A window that has been blitted into: its renderer lives on the event loop
// thread.
struct SdlDisplay::View {
    SDL_Window* window = nullptr;
    Uint32 windowId = 0;  // 0 until the event loop thread has looked it up
    SDL_Renderer* renderer = nullptr;
    bool due = false;   // to be drawn and presented at the next poll cycle
    bool gone = false;  // the window is not (or no longer) an SDL window
};

struct SdlDisplay::Surface : SdlDisplay::Object {
    Surface() : Object{Kind::kSurface} {}
    SurfaceFormat format = SurfaceFormat::kYuy2;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;
    std::vector<uint8_t> pixels;
    bool locked = false;
    uint64_t generation = 0;  // counts unlocks: 0 while it holds no picture

    // Where the last blit put it.
    View* view = nullptr;
    SDL_Rect source{};
    SDL_Rect destination{};
    uint64_t order = 0;  // later blits are drawn over earlier ones

    // Event loop thread only.
    SDL_Texture* texture = nullptr;
    SDL_Renderer* textureRenderer = nullptr;
    uint64_t uploaded = 0;  // the generation the texture holds
};

namespace {

template <typename T, Kind K>
T* As(DeviceObject object) {
    auto* o = static_cast<SdlDisplay::Object*>(object);
    return (o != nullptr && o->kind == K) ? static_cast<T*>(o) : nullptr;
}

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

// Takes a reference to SDL video. When the application has not started
// SDL's events, SDL would install its SIGINT and SIGTERM handlers as it
// starts them: the library leaves the application's signals alone. Video
// that the library starts itself counts only on a driver that shows
// windows; the application's own SDL video counts on any driver.
bool InitVideo() {
    const bool applicationVideo = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    const bool startsEvents = SDL_WasInit(SDL_INIT_EVENTS) == 0;
    std::string previous;
    bool hadHint = false;
    if (startsEvents) {
        if (const char* hint = SDL_GetHint(SDL_HINT_NO_SIGNAL_HANDLERS)) {
            previous = hint;
            hadHint = true;
        }
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    }
    const bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (startsEvents) {
        if (hadHint)
            SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, previous.c_str());
        else
            SDL_ResetHint(SDL_HINT_NO_SIGNAL_HANDLERS);
    }
    if (started && !applicationVideo && DrawsNowhere(SDL_GetCurrentVideoDriver())) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    return started;
}

bool WindowAlive(const SdlDisplay::View& view) {
    return view.windowId != 0 && SDL_GetWindowFromID(view.windowId) == view.window;
}

}  // namespace

DeviceResult SdlDisplay::createDirectDraw(DeviceObject* ddraw) {
    *ddraw = nullptr;
    if (!InitVideo()) return DEVICE_FAILED;
    auto* object = new (std::nothrow) Object{Kind::kDirectDraw};
    if (object == nullptr) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return DEVICE_FAILED;
    }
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
    *ddraw = object;
    return DEVICE_OK;
}

DeviceResult SdlDisplay::setCooperativeLevelNormal(DeviceObject ddraw) {
    return As<Object, Kind::kDirectDraw>(ddraw) ? DEVICE_OK : DEVICE_FAILED;
}

DeviceResult SdlDisplay::createPrimarySurface(DeviceObject ddraw, DeviceObject* primary) {
    *primary = nullptr;
    if (!As<Object, Kind::kDirectDraw>(ddraw)) return DEVICE_FAILED;
    *primary = new (std::nothrow) Primary();
    return *primary ? DEVICE_OK : DEVICE_FAILED;
}

DeviceResult SdlDisplay::createClipper(DeviceObject ddraw, DeviceObject* clipper) {
    *clipper = nullptr;
    if (!As<Object, Kind::kDirectDraw>(ddraw)) return DEVICE_FAILED;
    *clipper = new (std::nothrow) Clipper();
    return *clipper ? DEVICE_OK : DEVICE_FAILED;
}

void SdlDisplay::attachClipper(DeviceObject primary, DeviceObject clipper) {
    std::lock_guard lock(mutex_);
    if (auto* p = As<Primary, Kind::kPrimary>(primary))
        p->clipper = As<Clipper, Kind::kClipper>(clipper);
}

void SdlDisplay::setClipperWindow(DeviceObject clipper, Window window) {
    std::lock_guard lock(mutex_);
    if (auto* c = As<Clipper, Kind::kClipper>(clipper))
        c->window = static_cast<SDL_Window*>(window);
}

void SdlDisplay::prepareSurfaceDesc(SurfaceDescStorage* desc) {
    std::memset(desc, 0, sizeof *desc);
}

DeviceResult SdlDisplay::createOffscreenSurface(DeviceObject ddraw, SurfaceFormat format,
                                                int32_t width, int32_t height,
                                                DeviceObject* surface) {
    *surface = nullptr;
    if (!As<Object, Kind::kDirectDraw>(ddraw)) return DEVICE_FAILED;
    if (width <= 0 || height <= 0 || width > MAX_SIDE || height > MAX_SIDE) return DEVICE_FAILED;
    // YUY2 holds pixel pairs and the core packs rows in pairs: an odd size
    // would leave the last column's V or the last row unwritten. RGB32
    // shows such pictures whole.
    if (format == SurfaceFormat::kYuy2 && ((width | height) & 1)) return DEVICE_FAILED;
    auto* s = new (std::nothrow) Surface();
    if (s == nullptr) return DEVICE_FAILED;
    s->format = format;
    s->width = width;
    s->height = height;
    // YUY2 rows hold whole pixel pairs, as SDL's YUY2 textures read them.
    s->pitch = format == SurfaceFormat::kYuy2 ? (width + 1) / 2 * 4 : width * 4;
    try {
        s->pixels.resize(static_cast<size_t>(s->pitch) * static_cast<size_t>(height));
    } catch (const std::bad_alloc&) {
        delete s;
        return DEVICE_FAILED;
    }
    if (format == SurfaceFormat::kYuy2) {
        // Black, so that bytes a picture leaves alone show nothing.
        for (size_t i = 0; i < s->pixels.size(); i += 2) {
            s->pixels[i] = 16;
            s->pixels[i + 1] = 128;
        }
    }
    std::lock_guard lock(mutex_);
    surfaces_.push_back(s);
    *surface = s;
    return DEVICE_OK;
}

DeviceResult SdlDisplay::lock(DeviceObject surface, SurfaceDescStorage*, LockedSurface* locked) {
    std::lock_guard lock(mutex_);
    Surface* s = As<Surface, Kind::kSurface>(surface);
    if (s == nullptr) return DEVICE_FAILED;
    if (s->locked) return STILL_DRAWING;
    s->locked = true;
    locked->bits = s->pixels.data();
    locked->pitch = s->pitch;
    return DEVICE_OK;
}

void SdlDisplay::unlock(DeviceObject surface) {
    std::lock_guard lock(mutex_);
    if (Surface* s = As<Surface, Kind::kSurface>(surface); s != nullptr && s->locked) {
        s->locked = false;
        ++s->generation;
    }
}

DeviceResult SdlDisplay::blit(DeviceObject primary, const Rect& destination, DeviceObject surface,
                              const Rect& source) {
    uint32_t wake = 0;
    {
        std::lock_guard lock(mutex_);
        Primary* p = As<Primary, Kind::kPrimary>(primary);
        Surface* s = As<Surface, Kind::kSurface>(surface);
        if (p == nullptr || s == nullptr) return DEVICE_FAILED;
        if (source.left < 0 || source.top < 0 || source.right > s->width ||
            source.bottom > s->height || source.left >= source.right ||
            source.top >= source.bottom || destination.left >= destination.right ||
            destination.top >= destination.bottom) {
            return INVALID_RECT;
        }
        SDL_Window* window = p->clipper ? p->clipper->window : nullptr;
        if (window == nullptr) return DEVICE_FAILED;
        View* view = viewOf(window);
        if (view == nullptr) return DEVICE_FAILED;
        if (s->view != view) {
            if (s->view != nullptr) s->view->due = true;  // drawn there without it
            s->view = view;
        }
        s->source = ToSdl(source);
        s->destination = ToSdl(destination);
        s->order = ++blitCount_;
        view->due = true;
        if (!wakePending_) {
            wakePending_ = true;
            wake = wakeEvent_.load(std::memory_order_relaxed);
        }
    }
    if (wake != 0) {
        SDL_Event event{};
        event.type = wake;
        if (SDL_PushEvent(&event) <= 0) {
            // Filtered out or a full queue: the next blit tries again.
            std::lock_guard lock(mutex_);
            wakePending_ = false;
        }
    }
    return DEVICE_OK;
}

void SdlDisplay::restore(DeviceObject) {
    // Surfaces live in the library's memory and are never lost; lost
    // textures and renderers are made again on the event loop thread.
}

void SdlDisplay::release(DeviceObject object) {
    auto* o = static_cast<Object*>(object);
    if (o == nullptr) return;
    bool quitVideo = false;
    bool cleanUpNow = false;
    uint32_t wake = 0;
    {
        std::lock_guard lock(mutex_);
        const bool onEventThread = !t_drawing && eventThread_.load() == SDL_ThreadID();
        switch (o->kind) {
            case Kind::kSurface: {
                auto* s = static_cast<Surface*>(o);
                surfaces_.erase(std::remove(surfaces_.begin(), surfaces_.end(), s),
                                surfaces_.end());
                if (s->view != nullptr) s->view->due = true;
                retired_.push_back(s);
                break;
            }
            case Kind::kDirectDraw:
                // The windows of this start are done with: their renderers
                // go at the next poll cycle (or now, on the event loop
                // thread).
                for (View* view : views_) {
                    for (Surface* s : surfaces_)
                        if (s->view == view) s->view = nullptr;
                    retiredViews_.push_back(view);
                }
                views_.clear();
                quitVideo = videoReferences_ > 0;
                if (quitVideo) --videoReferences_;
                delete o;
                break;
            case Kind::kPrimary:
                delete static_cast<Primary*>(o);
                break;
            case Kind::kClipper:
                delete static_cast<Clipper*>(o);
                break;
        }
        if (!onEventThread && (!retired_.empty() || !retiredViews_.empty()) && !wakePending_) {
            wakePending_ = true;
            wake = wakeEvent_.load(std::memory_order_relaxed);
        }
        cleanUpNow = onEventThread;
    }
    if (cleanUpNow) {
        t_drawing = true;
        dropRetired();
        t_drawing = false;
    }
    if (wake != 0) {
        SDL_Event event{};
        event.type = wake;
        if (SDL_PushEvent(&event) <= 0) {
            std::lock_guard lock(mutex_);
            wakePending_ = false;
        }
    }
    if (quitVideo) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

SdlDisplay::View* SdlDisplay::viewOf(SDL_Window* window) {
    for (View* view : views_)
        if (view->window == window) return view;
    auto* view = new (std::nothrow) View();
    if (view == nullptr) return nullptr;
    view->window = window;
    views_.push_back(view);
    return view;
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
        case SDL_POLLSENTINEL:
            // The end of a poll cycle, added by SDL on the event loop
            // thread: the place for every SDL video call.
            eventThread_.store(SDL_ThreadID());
            if (const uint32_t wake = wakeEvent_.load(std::memory_order_relaxed))
                SDL_FlushEvent(wake);
            t_drawing = true;
            drawDueWindows();
            t_drawing = false;
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                event.window.event == SDL_WINDOWEVENT_SHOWN ||
                event.window.event == SDL_WINDOWEVENT_RESTORED) {
                // Drawn again in the poll cycle that brought the event.
                std::lock_guard lock(mutex_);
                for (View* view : views_)
                    if (view->windowId != 0 && view->windowId == event.window.windowID)
                        view->due = true;
            }
            break;
        case SDL_RENDER_DEVICE_RESET:
            deviceReset_ = true;
            break;
        default:
            break;
    }
}

// Lock order: SDL's event lock (held while the watch runs) before mutex_.
// So nothing that takes SDL's event lock (making or destroying a renderer,
// pushing or flushing events) runs while mutex_ is held; the fields that
// only the event loop thread uses (renderers, textures, window ids) need no
// lock at all.
void SdlDisplay::drawDueWindows() {
    dropRetired();
    std::vector<View*> due;
    const bool reset = deviceReset_.exchange(false);
    {
        std::lock_guard lock(mutex_);
        wakePending_ = false;
        for (View* view : views_) {
            if (view->due || reset) due.push_back(view);
            view->due = false;
        }
    }
    // After a reset every texture of every renderer is gone: all are made
    // again.
    if (reset)
        for (View* view : due) dropRenderer(*view);
    // The application's own GL context stays current on its thread.
    SDL_Window* const glWindow = SDL_GL_GetCurrentWindow();
    const SDL_GLContext glContext = SDL_GL_GetCurrentContext();
    for (View* view : due) present(*view);
    if (SDL_GL_GetCurrentContext() != glContext) SDL_GL_MakeCurrent(glWindow, glContext);
}

void SdlDisplay::present(View& view) {
    if (view.gone) return;
    if (view.windowId == 0) view.windowId = FindWindowId(view.window);
    if (!WindowAlive(view)) {
        // Destroyed by the application, or never an SDL window: whatever
        // SDL kept for it is no longer the library's to touch.
        view.gone = true;
        forgetTextures(view.renderer);
        view.renderer = nullptr;
        return;
    }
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
    {
        // The pictures and where they go, read under the lock; textures are
        // made, filled and copied here too (none of it takes SDL's event
        // lock).
        std::lock_guard lock(mutex_);
        std::vector<Surface*> shown;
        for (Surface* s : surfaces_)
            if (s->view == &view && s->generation != 0) shown.push_back(s);
        std::sort(shown.begin(), shown.end(),
                  [](const Surface* a, const Surface* b) { return a->order < b->order; });
        for (Surface* s : shown) {
            if (s->texture != nullptr && s->textureRenderer != renderer) dropTexture(*s);
            if (s->texture == nullptr) {
                const Uint32 format = s->format == SurfaceFormat::kYuy2 ? SDL_PIXELFORMAT_YUY2
                                                                        : SDL_PIXELFORMAT_RGB888;
                s->texture = SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_STREAMING,
                                               s->width, s->height);
                if (s->texture == nullptr) continue;
                s->textureRenderer = renderer;
                s->uploaded = 0;
            }
            if (!s->locked && s->uploaded != s->generation) {
                if (SDL_UpdateTexture(s->texture, nullptr, s->pixels.data(), s->pitch) != 0) {
                    // A lost texture: made again at the next poll cycle.
                    dropTexture(*s);
                    view.due = true;
                    continue;
                }
                s->uploaded = s->generation;
            }
            if (s->uploaded == 0) continue;  // being drawn, nothing uploaded yet
            if (SDL_RenderCopy(renderer, s->texture, &s->source, &s->destination) != 0) {
                dropTexture(*s);
                view.due = true;
            }
        }
    }
    SDL_RenderPresent(renderer);
}

void SdlDisplay::dropTexture(Surface& s) {
    if (s.texture != nullptr) SDL_DestroyTexture(s.texture);
    s.texture = nullptr;
    s.textureRenderer = nullptr;
    s.uploaded = 0;
}

void SdlDisplay::forgetTextures(SDL_Renderer* renderer) {
    if (renderer == nullptr) return;
    std::lock_guard lock(mutex_);
    for (auto* list : {&surfaces_, &retired_}) {
        for (Surface* s : *list) {
            if (s->textureRenderer == renderer) {
                s->texture = nullptr;
                s->textureRenderer = nullptr;
                s->uploaded = 0;
            }
        }
    }
}

void SdlDisplay::dropRenderer(View& view) {
    if (view.renderer == nullptr) return;
    // The renderer takes its textures with it.
    forgetTextures(view.renderer);
    if (WindowAlive(view)) SDL_DestroyRenderer(view.renderer);
    view.renderer = nullptr;
}

void SdlDisplay::dropRetired() {
    std::vector<Surface*> surfaces;
    std::vector<View*> views;
    {
        std::lock_guard lock(mutex_);
        surfaces.swap(retired_);
        views.swap(retiredViews_);
    }
    // Only this thread touches them now.
    for (Surface* s : surfaces) {
        dropTexture(*s);
        delete s;
    }
    for (View* view : views) {
        dropRenderer(*view);
        delete view;
    }
}

}  // namespace kapl::platform
