// The player slot table and the process-wide state of the library.
//
// All state lives here, in fixed storage that exists for as long as the
// library is loaded: plain data that the modules above read and write. Each
// field says which module writes it; behaviour lives in those modules.
#pragma once

#include <cstdint>

#include "kadclib.h"
#include "kaplsdk.h"
#include "platform/display.h"
#include "platform/thread.h"
#include "platform/types.h"
#include "slots/shared_word.h"
#include "slots/slot_lock.h"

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

// The life of a slot's playback thread (`threadLife`). Moved only by the
// playback module (playback/player_thread.cpp, which describes the moves).
enum class ThreadLife : int32_t {
    kNone = 0,      // no playback thread
    kStarting = 1,  // KAPL_Play claimed the slot; the thread is being created
    kPlaying = 2,   // the thread runs its loop
    kEnding = 3,    // the loop is over; the thread finishes its last steps
};

// A KAPL_ReleasePlayer asked for on the slot's own decoding thread (from its
// frame callback), carried out when that thread is done with the slot.
enum class PendingRelease : int32_t {
    kNone = 0,
    kPlayer = 1,
};

struct PlayerSlot {
    // -- The player record.
    SharedWord<int32_t> id;                 // -1: free; otherwise the slot's own index
    SharedWord<int32_t> streamMode;         // 1: live stream player
    SharedWord<int32_t> width;              // pixels, of the open recording or stream
    SharedWord<int32_t> height;             // pixels
    SharedWord<uint32_t> crop;              // pixels cut at the right, half at the bottom
    SharedWord<int32_t> running;            // the playback loop is to go on; 0 asks it to stop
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
    platform::SurfaceDescStorage surfaceDesc{};      // filled by locking `surface`
    SharedWord<int32_t> frameOnSurface;              // the surface holds a drawn picture
    SharedRect destRect;                             // where the picture is shown
    SharedRect srcRect;                              // zoom window, picture pixels
    SharedWord<int32_t> snapshotPending;             // a snapshot request waits
    SharedWord<uint8_t*> snapshotBuffer;             // the application's buffer
    SharedWord<int32_t> audioOn;                     // audio preview on
    SharedWord<int32_t> framesSinceAudio;            // video frames since the last audio block
    SharedWord<platform::DeviceObject> soundBuffer;  // sound ring; null: none
    SharedWord<int32_t> soundPlaying;                // the ring has been started
    SharedWord<int32_t> decoderActive;               // stream player: its decoder is open
    SharedWord<int32_t> waitKeyFrame;                // skip records until the next key frame
    SharedWord<DecoderContext*> decoder;
    SharedWord<int32_t> seekTarget;                            // frame number a seek asks for
    SharedWord<platform::FileHandle> file{platform::NO_FILE};  // NO_FILE: none
    SharedWord<int32_t> totalFrames;                           // from the file header
    SharedWord<int32_t> frameRateFlag;                         // nonzero: 33 ms a frame
    SharedWord<int32_t> headerExtra;                           // header word handed through

    // -- The library's own bookkeeping.

    // The control lock (slots/slot_lock.h).
    SlotLock control;

    // High 32 bits of the last key frame's file offset, for recordings beyond
    // 4 GiB (playback).
    SharedWord<uint32_t> keyFrameOffsetHigh;

    // The playback thread's life (ThreadLife, playback) and the threads that
    // decode the player right now, 0 when none: its playback thread, written
    // by that thread alone, and the thread handling one of its stream
    // packets, written under the control lock alone. Two words, so that a
    // packet written to a file player as its thread starts or ends never
    // puts back a stale mark over the thread's own.
    SharedWord<int32_t> threadLife;
    SharedWord<uint32_t> threadGeneration;   // counts the playback threads started
    SharedWord<uint32_t> playbackStartTick;  // clock tick when the current thread was started
    SharedWord<platform::ThreadId> decodingThread;
    SharedWord<platform::ThreadId> packetThread;
    // A release asked for from the player's own callback (PendingRelease).
    SharedWord<int32_t> pendingRelease;
    // A stream decoder closed from the frame callback of the packet that
    // decodes with it: the packet closes it when it is done (playback).
    SharedWord<DecoderContext*> closeAfterPacket;
    // Picture size the stream decoder was opened for (playback).
    SharedWord<int32_t> decoderWidth;
    SharedWord<int32_t> decoderHeight;

    // Format and size of `surface`, published before it (video). A picture
    // of another size is not drawn into it.
    SharedWord<int32_t> surfaceFormat;  // platform::SurfaceFormat
    SharedWord<int32_t> surfaceWidth;
    SharedWord<int32_t> surfaceHeight;
    // The surface that the decoding thread holds locked while it draws; null
    // otherwise. A fault while drawing leaves it to be unlocked (video).
    SharedWord<platform::DeviceObject> lockedSurface;

    // Picture size a snapshot request was made for; the request and its
    // buffer and size change together under `snapshotLock` (video).
    SharedWord<int32_t> snapshotWidth;
    SharedWord<int32_t> snapshotHeight;
    SpinLock snapshotLock;

    // Application calls stop the sound ring (pause, step, seek, audio off)
    // and the decoding thread starts it under this lock, so that a stop is
    // never followed by a start that was decided before it (audio).
    SpinLock ringLock;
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

inline bool IsPlayerIndex(int index) {
    return index >= 0 && index < MAX_PLAYERS;
}

// Gives every field of `slot` the value it has after KAPL_InitSDK: zero or
// null, `id` -1, `file` NO_FILE, `crop` DEFAULT_CROP. The control lock and
// the spin locks are left alone.
void ResetSlot(PlayerSlot& slot);

}  // namespace kapl
