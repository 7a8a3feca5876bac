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
//   - lock, unlock and blit touch only the backend's own memory, under one
//     mutex: a surface is a pixel buffer in the library's memory; a blit
//     records where the surface is to be shown (window, source and
//     destination rectangles) and marks that window as due. Then, outside
//     the mutex, it pushes one wake-up event (SDL_PushEvent is safe from any
//     thread) so that a waiting event loop runs another poll cycle.
//   - The application's event loop thread does all SDL video work. At the
//     end of every poll cycle of SDL_PollEvent / SDL_WaitEvent*, SDL adds its
//     poll sentinel event from that thread; the backend's event watch sees
//     it there and makes renderers and streaming textures as needed, uploads
//     the pictures that changed (under the mutex), draws every surface of a
//     due window into its own rectangle and presents. The presented back
//     buffer is whole each time, so one player's picture never wipes
//     another's: each present draws them all.
//   - The watch ignores sentinels pushed by other threads (the backend never
//     pushes one) and every event that arrives while it is drawing, apart
//     from noting a render device reset.
//   Nothing here waits for the event loop: if it does not run, pictures are
//   not shown, and nothing else stops. SDL holds its event lock while the
//   watch runs, so the order is SDL's lock, then the mutex: nothing that
//   takes SDL's event lock (pushing or flushing events, making or
//   destroying a renderer) runs while the mutex is held, and the event loop
//   and a playback thread never wait for each other.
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
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace kapl::platform {

// The display device on SDL2. One per process; it is never destroyed, as
// SDL's event watch may refer to it up to the end.
class SdlDisplay final : public DisplayDevice {
  public:
    SdlDisplay() = default;
    SdlDisplay(const SdlDisplay&) = delete;
    SdlDisplay& operator=(const SdlDisplay&) = delete;

    // Initialises SDL video (a reference of the library's own) and installs
    // the event watch. Fails when SDL video cannot be initialised.
    DeviceResult createDirectDraw(DeviceObject* ddraw) override;
    DeviceResult setCooperativeLevelNormal(DeviceObject ddraw) override;
    DeviceResult createPrimarySurface(DeviceObject ddraw, DeviceObject* primary) override;
    DeviceResult createClipper(DeviceObject ddraw, DeviceObject* clipper) override;
    void attachClipper(DeviceObject primary, DeviceObject clipper) override;
    // The window of the next blits: an SDL_Window*.
    void setClipperWindow(DeviceObject clipper, Window window) override;
    void prepareSurfaceDesc(SurfaceDescStorage* desc) override;
    // A pixel buffer of width x height; refuses sizes beyond SDL's textures,
    // and YUY2 for an odd width or height (RGB32 shows those whole).
    DeviceResult createOffscreenSurface(DeviceObject ddraw, SurfaceFormat format, int32_t width,
                                        int32_t height, DeviceObject* surface) override;
    // A locked surface fails with STILL_DRAWING until it is unlocked.
    DeviceResult lock(DeviceObject surface, SurfaceDescStorage* desc,
                      LockedSurface* locked) override;
    void unlock(DeviceObject surface) override;
    // Records the blit into the clipper's window; a source rectangle that is
    // empty or not inside the surface fails, and so does a blit with no
    // window. Shown at the event loop's next poll cycle.
    DeviceResult blit(DeviceObject primary, const Rect& destination, DeviceObject surface,
                      const Rect& source) override;
    void restore(DeviceObject surface) override;
    void release(DeviceObject object) override;

    // The event type of the backend's wake-up events (0 before the first
    // start).
    uint32_t wakeEventType() const { return wakeEvent_.load(std::memory_order_relaxed); }

    struct Object;
    struct Surface;
    struct View;

  private:
    static int SDLCALL OnEvent(void* self, SDL_Event* event);
    void onEvent(const SDL_Event& event);
    // On the event loop thread.
    void drawDueWindows();
    void present(View& view);
    void dropTexture(Surface& surface);
    void dropRenderer(View& view);
    void forgetTextures(SDL_Renderer* renderer);
    void dropRetired();
    View* viewOf(SDL_Window* window);

    std::mutex mutex_;
    std::atomic<uint32_t> wakeEvent_{0};
    std::atomic<SDL_threadID> eventThread_{0};
    bool wakePending_ = false;              // a wake-up event is on its way
    std::atomic<bool> deviceReset_{false};  // SDL reported a render device reset
    int videoReferences_ = 0;               // SDL video references the library holds
    uint64_t blitCount_ = 0;                // orders the surfaces of a window
    std::vector<Surface*> surfaces_;        // live
    std::vector<Surface*> retired_;         // released, their textures still to go
    std::vector<View*> views_;              // windows that were blitted into
    std::vector<View*> retiredViews_;       // of an earlier start, renderers still to go
};

// Sound rings on SDL audio devices: one device per ring, 8000 samples a
// second, unsigned 8-bit mono. The device's callback plays the ring from
// its play position and moves the position on, looping at the end, as a
// looping DirectSound buffer does; a stopped ring gives silence and keeps
// its position.
class SdlSound final : public SoundDevice {
  public:
    // Initialises SDL audio and makes sure a device of the ring's format
    // can be opened; null otherwise.
    DeviceObject createDirectSound() override;
    void setCooperativeLevelPriority(DeviceObject, Window) override {}
    DeviceResult createRingBuffer(DeviceObject dsound, DeviceObject* buffer) override;
    // Hands out a staging block; unlock copies it into the ring under the
    // ring's lock, so the audio thread never reads a half-written block.
    // A device that SDL has lost fails with BUFFER_LOST.
    DeviceResult lock(DeviceObject buffer, uint32_t offset, uint32_t bytes, uint8_t** data,
                      uint32_t* length) override;
    void unlock(DeviceObject buffer, uint8_t* data, uint32_t length) override;
    // Opens the device of a lost ring again; the ring keeps its contents.
    void restore(DeviceObject buffer) override;
    void setPlayPosition(DeviceObject buffer, uint32_t offset) override;
    void playLooping(DeviceObject buffer) override;
    void stop(DeviceObject buffer) override;
    void release(DeviceObject object) override;

    // Play position of a ring, bytes.
    uint32_t playPosition(DeviceObject buffer);
};

// Notices as SDL user events, pushed from any thread. Dropped when SDL's
// event system is not running, when the window is null, or when the message
// is not a user event type.
class SdlNotifier final : public Notifier {
  public:
    void post(Window window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
};

}  // namespace kapl::platform
