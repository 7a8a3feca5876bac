// The player slot table and the process-wide state of the library.
//
// All state lives here, in fixed storage that exists for as long as the
// library is loaded: plain data that the modules above read and write. A
// slot is one record in five groups; each group says who writes its fields
// and under what. Every field is an atomic word (or a seqlocked rectangle),
// so any thread may read any field at any time and see a whole value.
//
// A slot's users are the threads that decode it right now: its playback
// thread (from KAPL_Play to the thread's last step) and the thread handling
// one of its stream packets. While a slot has users, what they use (the
// file, the decoder, the surface, the sound ring) stays; calls that would
// take it away either wait on `changed` until the users have left
// (application threads) or leave the work to the last user as it leaves
// (calls made on a decoding thread, which never wait for a thread).
#pragma once

#include <cstdint>

#include "kadclib.h"
#include "kaplsdk.h"
#include "platform/display.h"
#include "platform/sound.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/types.h"
#include "slots/shared_word.h"

namespace kapl {

// Pause states.
inline constexpr int32_t PAUSE_NONE = 0;
inline constexpr int32_t PAUSE_STEP = 1;  // one more record, then hold
inline constexpr int32_t PAUSE_HOLD = 3;  // hold after the record in hand

// Seek requests.
inline constexpr int32_t SEEK_NONE = 0;
inline constexpr int32_t SEEK_AND_PAUSE = 1;
inline constexpr int32_t SEEK_AND_PLAY = 2;

inline constexpr uint32_t DEFAULT_CROP = 4;

// The life of a slot's playback thread (`threadLife`); the moves are
// described in playback/player_thread.h.
enum class ThreadLife : int32_t {
    kNone = 0,     // no playback thread
    kPlaying = 1,  // the thread runs (from KAPL_Play on)
    kEnding = 2,   // the loop is over; the thread finishes its last steps
};

using platform::DisplaySurface;
using platform::FileHandle;
using platform::SoundRing;
using platform::ThreadId;
using platform::Window;

// The fields of a slot: X(type, name, value after KAPL_InitSDK). Laid out as
// a table by hand.
// clang-format off

// Requests: written by the application's calls on any thread, read by the
// decoding thread between records. `seekRequest` publishes `seekTarget`;
// the snapshot fields change together under `control`.
#define KAPL_SLOT_REQUESTS(X)                                                                     \
    X(SharedWord<int32_t>, running, 0)               /* 0 asks the playback loop to stop */       \
    X(SharedWord<int32_t>, seekRequest, SEEK_NONE)                                                \
    X(SharedWord<int32_t>, seekTarget, 0)            /* frame number a seek asks for */           \
    X(SharedWord<int32_t>, pauseState, PAUSE_NONE)                                                \
    X(SharedWord<uint32_t>, keyFrameInterval, 0)     /* ms a key frame in key-frame-only play */  \
    X(SharedWord<int32_t>, speedUp, 0)               /* speed shift direction: nonzero faster */  \
    X(SharedWord<int32_t>, speedShift, 0)            /* 0: normal pace */                         \
    X(SharedWord<uint32_t>, requestCount, 0)         /* counts requests: cuts a long wait */      \
    X(SharedWord<int32_t>, videoOn, 0)               /* publishes surface, window, rectangle */   \
    X(SharedWord<Window>, videoWindow, nullptr)                                                   \
    X(SharedRect, destRect, {})                      /* where the picture is shown */             \
    X(SharedRect, srcRect, {})                       /* zoom window, picture pixels */            \
    /* pixels cut at the right, half at the bottom */                                             \
    X(SharedWord<uint32_t>, crop, DEFAULT_CROP)                                                   \
    X(SharedWord<int32_t>, audioOn, 0)               /* publishes the sound ring */               \
    X(SharedWord<int32_t>, snapshotPending, 0)                                                    \
    X(SharedWord<uint8_t*>, snapshotBuffer, nullptr) /* the application's buffer */               \
    X(SharedWord<int32_t>, snapshotWidth, 0)         /* picture size the request was made for */  \
    X(SharedWord<int32_t>, snapshotHeight, 0)                                                     \
    X(SharedWord<uint32_t>, snapshotCapacity, 0)     /* bytes of the buffer; UNSIZED: not told */

// Decoding: written by the thread that decodes the player (and reset by the
// calls that start or open it), read by the getters.
#define KAPL_SLOT_DECODING(X)                                                                     \
    /* video frames passed since playback began */                                                \
    X(SharedWord<int32_t>, frameNumber, 0)                                                        \
    /* bytes, low 32 bits of the last key frame's offset */                                       \
    X(SharedWord<uint32_t>, keyFrameOffset, 0)                                                    \
    X(SharedWord<uint32_t>, keyFrameOffsetHigh, 0)   /* its high 32 bits */                       \
    X(SharedWord<int32_t>, keyFrameNumber, 0)                                                     \
    X(SharedWord<int32_t>, waitKeyFrame, 0)          /* skip records until the next key frame */  \
    /* ms after the pacing base when the next frame is due */                                     \
    X(SharedWord<uint32_t>, paceTarget, 0)                                                        \
    /* video frames since the last audio block */                                                 \
    X(SharedWord<int32_t>, framesSinceAudio, 0)                                                   \
    X(SharedWord<int32_t>, soundPlaying, 0)          /* the ring has been started */              \
    X(SharedWord<int32_t>, frameOnSurface, 0)        /* the surface holds a drawn picture */      \
    /* locked while drawing: a fault unlocks it */                                                \
    X(SharedWord<DisplaySurface*>, lockedSurface, nullptr)

// Control: written under `control`. `id` is claimed with a compare-exchange.
#define KAPL_SLOT_CONTROL(X)                                                                      \
    X(SharedWord<int32_t>, id, -1)                   /* -1: free; otherwise the slot's index */   \
    X(SharedWord<FileHandle>, file, platform::NO_FILE) /* the open recording */                   \
    X(SharedWord<int32_t>, streamMode, 0)            /* 1: live stream player */                  \
    X(SharedWord<int32_t>, width, 0)                 /* pixels, of the recording or stream */     \
    X(SharedWord<int32_t>, height, 0)                                                             \
    X(SharedWord<int32_t>, totalFrames, 0)           /* from the file header */                   \
    X(SharedWord<int32_t>, frameRateFlag, 0)         /* nonzero: 33 ms a frame */                 \
    X(SharedWord<int32_t>, headerExtra, 0)           /* header word handed through */             \
    X(SharedWord<int32_t>, decoderActive, 0)         /* the stream's decoder is open */           \
    X(SharedWord<DecoderContext*>, decoder, nullptr) /* the stream's decoder */                    \
    X(SharedWord<int32_t>, threadLife, 0)            /* ThreadLife */                             \
    X(SharedWord<uint32_t>, threadGeneration, 0)     /* counts the playback threads started */    \
    X(SharedWord<uint32_t>, playbackStartTick, 0)    /* ms, when the thread was started */        \
    X(SharedWord<ThreadId>, playbackThread, 0)       /* the playback thread, 0 when none */       \
    X(SharedWord<FileHandle>, playbackFile, platform::NO_FILE) /* the file it reads */            \
    /* the thread handling a packet, 0 when none */                                               \
    X(SharedWord<ThreadId>, packetThread, 0)                                                      \
    X(SharedWord<DecoderContext*>, packetDecoder, nullptr) /* the decoder that packet uses */     \
    X(SharedWord<uint32_t>, packetTick, 0)           /* ms, when the last packet was taken */     \
    X(SharedWord<int32_t>, pendingRelease, 0)        /* a release the last user carries out */    \
    X(SharedWord<int32_t>, pendingPlay, 0)           /* a start the last user carries out */

// Video: written under `control`; the surface publishes its format and size.
#define KAPL_SLOT_VIDEO(X)                                                                        \
    X(SharedWord<DisplaySurface*>, surface, nullptr) /* the player's surface; null: none */       \
    X(SharedWord<int32_t>, surfaceFormat, 0)         /* platform::SurfaceFormat */                \
    X(SharedWord<int32_t>, surfaceWidth, 0)          /* pixels the surface was made for */        \
    X(SharedWord<int32_t>, surfaceHeight, 0)

// Audio: the ring is written under `control`, where the two counts are
// reset with it; the counts are then moved by the decoding thread alone.
// `ringStalled` is set under `control` by the ring watch as it stops a
// stream's ring, cleared by any other stop, and taken (exchanged) by the
// stream's next audio block, which logs it.
#define KAPL_SLOT_AUDIO(X)                                                                        \
    X(SharedWord<SoundRing*>, soundBuffer, nullptr)  /* sound ring; null: none */                 \
    X(SharedWord<int32_t>, ringWritePos, 0)          /* bytes into the ring of the next block */  \
    X(SharedWord<int32_t>, ringPrimeCount, 0)        /* blocks written before the ring starts */  \
    X(SharedWord<int32_t>, ringStalled, 0)           /* last stopped: no packet came in time */

#define KAPL_SLOT_FIELDS(X)                                                                       \
    KAPL_SLOT_REQUESTS(X)                                                                         \
    KAPL_SLOT_DECODING(X)                                                                         \
    KAPL_SLOT_CONTROL(X)                                                                          \
    KAPL_SLOT_VIDEO(X)                                                                            \
    KAPL_SLOT_AUDIO(X)
// clang-format on

// The type of value a field holds.
template <typename Field>
struct ValueOf {
    using held = Field;  // plain storage
};
template <typename T>
struct ValueOf<SharedWord<T>> {
    using held = T;
};
template <typename T>
struct ValueOf<SeqLocked<T>> {
    using held = T;
};

struct PlayerSlot {
    // Each field starts out with its value after KAPL_InitSDK, so that a
    // library that was never started holds no file, decoder or surface.
#define KAPL_DECLARE_FIELD(Field, name, initial) Field name{typename ValueOf<Field>::held{initial}};
    KAPL_SLOT_FIELDS(KAPL_DECLARE_FIELD)
#undef KAPL_DECLARE_FIELD

    // Guards the control, video and audio groups and the snapshot request;
    // `changed` is signalled when a thread ends or a stream packet leaves.
    platform::Mutex control{platform::LockRank::kSlot};
    platform::Condition changed;
};

extern PlayerSlot g_players[MAX_PLAYERS];

// Process-wide state.
// The display device of this start; null: started without video.
extern SharedWord<platform::DisplayDevice*> g_display;
// The sound device, opened by the first audio preview of a start.
extern SharedWord<platform::SoundDevice*> g_sound;
extern SharedWord<Window> g_notifyWindow;
extern SharedWord<uint32_t> g_notifyMessage;
extern SharedWord<int32_t> g_zoomSteps;
extern SharedWord<FrameCallback> g_frameCallback;

// The library's state: moved by start and shutdown (playback/lifecycle.cpp)
// under the library mutex, read anywhere.
enum class LibraryState : int32_t {
    kStopped = 0,       // before the first start, and after a shutdown
    kStarted = 1,       // KAPL_InitSDK has run
    kReleaseAsked = 2,  // a shutdown asked for on a decoding thread, not yet begun
    kReleasing = 3,     // one thread is carrying a shutdown out
};
extern SharedWord<int32_t> g_libraryState;

// True while the library is started: the calls that open, start or make
// something are refused otherwise.
inline bool LibraryStarted() {
    return g_libraryState.acquire() == static_cast<int32_t>(LibraryState::kStarted);
}

inline bool IsPlayerIndex(int index) {
    return index >= 0 && index < MAX_PLAYERS;
}

// Gives every field of `slot` the value it has after KAPL_InitSDK. The mutex
// and the condition are left alone.
void ResetSlot(PlayerSlot& slot);

// Wakes the slot's waiters (its playback thread in a pacing or held wait)
// after a store they wait for: a stop, a request, a snapshot request. A
// caller that does not hold the control mutex passes through it first, so
// that a waiter between its test and its wait cannot miss the wake-up.
inline void WakeSlot(PlayerSlot& slot) {
    if (!slot.control.heldHere()) {
        platform::MutexHolder pass(slot.control);
    }
    slot.changed.notifyAll();
}

// True while the slot has users: a playback thread, or a stream packet being
// handled.
inline bool HasUsers(const PlayerSlot& slot) {
    return slot.threadLife.get() != static_cast<int32_t>(ThreadLife::kNone) ||
           slot.packetThread.get() != 0;
}

// True when the calling thread decodes a player now (its playback thread, or
// inside one of its stream packets): a call made there never waits for a
// thread.
bool OnDecodingThread();
// The same for one slot.
bool DecodesSlot(const PlayerSlot& slot, ThreadId thread);

}  // namespace kapl
