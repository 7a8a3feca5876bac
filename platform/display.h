// The display: a device opened once per start of the library, a surface per
// player whose video preview is on, and the showing of part of a surface in
// part of a window. DirectDraw 7 in windowed mode on Windows, SDL2 on Linux,
// surfaces in memory for tests and tools; none when no backend opens.
#pragma once

#include <cstdint>
#include <span>

#include "platform/sync.h"
#include "platform/types.h"

namespace kapl::platform {

// Pixel format of a player's surface. New formats are added at the end; a
// backend refuses a format it does not know.
enum class SurfaceFormat : int32_t {
    kYuy2 = 0,   // FOURCC "YUY2", 16 bits a pixel: Y0 U0 Y1 V0
    kRgb32 = 1,  // 32 bits a pixel, masks 0x00FF0000, 0x0000FF00, 0x000000FF
    // The decoder's planes as they are (FOURCC "IYUV"): a Y plane of width x
    // height and U and V planes of (width + 1) / 2 x (height + 1) / 2
    // samples, where a lock says; any size. Asked for only of a device whose
    // showsPlanes() holds; every other device refuses it.
    kIyuv = 2,
};

// Where a surface's memory is, as far as its backend knows: what it costs to
// write it (write-combined video memory wants whole lines written in order,
// never read).
enum class MemoryKind : int32_t {
    kUnknown = 0,
    kSystem = 1,  // ordinary cached memory
    kVideo = 2,   // the display adapter's memory, write-combined
};

// Where a locked surface's memory is.
struct LockedSurface {
    uint8_t* bits = nullptr;  // first byte of the first row
    int32_t pitch = 0;        // bytes from one row to the next
    // A planar surface's chroma planes (SurfaceFormat::kIyuv), each with
    // rows of chromaPitch bytes; bits and pitch are its Y plane. Null for
    // the packed formats.
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    int32_t chromaPitch = 0;
};

// A player's surface: width x height pixels of one format.
//
// Threads: made and released on application threads holding the player's
// control lock, never while a thread draws into it. lock, unlock and restore
// run on the thread that decodes the player, one at a time per surface.
//
// Failures: SURFACE_LOST from lock makes the core call restore once and lock
// again (the next picture is drawn whole); STILL_DRAWING and other failures
// cost that one picture.
class DisplaySurface {
  public:
    virtual SurfaceFormat format() const = 0;
    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;
    // Where the memory that lock hands out is.
    virtual MemoryKind memoryKind() = 0;
    // Locks the whole surface for writing a picture; a busy surface fails
    // (STILL_DRAWING) instead of waiting. On success `locked` tells where
    // the memory is; the core writes the picture there and unlocks.
    virtual DeviceResult lock(LockedSurface* locked) = 0;
    // Ends a lock: the picture is in the surface from now on.
    virtual void unlock() = 0;
    // Gives a lost surface its memory back, not its content.
    virtual void restore() = 0;
    // The surface is not used again.
    virtual void release() = 0;

  protected:
    ~DisplaySurface() = default;
};

// The display device of one start of the library.
//
// Threads: opened and closed on the application thread inside KAPL_InitSDK
// and KAPL_ReleaseSDK, closed after every surface is released. Surfaces are
// made on application threads holding the player's control lock. show runs
// on decoding threads and on application threads (KAPL_RefreshWindow), from
// several at once; useWindow on application threads (KAPL_SetVideoPreview).
// The core holds no lock while it calls the device, apart from a player's
// control mutex while it makes or releases that player's surface, or shows
// it for a refresh.
class DisplayDevice {
  public:
    // A surface of width x height in `format`; null when the device refuses
    // it (the core then tries the next format).
    virtual DisplaySurface* createSurface(SurfaceFormat format, int32_t width, int32_t height) = 0;
    // Shows `source` of `surface` stretched onto `destination` of `window`
    // (window coordinates), no waiting and no effects. Never shows a picture
    // in another player's window, whatever other shows run at once. A
    // refused rectangle or a busy device fails without drawing; SURFACE_LOST
    // says the screen lost its memory: the core calls restoreScreen and the
    // next show draws again.
    virtual DeviceResult show(DisplaySurface& surface, const Rect& source, Window window,
                              const Rect& destination) = 0;
    // A player's pictures go to `window` from now on (KAPL_SetVideoPreview);
    // a backend with one window target for the process may move it there.
    virtual void useWindow(Window window) = 0;
    // Gives the screen its memory back after a show reported it lost.
    virtual void restoreScreen() = 0;
    // True when the device shows planar surfaces (kIyuv) for less work than
    // packed ones: the core then asks for one first and copies the decoder's
    // planes into it unpacked. DirectDraw surfaces are never planar.
    virtual bool showsPlanes() const { return false; }
    // After a fault survived on this thread inside show(): gives back any
    // lock of the device's own that the thread holds.
    virtual void giveBackAfterFault() {}
    // Releases the device; it is not used again.
    virtual void close() = 0;

  protected:
    ~DisplayDevice() = default;
};

// One entry of a target's table of display backends, tried in order at each
// start of the library: the first whose open gives a device is used for the
// whole start. The last entry of every table opens nothing (NO_DISPLAY): the
// library then starts without video output.
struct DisplayBackend {
    const char* name;
    DisplayDevice* (*open)(void* context);
    void* context = nullptr;
};

inline constexpr DisplayBackend NO_DISPLAY{"none", [](void*) -> DisplayDevice* { return nullptr; }};

// The device of the first entry that opens one; null when none does.
DisplayDevice* OpenDisplay(std::span<const DisplayBackend> table);

// The one window target of a process, as a DirectDraw clipper is: moved to
// the window a show names when the last show named another, the move and
// the drawing that follows it one unit for the whole process, so that a
// picture is never clipped to another player's window.
class SharedWindowTarget {
  public:
    // Runs `draw` with the target at `window`, moving it first (`moveTo`)
    // when it was last at another window.
    template <typename MoveTo, typename Draw>
    DeviceResult show(Window window, MoveTo&& moveTo, Draw&& draw) {
        MutexHolder hold(lock_);
        if (window != window_) {
            moveTo(window);
            window_ = window;
        }
        return draw();
    }
    // Moves the target to `window` if it was last at another.
    template <typename MoveTo>
    void point(Window window, MoveTo&& moveTo) {
        MutexHolder hold(lock_);
        if (window == window_) return;
        moveTo(window);
        window_ = window;
    }
    // A new target: the window it was last at is forgotten.
    void forget() {
        MutexHolder hold(lock_);
        window_ = nullptr;
    }
    void giveBackAfterFault() { lock_.giveBackIfHeldHere(); }

  private:
    Mutex lock_{LockRank::kBackend};
    Window window_ = nullptr;  // guarded by lock_
};

}  // namespace kapl::platform
