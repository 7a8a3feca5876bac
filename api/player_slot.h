// The player slot table and the process-wide state of the library.
//
// All state lives here, in fixed storage that exists for as long as the
// library is loaded. Fields that an application thread and a decoding thread
// share are single aligned words held in atomics: `get`/`set` are relaxed
// accesses (every test reads afresh and sees the latest store), `acquire`
// and `publish` are the acquire/release pair used where one field publishes
// others (a seek request publishes its target, a snapshot request its
// buffer, `videoOn` the surface and window, a cleared `decoderActive`
// everything the playback thread did with the slot's resources).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "kadclib.h"
#include "kaplsdk.h"
#include "platform/display.h"
#include "platform/thread.h"
#include "platform/types.h"

namespace kapl {

template <typename T>
class SharedWord {
    static_assert(std::atomic<T>::is_always_lock_free, "a slot word must be lock-free");

  public:
    T get() const { return value_.load(std::memory_order_relaxed); }
    void set(T value) { value_.store(value, std::memory_order_relaxed); }
    T acquire() const { return value_.load(std::memory_order_acquire); }
    void publish(T value) { value_.store(value, std::memory_order_release); }
    T exchange(T value) { return value_.exchange(value, std::memory_order_acq_rel); }
    // Adds and returns the new value (read-modify-write, relaxed).
    T add(T delta) { return value_.fetch_add(delta, std::memory_order_relaxed) + delta; }
    // Replaces `expected` with `desired` if the word holds `expected`; on
    // failure `expected` receives what it holds.
    bool compareExchange(T& expected, T desired) {
        return value_.compare_exchange_weak(expected, desired, std::memory_order_acq_rel,
                                            std::memory_order_relaxed);
    }

  private:
    alignas(sizeof(T)) std::atomic<T> value_{};
};

// A rectangle of four shared words that is read and written as one unit: a
// reader never gets some fields of an earlier value and some of a later one.
// A version word, odd while a write is under way, guards the four fields
// (readers retry instead of waiting on a lock). Writers count the version up
// once before and once after, so that even two writers at once leave it even.
struct SharedRect {
    SharedWord<int32_t> left, top, right, bottom;
    std::atomic<uint32_t> version{0};

    platform::Rect get() const {
        for (;;) {
            const uint32_t before = version.load(std::memory_order_acquire);
            if ((before & 1u) == 0) {
                // Acquire loads: the second look at the version comes after them.
                const platform::Rect r{left.acquire(), top.acquire(), right.acquire(),
                                       bottom.acquire()};
                if (version.load(std::memory_order_relaxed) == before) return r;
            }
            std::this_thread::yield();
        }
    }
    void set(const platform::Rect& r) {
        // A reader that sees any new field (release stores) also sees the
        // odd count before it, and retries.
        version.fetch_add(1, std::memory_order_acq_rel);
        left.publish(r.left);
        top.publish(r.top);
        right.publish(r.right);
        bottom.publish(r.bottom);
        version.fetch_add(1, std::memory_order_release);
    }
};

// Pause states.
inline constexpr int32_t PAUSE_NONE = 0;
inline constexpr int32_t PAUSE_STEP = 1;  // one more record, then hold
inline constexpr int32_t PAUSE_HOLD = 3;  // hold after the record in hand

// Seek requests.
inline constexpr int32_t SEEK_NONE = 0;
inline constexpr int32_t SEEK_AND_PAUSE = 1;
inline constexpr int32_t SEEK_AND_PLAY = 2;

inline constexpr int32_t DEFAULT_CROP = 4;

// One player. Fields in the order of the player record; the last group is
// the library's own bookkeeping of the playback thread.
struct PlayerSlot {
    SharedWord<int32_t> id;                 // -1: free; otherwise the slot's own index
    SharedWord<int32_t> streamMode;         // 1: live stream player
    SharedWord<int32_t> width;              // pixels, of the open recording or stream
    SharedWord<int32_t> height;             // pixels
    SharedWord<uint32_t> crop;              // pixels cut at the right, half at the bottom
    SharedWord<int32_t> running;            // the playback loop is to go on
    SharedWord<int32_t> seekRequest;        // SEEK_NONE, SEEK_AND_PAUSE, SEEK_AND_PLAY
    SharedWord<uint32_t> keyFrameOffset;    // bytes; low 32 bits of the last key frame's offset
    SharedWord<int32_t> keyFrameNumber;     // frame number of that key frame
    SharedWord<uint32_t> keyFrameInterval;  // ms per key frame in key-frame-only play; 0: off
    SharedWord<int32_t> speedUp;            // speed shift direction: nonzero faster
    SharedWord<int32_t> speedShift;         // 0: normal pace
    SharedWord<uint32_t> paceTarget;        // ms after the pacing base when the next frame is due
    SharedWord<int32_t> frameNumber;        // video frames passed since playback began
    SharedWord<int32_t> pauseState;         // PAUSE_NONE, PAUSE_STEP, PAUSE_HOLD
    SharedWord<int32_t> videoOn;            // video preview on
    SharedWord<platform::Window> videoWindow;
    SharedWord<platform::DeviceObject> surface;      // off-screen surface; null: none
    platform::SurfaceDescStorage surfaceDesc;        // filled by locking `surface`
    SharedWord<int32_t> frameOnSurface;              // the surface holds a drawn picture
    SharedWord<int32_t> surfaceIsRgb;                // 1: RGB32 surface; 0: YUY2
    SharedRect destRect;                             // screen coordinates
    SharedRect srcRect;                              // zoom window, picture pixels
    SharedWord<int32_t> snapshotPending;             // a snapshot request waits
    SharedWord<uint8_t*> snapshotBuffer;             // the application's buffer
    SharedWord<int32_t> audioOn;                     // audio preview on
    SharedWord<int32_t> framesSinceAudio;            // video frames since the last audio block
    SharedWord<platform::DeviceObject> soundBuffer;  // sound ring; null: none
    SharedWord<int32_t> soundPlaying;                // the ring has been started
    SharedWord<int32_t> decoderActive;  // file: playback thread alive; stream: decoder open
    SharedWord<int32_t> waitKeyFrame;   // skip records until the next key frame
    SharedWord<DecoderContext*> decoder;
    SharedWord<int32_t> seekTarget;         // frame number a seek asks for
    SharedWord<platform::FileHandle> file;  // kNoFile: none
    SharedWord<int32_t> totalFrames;        // from the file header
    SharedWord<int32_t> frameRateFlag;      // nonzero: 33 ms a frame; 0: 40 ms
    SharedWord<int32_t> headerExtra;        // header word handed through

    // High 32 bits of the last key frame's file offset, for recordings beyond
    // 4 GiB; written and read by the playback thread (and by KAPL_OpenFile
    // while no thread runs).
    SharedWord<uint32_t> keyFrameOffsetHigh;
    // Id of the slot's playback thread while it runs; 0 otherwise.
    SharedWord<platform::ThreadId> playbackThread;
    // A release was asked for on the playback thread itself (from the frame
    // callback): kReleaseSlotAtThreadEnd or kReleaseLibraryAtThreadEnd; the
    // thread carries it out as it ends.
    SharedWord<int32_t> releaseAtThreadEnd;
    // The thread handling a stream packet of this slot right now, and the
    // decoder context it decodes with; 0 and null otherwise.
    SharedWord<platform::ThreadId> streamThread;
    SharedWord<DecoderContext*> streamContext;
    // A context whose closing was asked for while its packet was being
    // handled (from the frame callback); closed when the packet is done.
    SharedWord<DecoderContext*> closeAfterPacket;
    // The surface that the slot's decoding thread holds locked while it
    // draws; null otherwise. A fault while drawing leaves it to be unlocked.
    SharedWord<platform::DeviceObject> lockedSurface;
};

extern PlayerSlot g_players[MAX_PLAYERS];

// Process-wide state.
extern SharedWord<int32_t> g_audioWritePos;    // bytes into the sound ring
extern SharedWord<int32_t> g_audioPrimeCount;  // blocks written before a ring starts
extern SharedWord<platform::DeviceObject> g_ddraw;
extern SharedWord<platform::DeviceObject> g_primary;
extern SharedWord<platform::DeviceObject> g_clipper;
extern SharedWord<platform::Window> g_clipperWindow;
extern SharedWord<platform::DeviceObject> g_dsound;
extern SharedWord<platform::Window> g_dsoundWindow;
extern SharedWord<platform::Window> g_notifyWindow;
extern SharedWord<uint32_t> g_notifyMessage;
extern SharedWord<int32_t> g_zoomSteps;
extern SharedWord<FrameCallback> g_frameCallback;

inline constexpr int32_t kReleaseSlotAtThreadEnd = 1;     // KAPL_ReleasePlayer
inline constexpr int32_t kReleaseLibraryAtThreadEnd = 2;  // KAPL_ReleaseSDK

// A KAPL_ReleaseSDK called from a frame callback left the display device,
// the sound device and the decoder library to be released by the playback
// thread as it ends (kReleaseByPlaybackThread), or at the end of the stream
// packet being handled (kReleaseAfterPacket); 0: nothing pending.
inline constexpr int32_t kReleaseByPlaybackThread = 1;
inline constexpr int32_t kReleaseAfterPacket = 2;
extern SharedWord<int32_t> g_libraryReleasePending;

// Releases the display device, the sound device and the decoder library, the
// last steps of KAPL_ReleaseSDK; run where a pending release is finished.
void FinishLibraryRelease();

inline bool IsPlayerIndex(int index) {
    return index >= 0 && index < MAX_PLAYERS;
}

// Sets every field of `slot` to zero or null.
void ClearSlot(PlayerSlot& slot);

// Posts a notice to the registered window, if there is one.
void PostNotice(int index, int32_t code);

}  // namespace kapl
