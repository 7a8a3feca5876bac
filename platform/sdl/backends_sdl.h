// The SDL2 backends of the native library: pictures in the application's
// SDL windows, sound through SDL audio devices, notices as SDL events.
//
// Windows, messages and rectangles
//   A window (KAPL_WINDOW) is the application's SDL_Window*. Rectangles are
//   in that window's coordinates. A notice is an SDL user event whose type
//   is the registered message (a number from SDL_RegisterEvents), with
//   data1 the player index and data2 the notice code.
//
// Why drawing is safe under SDL's threading rules
//   SDL's video and render functions may only be called on the thread that
//   runs the application's event loop (the thread that initialised video):
//   a renderer, its textures and its GL context belong to that thread, and
//   making a renderer may even recreate the native window. Pictures,
//   however, are drawn on playback threads and on application threads
//   (stream packets, refreshes). So no SDL video call is made there:
//   - lock, unlock and show make no SDL call and touch only memory that is
//     theirs for the while, under one mutex: a surface is three pixel buffers
//     in the library's memory, and it may also hold the memory
//     of a texture that the event loop has handed over (below). lock hands
//     out that texture memory when it holds some, and the drawing buffer
//     otherwise; unlock of the drawing buffer swaps it with the ready buffer,
//     which then holds the newest picture (so the memory of the next lock
//     holds an earlier picture, not necessarily the last: the core draws each
//     picture whole). A show records where the surface is to be shown
//     (window, source and destination rectangles) and marks that window as
//     due. Then, outside the mutex, it adds one wake-up event to SDL's queue
//     (SDL_PeepEvents, safe from any thread) so that a waiting event loop
//     runs another poll cycle. SDL_PushEvent is not used for it: that first
//     runs the event watches under SDL's watch lock, which the event loop
//     holds for as long as any watch runs, drawing included.
//   - The application's event loop thread does all SDL video work. At the end
//     of every poll cycle of SDL_PollEvent / SDL_WaitEvent*, SDL adds its
//     poll sentinel event from that thread; the backend's event watch sees it
//     there. Under the mutex it does bookkeeping only: which windows are due,
//     where each surface goes, and for each surface with a new picture a swap
//     of its ready buffer with the watch's own buffer of that surface (a
//     tile), which no other thread writes. Then, without the mutex, it makes
//     renderers and streaming textures as needed, uploads the new pictures
//     from the tiles, draws every surface of a due window into its own
//     rectangle and presents. The presented back buffer is whole each time,
//     so one player's picture never wipes another's: each present draws them
//     all. So a window is presented as seldom as its pictures allow: when
//     every player in it that is playing (its pictures come at most 250 ms
//     apart, the last one not late by an interval) has brought a new picture
//     since the last present, or when its oldest new picture has waited its
//     player's interval between pictures (40 ms at most); a picture out of
//     steady play (a still, a step, a seek, the first one) and a show without
//     a new picture (a refresh) are presented at once; and never twice within
//     16 ms (about a display refresh). A window that waits stays due, and one
//     SDL timer adds the wake-up event for when it may be presented, so that
//     an event loop that waits shows it without any other event: a show wakes
//     the event loop only when its window may be presented, and otherwise
//     sets the timer when none comes by then (SDL's timer thread is started
//     at open, on the application's thread; adding a timer only queues it).
//     The timer, when it fires, wakes the event loop only if a due window may
//     be presented; while they all still wait it is set again for the first
//     of them, and when nothing is due it ends. So in steady play the event
//     loop runs one poll cycle per present. Each present draws every picture
//     of the window, and fills with black only what no picture covers.
//     Players wait for the mutex only while another thread does such
//     bookkeeping, never for a draw.
//   - On SDL's software renderer pictures skip the copy into the tile: a
//     tile has two streaming textures, the one shown and the other, which
//     the event loop locks (SDL_LockTexture) after it has drawn, handing the
//     locked memory to the surface under the mutex. SDL 2 lays a locked
//     IYUV texture out as one block: the Y plane with the texture's width
//     as pitch, then the U plane and the V plane of half the width and
//     height, and a locked RGB texture as its rows, and keeps that memory
//     from one lock to the next; a pitch that is not the surface's sends the
//     pictures the copy way. The software renderer draws from that memory
//     itself (the library's converter writes an RGB32 picture into the
//     pixels the renderer blits from; planes skip SDL's copy into its own
//     before it converts them). The GL renderers lay their textures out
//     alike but upload from the caller's memory either way, so a handed
//     texture would move their copy without saving one (measured: no
//     cheaper); they keep the copy. The player's next lock takes that memory and its
//     unlock marks the picture there; at the next poll cycle the watch takes
//     it back under the mutex, then pads its luma, unlocks it (the upload)
//     and shows that texture from then on; the one shown before is locked and
//     handed over for the picture after. So the last picture stays shown
//     (re-presents for the other players of the window, exposes) while the
//     player draws the next one. A lock that finds no texture memory (the
//     first pictures, a renderer not made yet, an event loop that does not
//     run, memory just taken back) draws into the drawing buffer, and that
//     picture goes the copy way; whichever way came last is shown. A picture
//     that only a texture holds is read back into the tile's buffer before
//     that texture goes, so that it is shown again. Memory handed to a player
//     stays allocated until its unlock: textures are taken back under the
//     mutex before they are unlocked or destroyed, and one whose player holds
//     the lock is left alone. A renderer to be dropped (its window hidden, a
//     device reset, an ended start) while a player draws into one of its
//     textures is kept, not drawn with, and dropped at a poll cycle after the
//     unlock; a surface shown in another window keeps its locked texture
//     until then. A renderer whose window is gone is never destroyed by the
//     library (SDL frees none of its textures then), and a released surface
//     is drawn into by no thread.
//   - A window is known by its SDL window id, which the event loop thread
//     finds for the window pointer that shows name (SDL's ids are never
//     reused). A window whose id no longer leads to the same pointer is
//     gone: its renderer is forgotten (SDL destroyed its window under it)
//     and a window made later at the same address is a new window. A window
//     that is hidden (as SDL_DestroyWindow does first) is not drawn into,
//     and its renderer is destroyed while that is still allowed; a new one
//     is made when the window is shown again.
//   - The watch does nothing for events that arrive while it draws, apart
//     from noting a render device reset. The backend never pushes a poll
//     sentinel; one pushed by another thread of the application would make
//     that thread draw, against SDL's rules.
//   Nothing here waits for the event loop: if it does not run, pictures are
//   not shown and nothing piles up (a released surface's own memory is
//   freed at once, its textures at the next poll cycle; at most one wake-up
//   event is queued, the list of due windows is bounded), and nothing else
//   stops. SDL holds its event lock while the
//   watch runs, so the order is SDL's lock, then the mutex: nothing that
//   takes an SDL lock (adding or flushing events, making or destroying a
//   renderer) runs while the mutex is held, and the mutex is never held
//   across an SDL call, so the library's calls may come from inside
//   another event watch (or any SDL callback) on the event loop thread.
//
// What the application does
//   Runs an event loop with SDL_PollEvent or SDL_WaitEvent(Timeout) on the
//   thread that made its windows, draws nothing of its own in a window that
//   shows players (the library makes that window's renderer), and stops the
//   previews (or releases the library) before it destroys such a window.
//   Events of the backend's own wake-up type are removed as the watch runs;
//   one that slips through is an event of an unknown type, to be ignored.
#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace kapl::platform {

// SDL_InitSubSystem(flags) for a backend, any thread. When this start also
// starts SDL's event system, SDL installs no SIGINT or SIGTERM handler of
// its own, unless the application has set SDL_HINT_NO_SIGNAL_HANDLERS (or
// its environment variable) itself, whose value then holds. True when SDL
// started the subsystems.
bool StartSdlSubsystem(Uint32 flags);

// The display device on SDL2. One per process; it is never destroyed, as
// SDL's event watch may refer to it up to the end. Each start of the library
// opens it (OpenSdlDisplay) and closes it again.
class SdlDisplay final : public DisplayDevice {
  public:
    SdlDisplay() = default;
    SdlDisplay(const SdlDisplay&) = delete;
    SdlDisplay& operator=(const SdlDisplay&) = delete;

    // Initialises SDL video (a reference of the library's own) and installs
    // the event watch. Fails when SDL video cannot be initialised, or runs
    // on a driver that shows no windows.
    bool open();

    // A pixel buffer of width x height in system memory; refuses sizes
    // beyond SDL's textures, and YUY2 for an odd width or height (the
    // planes and RGB32 show those whole); for SDL's software renderer only
    // RGB32 (see showsPlanes). A
    // locked surface fails with STILL_DRAWING until
    // it is unlocked; the memory of a lock holds an earlier picture of the
    // surface (or black), not necessarily the last one.
    DisplaySurface* createSurface(SurfaceFormat format, int32_t width, int32_t height) override;
    // Records where the surface is to be shown in `window` (an SDL_Window*);
    // a source rectangle that is empty or not inside the surface fails, and
    // so does a show with no window. Shown at the event loop's next poll
    // cycle.
    DeviceResult show(DisplaySurface& surface, const Rect& source, Window window,
                      const Rect& destination) override;
    // Every show names its window: nothing to move.
    void useWindow(Window) override {}
    // Lost textures and renderers are made again on the event loop thread.
    void restoreScreen() override {}
    // Planar surfaces (kIyuv) of any size, their planes into IYUV textures;
    // none for SDL's software renderer, which the core's RGB32 serves best.
    bool showsPlanes() const override;
    // Gives back the library's reference to SDL video; the renderers of this
    // start go at the next poll cycle (or now, on the event loop thread).
    void close() override;

    // The event type of the backend's wake-up events (0 before the first
    // start).
    uint32_t wakeEventType() const { return wakeEvent_.load(std::memory_order_relaxed); }
    // Pictures that players have drawn straight into a texture's memory, of
    // this process so far.
    uint64_t texturePictures() {
        std::lock_guard lock(mutex_);
        return texturePictures_;
    }

    struct Surface;

  private:
    // A window that has been drawn into, known by its SDL window id.
    struct View {
        SDL_Window* window = nullptr;
        Uint32 id = 0;
        SDL_Renderer* renderer = nullptr;
        Uint64 presentedAt = 0;  // SDL_GetTicks64 of its last present, 0 before the first
        // Its renderer lays out a locked texture as a surface's memory:
        // players may draw into its textures.
        bool handsOut = false;
        // Its renderer is to go, but a player still draws into one of its
        // textures: dropped at a later poll cycle, not drawn with before.
        bool dropPending = false;
    };
    // The event loop thread's side of a surface: its newest picture taken
    // from the surface, and its textures.
    struct Tile {
        uint64_t name = 0;  // of its surface
        std::vector<uint8_t> pixels;
        SurfaceFormat format = SurfaceFormat::kYuy2;
        int32_t width = 0;
        int32_t height = 0;
        int32_t pitch = 0;
        bool changed = false;            // pixels not yet in the texture
        SDL_Texture* texture = nullptr;  // the one shown, never locked
        SDL_Renderer* textureRenderer = nullptr;
        // The tile's second texture, on the same renderer (or, for a
        // while, on the one the tile was on before): locked while `handed`,
        // its memory then offered to the surface for the next picture.
        SDL_Texture* back = nullptr;
        SDL_Renderer* backRenderer = nullptr;
        bool handed = false;     // back is locked; `offer` is its memory
        bool published = false;  // the surface has been offered that memory
        LockedSurface offer{};
        bool filled = false;         // the player has drawn a picture into back
        bool filledNewest = false;   // and none came the other way after it
        bool textureNewest = false;  // texture holds a newer picture than pixels
        // The bytes of its picture as `pixels` holds them, and the pitch a
        // lock of its texture must give to hold them alike: the planes of a
        // planar tile, the rows of a packed one.
        size_t bytes() const;
        int32_t lockPitch() const;
    };
    // Where a surface with a picture is shown, as the last show put it.
    struct Piece {
        Tile* tile = nullptr;
        SDL_Window* window = nullptr;
        SDL_Rect source{};
        SDL_Rect destination{};
        uint64_t order = 0;
    };

    static int SDLCALL OnEvent(void* self, SDL_Event* event);
    void onEvent(const SDL_Event& event);
    // Under mutex_.
    void markDue(SDL_Window* window);
    uint32_t claimWake();
    void takePictures();
    // Outside mutex_: adds the wake-up event of a claim.
    void sendWake(uint32_t type);
    // On the event loop thread, outside mutex_.
    void drawDueWindows();
    void tidy();
    void settle(uint64_t starts);
    void present(View& view, std::vector<Piece*>& pieces, std::vector<SDL_Window*>& retry);
    // A planar surface's three buffers; where lock finds its planes.
    static bool makePlanarBuffers(Surface& s);
    static void lockPlanes(Surface& s, LockedSurface* locked);
    // On the event loop thread: a tile's texture, and its picture into it.
    static SDL_Texture* makeTexture(SDL_Renderer* renderer, const Tile& tile);
    static int upload(Tile& tile);
    // Presents come at most once a display refresh per window: true when
    // `view` was presented too recently; `wait` is then lowered to the ms
    // until it may be presented again.
    static bool tooSoon(const View& view, Uint64 now, Uint32* wait);
    // Under mutex_: when `window` may be presented for its players' sake
    // (`now` or earlier: at once).
    Uint64 presentableAt(SDL_Window* window, Uint64 now) const;
    // On the event loop thread: when `window` was last presented, 0 never.
    Uint64 presentedAt(SDL_Window* window) const;
    // A wake-up event at `at` (ms of SDL_GetTicks64), from a timer of
    // SDL's, unless one comes by then already. Outside mutex_.
    void wakeAfter(Uint64 at, Uint64 now);
    static Uint32 SDLCALL OnWakeTimer(Uint32 interval, void* generation);
    // Under mutex_: when the event loop is next needed for the due windows
    // (`now` or earlier: at once), 0 when nothing is due.
    Uint64 wakeNeededAt(Uint64 now) const;
    View* viewOf(SDL_Window* window);
    // On the event loop thread: drops the tile's textures; its back one
    // stays while a player draws into it (false then).
    bool dropTexture(Tile& tile);
    void forgetTextures(SDL_Renderer* renderer);
    // Destroys the view's renderer, or defers that (dropPending) while a
    // player draws into one of its textures: false then.
    bool dropRenderer(View& view);
    // The handing of texture memory to players, on the event loop thread.
    // takeBack withdraws a tile's offer (mutex_ taken inside, no SDL call),
    // false while the player draws into it; a picture finished there goes
    // to the tile's pixels.
    bool takeBack(Tile& tile);
    // Keeps the tile's shown picture in its pixels before its texture goes.
    void rescueTexture(Tile& tile);
    // A picture drawn into a tile's back texture becomes the shown one.
    void finishHandoffs();
    // Locks a back texture of every tile that has none handed out;
    // published to the surfaces under mutex_ (publishOffers).
    void lockBackTextures();
    void publishOffers();
    bool handsOut(SDL_Renderer* renderer) const;
    // The surface's calls, under mutex_ unless said.
    DeviceResult lock(Surface& surface, LockedSurface* locked);
    void unlock(Surface& surface);
    void release(Surface& surface);  // takes mutex_ itself

    static std::atomic<SdlDisplay*> instance_;  // the one of the process, for its timers
    std::mutex mutex_;
    std::atomic<uint32_t> wakeEvent_{0};
    std::atomic<SDL_threadID> eventThread_{0};
    std::atomic<bool> deviceReset_{false};  // SDL reported a render device reset
    // The application names SDL's software renderer (SDL_HINT_RENDER_DRIVER
    // at open): surfaces are RGB32, not planes.
    std::atomic<bool> softwareRenderer_{false};

    // Under mutex_.
    bool wakePending_ = false;             // a wake-up event is on its way
    Uint64 timerAt_ = 0;                   // when the wake-up timer fires, 0: none
    uintptr_t timerGeneration_ = 0;        // names the one wake-up timer that counts
    int timerReferences_ = 0;              // SDL timer references the library holds
    int videoReferences_ = 0;              // SDL video references the library holds
    uint64_t blitCount_ = 0;               // orders the surfaces of a window
    uint64_t surfaceCount_ = 0;            // names the surfaces
    uint64_t starts_ = 0;                  // starts closed
    uint64_t texturePictures_ = 0;         // locks served from a texture's memory
    std::vector<Surface*> surfaces_;       // live
    std::vector<SDL_Window*> dueWindows_;  // to be drawn at the next poll cycle
    std::vector<Uint32> exposed_;          // ids of windows to be drawn again
    bool allDue_ = false;                  // every window is due
    // The event loop thread's, filled under mutex_.
    std::vector<uint64_t> live_;  // names of the live surfaces
    std::vector<Piece> pieces_;
    std::vector<SDL_Window*> due_;
    std::vector<SDL_Window*> waiting_;
    std::vector<Uint32> dueIds_;

    // Event loop thread only.
    uint64_t settledStarts_ = 0;  // starts_ that renderers were dropped for
    std::vector<View> views_;
    std::map<uint64_t, Tile> tiles_;   // by surface name
    std::vector<SDL_Rect> uncovered_;  // of the window being presented
    std::vector<SDL_Rect> scratch_;
};

// The display of the SDL backend (the one SdlDisplay of the process), opened;
// null when SDL video does not start on a driver that shows windows.
DisplayDevice* OpenSdlDisplay(void* context);

// Sound rings on SDL audio devices: one device per ring, 8000 samples a
// second, unsigned 8-bit mono. The device's callback plays the ring from
// its play position and moves the position on, looping at the end, as a
// looping DirectSound buffer does; a stopped ring gives silence and keeps
// its position. A write copies the block into the ring under the ring's
// lock, so the audio thread never reads a half-written block; a ring whose
// device SDL has lost fails writes with BUFFER_LOST until restore opens the
// device again (the ring keeps its contents). Null when SDL audio does not
// start or no device of the ring's format opens.
SoundDevice* OpenSdlSound(void* context);

// Notices as SDL user events, pushed from any thread. Dropped when SDL's
// event system is not running, when the window is null, or when the message
// is not a user event type.
class SdlNotifier final : public Notifier {
  public:
    void post(Window window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
};

}  // namespace kapl::platform
