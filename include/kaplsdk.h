/**
 * \file kaplsdk.h
 * \brief KAPLSDK: player library for the recordings and live streams of the
 * KAP digital video recorder.
 *
 * Usage in short:
 * \code
 *   KAPL_InitSDK();                          once per start of the library
 *   KAPL_RegisterNotify(window, message);    notices as window messages (optional)
 *   KAPL_SetNotifyCallback(onNotice, user);  notices as calls (optional)
 *   KAPL_SetCallBack(onFrame);               raw decoded pictures (optional)
 *   int p = KAPL_CreatePlayer();             a player slot, 0..31
 *   KAPL_OpenFile(p, "recording.kap");
 *   KAPL_Play(p);
 *   ...
 *   KAPL_ReleasePlayer(p);
 *   KAPL_ReleaseSDK();
 * \endcode
 *
 * \par Conventions
 * Every export uses the standard Windows calling convention (#KAPL_CALL,
 * stdcall on 32-bit Windows) and is exported undecorated at a fixed
 * ordinal. Every callback uses the C calling convention (#KAPL_CALLBACK,
 * cdecl); a stdcall callback is tolerated. Results are 1 for success
 * and 0 for failure unless a function says otherwise. A player index
 * outside 0 .. #KAPL_MAX_PLAYERS - 1 is refused without any change. When an
 * export fails, KAPL_GetLastErrorText() tells why.
 *
 * \par Threads
 * Every export may be called from any thread, also at the same time on the
 * same player, and every export returns. The frame callback and the notices
 * run on the thread that decodes the player: its playback thread (a
 * recording, after KAPL_Play()), or the application's own thread inside
 * KAPL_WriteToStreamOneFrame() (a live stream). The library holds none of
 * its locks while it runs a callback.
 *
 * A call made on a decoding thread (inside any frame, notify or log
 * callback, about any player) never waits for a thread: it asks, and the
 * threads concerned carry the work out as soon as they leave their
 * callbacks. When such a call returns:
 * - KAPL_Stop(): the player is asked to stop; it stops after the record in
 *   hand, without #KAPL_NOTIFY_PLAYBACK_END.
 * - KAPL_ReleasePlayer(): the player is asked to stop, its snapshot request
 *   is dropped; the slot is freed as its playback thread ends (or its packet
 *   returns), at once when it has neither.
 * - KAPL_OpenFile(): the new recording is open and its header read (the
 *   result says so); the earlier playback is asked to stop, and its thread
 *   closes the earlier file as it ends.
 * - KAPL_Play(): a player whose thread is ending starts again as it ends.
 * - KAPL_CloseStream(), KAPL_OpenStream(): done; a decoder that the
 *   stream's packet in flight still uses is closed as that packet returns.
 * - KAPL_ReleaseSDK(): every player is asked to stop and the calls that
 *   open, start or make something are refused from now on; the shutdown is
 *   carried out by the last thread to leave the library's players.
 * - KAPL_InitSDK() is refused.
 *
 * From any other thread, KAPL_Stop(), KAPL_OpenFile() and KAPL_Play() wait
 * for the end of the player's playback thread, KAPL_ReleasePlayer() and
 * KAPL_CloseStream() also for a stream packet in flight, and
 * KAPL_ReleaseSDK() for every player: once they return, no callback of that
 * player (of any player) runs any more. Such a wait ends as soon as the
 * player's callback returns, so do not make these calls on a thread that
 * the callback itself waits for (a UI thread that a callback sends a
 * message to synchronously): there, use the calls that never wait (all
 * others, such as KAPL_RefreshWindow(), KAPL_SetVideoPreview(),
 * KAPL_GetBitmapSized()).
 *
 * \par Buffers that carry their size
 * KAPL_GetBitmapSized() and KAPL_WriteToStreamOneFrameSized() take the size
 * of the application's buffer and never read or write beyond it. Their
 * unsized forms, KAPL_GetBitmap() and KAPL_WriteToStreamOneFrame(), are
 * kept for existing callers: they trust a size the library cannot check.
 *
 * \par Header use
 * The header compiles as C89, C99 and C++, needs no other header than
 * \c stdint.h (it does not include \c windows.h, so it may come before or
 * after \c winsock2.h), and gives every constant a \c KAPL_ name. The older
 * unprefixed names (\c MAX_PLAYERS, \c NOTIFY_PLAYBACK_END, \c HeaderData,
 * ...) are defined too, unless \c KAPL_NO_UNPREFIXED_NAMES is defined before
 * the header; a \c MAX_PLAYERS of the application's own, defined before it,
 * is left alone.
 */
#ifndef KAPLSDK_H
#define KAPLSDK_H

#include <stdint.h>

#include "kaplsdk_version.h"

/* Window, message and rectangle types. On Windows they are the system's
 * HWND, UINT and RECT, named without windows.h; the library itself and other
 * platforms use opaque types of the same size and layout. */
#if defined(_WIN32) && !defined(KAPL_OPAQUE_WINDOW_TYPES)
#if defined(NO_STRICT)
typedef void* KAPL_WINDOW;
#else
struct HWND__;
/** A window of the application: an HWND. */
typedef struct HWND__* KAPL_WINDOW;
#endif
/** A window message number: a UINT. */
typedef unsigned int KAPL_MESSAGE;
struct tagRECT;
/** A rectangle: a RECT (include windows.h to fill one in). */
typedef struct tagRECT KAPL_RECT;
#else
/** A window of the application (HWND on Windows); opaque to the library. */
typedef void* KAPL_WINDOW;
/** A window message number (UINT on Windows). */
typedef uint32_t KAPL_MESSAGE;
/** A rectangle, laid out as a Windows RECT. */
typedef struct KAPL_RECT {
    int32_t left;   /**< first column */
    int32_t top;    /**< first row */
    int32_t right;  /**< column after the last (exclusive) */
    int32_t bottom; /**< row after the last (exclusive) */
} KAPL_RECT;
#endif

/** \def KAPL_CALL
 * Calling convention of every export: stdcall on 32-bit Windows, the
 * platform's own elsewhere. */
/** \def KAPL_CALLBACK
 * Calling convention of every callback: cdecl on 32-bit Windows, the
 * platform's own elsewhere. */
/** \def KAPL_EXPORT
 * Marks the exports: the default symbol visibility outside Windows (the .def
 * file exports them on Windows). */
#if defined(_WIN32)
#define KAPL_CALL __stdcall
#define KAPL_CALLBACK __cdecl
#define KAPL_EXPORT
#else
#define KAPL_CALL
#define KAPL_CALLBACK
#define KAPL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** \defgroup constants Constants and records
 * @{ */

/** Number of player slots; valid player indexes are 0 .. KAPL_MAX_PLAYERS - 1. */
#define KAPL_MAX_PLAYERS 32

/** The largest picture side the library takes from a recording's or a
 * stream's header, in pixels: each side is 1 .. KAPL_MAX_PICTURE_SIDE, and
 * the picture has at most #KAPL_MAX_PICTURE_PIXELS. KAPL_OpenFile() and
 * KAPL_OpenStream() refuse a larger or empty size, so that no surface, buffer
 * or decoder is ever sized from a damaged header. */
#define KAPL_MAX_PICTURE_SIDE 8192
/** The largest picture area the library takes, in pixels: 8192 x 4352
 * (8K UHD fits). */
#define KAPL_MAX_PICTURE_PIXELS (8192 * 4352)

/** The magic "KAP" 0x04 that starts a recording, every record, every stream
 * packet and HeaderData. */
#define KAPL_MAGIC 0x0450414Bu

/** Frame type of a key frame (bits 0..3 of a frame word). 0, 3 and 4 are
 * further video frames; 5..15 are invalid. */
#define KAPL_FRAME_TYPE_KEY 1
/** Frame type of a block of audio: 320 bytes, 8-bit mono PCM at 8000 Hz. */
#define KAPL_FRAME_TYPE_AUDIO 2

/** Notice: a snapshot asked for with KAPL_GetBitmapSized() or
 * KAPL_GetBitmap() is in its buffer. */
#define KAPL_NOTIFY_SNAPSHOT_READY 1
/** Notice: a recording has played to its end by itself (not after KAPL_Stop()). */
#define KAPL_NOTIFY_PLAYBACK_END 2
/** Notice: a snapshot asked for with KAPL_GetBitmapSized() was not written:
 * the next picture was of another size than when it was asked for (the log
 * says which). Ask again. \since 1.2 */
#define KAPL_NOTIFY_SNAPSHOT_REFUSED 3

/** Log level: something failed and was given up. */
#define KAPL_LOG_ERROR 1
/** Log level: data was dropped or a device was recovered; playback goes on. */
#define KAPL_LOG_WARNING 2
/** Log level: what the library does. */
#define KAPL_LOG_INFO 3
/** Log level: details, up to one entry per record. */
#define KAPL_LOG_DEBUG 4

/** Header of a recording or live stream (24 bytes). */
typedef struct KAPL_HeaderData {
    uint32_t magic;        /**< always #KAPL_MAGIC */
    int32_t width;         /**< pixels */
    int32_t height;        /**< pixels */
    int32_t totalFrames;   /**< frames in the recording */
    int32_t frameRateFlag; /**< nonzero: 30 frames a second; 0: 25 */
    int32_t headerExtra;   /**< handed through unchanged */
} KAPL_HeaderData;

/** One record of a stream: magic, frame word, then the payload of the length
 * that the frame word gives (bits 4..23; type in bits 0..3). */
typedef struct KAPL_StreamPacket {
    uint32_t magic;     /**< #KAPL_MAGIC */
    uint32_t frameWord; /**< type in bits 0..3, payload length in bits 4..23 */
    /* payload follows */
} KAPL_StreamPacket;

/** Called with every decoded picture of every player, on the thread that
 * decoded it (see \ref kaplsdk.h "Threads"). The picture is YUV 4:2:0, width
 * x height as KAPL_GetBitmapSize() reports; the planes belong to the
 * decoder and hold the picture only until the callback returns: copy what
 * you keep, and do not block. cdecl (#KAPL_CALLBACK); a stdcall function is
 * tolerated. */
typedef void(KAPL_CALLBACK* KAPL_FrameCallback)(int index, unsigned char* planeY,
                                                unsigned char* planeU, unsigned char* planeV,
                                                int lumaPitch, int chromaPitch);

/** Called with each notice (#KAPL_NOTIFY_SNAPSHOT_READY,
 * #KAPL_NOTIFY_PLAYBACK_END, #KAPL_NOTIFY_SNAPSHOT_REFUSED) of player `index`, on the thread that
 * raises it: the player's decoding thread. `user` is the pointer given with the callback. cdecl
 * (#KAPL_CALLBACK); a stdcall function is tolerated. */
typedef void(KAPL_CALLBACK* KAPL_NotifyCallback)(int index, int code, void* user);

/** Called with each log entry: its level (#KAPL_LOG_ERROR ...
 * #KAPL_LOG_DEBUG), the player it is about (-1: the library as a whole), the
 * text (valid during the call) and the user pointer given with the callback;
 * on the thread that did what the entry tells. cdecl (#KAPL_CALLBACK); a
 * stdcall function is tolerated. */
typedef void(KAPL_CALLBACK* KAPL_LogCallback)(int level, int index, const char* message,
                                              void* user);

/** @} */

/** \defgroup unprefixed Older unprefixed names
 * Defined unless KAPL_NO_UNPREFIXED_NAMES is defined before the header;
 * MAX_PLAYERS also not when the application has one of its own.
 * @{ */
#if !defined(KAPL_NO_UNPREFIXED_NAMES)
#ifndef MAX_PLAYERS
/** #KAPL_MAX_PLAYERS */
#define MAX_PLAYERS KAPL_MAX_PLAYERS
#endif
/** #KAPL_FRAME_TYPE_KEY */
#define FRAME_TYPE_KEY KAPL_FRAME_TYPE_KEY
/** #KAPL_FRAME_TYPE_AUDIO */
#define FRAME_TYPE_AUDIO KAPL_FRAME_TYPE_AUDIO
/** #KAPL_NOTIFY_SNAPSHOT_READY */
#define NOTIFY_SNAPSHOT_READY KAPL_NOTIFY_SNAPSHOT_READY
/** #KAPL_NOTIFY_PLAYBACK_END */
#define NOTIFY_PLAYBACK_END KAPL_NOTIFY_PLAYBACK_END
/** KAPL_HeaderData */
typedef KAPL_HeaderData HeaderData;
/** KAPL_StreamPacket */
typedef KAPL_StreamPacket StreamPacket;
/** KAPL_FrameCallback */
typedef KAPL_FrameCallback FrameCallback;
#endif
/** @} */

/** \defgroup lifecycle Start and shutdown
 * @{ */

/** Starts the library: every player slot free, no notices, no frame
 * callback. Calling it again while started first shuts the library down
 * (as KAPL_ReleaseSDK()), and so does a call after a shutdown asked for
 * from a callback that is not done yet.
 * \return 1; 0 when the display device cannot be set up (everything else is
 *   started all the same: there is no video preview; on Linux, when SDL has
 *   no video: no display, or SDL's dummy or offscreen driver), and when
 *   called from a callback (then nothing is done).
 * \par Threads
 * Any application thread, never a callback. */
KAPL_EXPORT int KAPL_CALL KAPL_InitSDK(void);

/** Shuts the library down: stops every player, closes its file or stream and
 * releases the devices and the decoder library. From a callback it asks for
 * the shutdown and returns 1; the last thread to leave the players carries
 * it out. A call that meets a shutdown under way on another thread joins it
 * (from a callback it returns 1 at once; elsewhere it returns once that
 * shutdown is done, with its result). Afterwards, as before the first
 * KAPL_InitSDK(), every call that opens, starts or makes something is
 * refused (0, or -1 from KAPL_CreatePlayer(), with a reason).
 *
 * Once it has returned (on a thread that is not a callback's) the library
 * may be unloaded (FreeLibrary, dlclose): a playback thread that is still
 * finishing holds the DLL until it has left its code, and the Linux library
 * is never unmapped (it is linked with -z nodelete).
 * \return the decoder library's result (the stand-in KADCLIB returns 0).
 * \par Threads
 * Any thread, also a callback. */
KAPL_EXPORT int KAPL_CALL KAPL_ReleaseSDK(void);

/** Notices go to `window` as `message`: wParam is the player index, lParam
 * the code (#KAPL_NOTIFY_SNAPSHOT_READY, #KAPL_NOTIFY_PLAYBACK_END,
 * #KAPL_NOTIFY_SNAPSHOT_REFUSED). The
 * message is posted, so the window's thread receives it later.
 * \param window where notices go; 0 turns them off.
 * \param message the message number, e.g. WM_APP + 1.
 * \return `window`.
 * \par Threads
 * Any thread. The message is posted from the player's decoding thread. */
KAPL_EXPORT KAPL_WINDOW KAPL_CALL KAPL_RegisterNotify(KAPL_WINDOW window, KAPL_MESSAGE message);

/** Sets the frame callback for every player.
 * \param callback called with every decoded picture; NULL means none.
 * \return `callback`.
 * \par Threads
 * Any thread. The callback runs on the player's decoding thread; one that
 * was set just before a change may still be called once. */
KAPL_EXPORT KAPL_FrameCallback KAPL_CALL KAPL_SetCallBack(KAPL_FrameCallback callback);

/** @} */

/** \defgroup players Player slots
 * @{ */

/** Takes a free player slot.
 * \return its index, 0 .. #KAPL_MAX_PLAYERS - 1, or -1 when all are in use.
 * \par Threads
 * Any thread. */
KAPL_EXPORT int KAPL_CALL KAPL_CreatePlayer(void);

/** Stops the player, closes its recording or stream and frees the slot. From
 * a callback (of any player) it returns at once, and the player's playback
 * thread or stream packet frees the slot as it ends.
 * \param index the player.
 * \return 1; 0 for an index out of range.
 * \par Threads
 * Any thread, also a callback. */
KAPL_EXPORT int KAPL_CALL KAPL_ReleasePlayer(int index);

/** @} */

/** \defgroup recordings Recordings
 * @{ */

/** Opens a recording for the player, after stopping and closing what it had
 * open. The path is in the system's code page on Windows
 * (KAPL_OpenFileUtf8() takes any name); bytes as they are elsewhere.
 * \param index the player.
 * \param path the recording's file name.
 * \return 1 when the file is open and its header read; 0 when it cannot be
 *   opened, is shorter than its 64-byte header, does not start with
 *   #KAPL_MAGIC or gives a picture size beyond #KAPL_MAX_PICTURE_SIDE and
 *   #KAPL_MAX_PICTURE_PIXELS, when the library is not started, and for an
 *   index out of range. A refused file leaves the player without a
 *   recording.
 * \par Threads
 * Any thread, also a callback: the earlier playback's thread then closes the
 * earlier file as it ends. */
KAPL_EXPORT int KAPL_CALL KAPL_OpenFile(int index, const char* path);

/** The header of the player's recording or stream.
 * \param index the player.
 * \param out receives the header; NULL is allowed (nothing is written).
 * \return 1; 0 for an index out of range.
 * \par Threads
 * Any thread. */
KAPL_EXPORT int KAPL_CALL KAPL_GetHeaderData(int index, KAPL_HeaderData* out);

/** @} */

/** \defgroup playback Playback control and position
 * @{ */

/** Plays the open recording on a thread of its own, from the start, or goes
 * on after KAPL_Pause() or KAPL_StepForward(). #KAPL_NOTIFY_PLAYBACK_END
 * comes when the recording has ended.
 * \param index the player.
 * \return 1 when it plays; 0 when no recording is open, the thread cannot be
 *   started, the library is not started, or the index is out of range.
 * \par Threads
 * Any thread; from a callback, a player whose thread is ending starts again
 * as it ends. */
KAPL_EXPORT int KAPL_CALL KAPL_Play(int index);

/** Holds playback after the record in hand (and stops the sound).
 * \param index the player.
 * \par Threads
 * Any thread. */
KAPL_EXPORT void KAPL_CALL KAPL_Pause(int index);

/** Stops playback and waits until the playback thread has ended. From a
 * callback (of any player) it only asks and returns at once.
 * \param index the player.
 * \return 1, also for an index out of range.
 * \par Threads
 * Any thread, also a callback. */
KAPL_EXPORT int KAPL_CALL KAPL_Stop(int index);

/** Plays one more record, then holds again.
 * \param index the player.
 * \par Threads
 * Any thread. */
KAPL_EXPORT void KAPL_CALL KAPL_StepForward(int index);

/** Changes the pace: 40 ms a frame shifted by `shift` (faster: divided by
 * 2^shift; slower: multiplied); a shift of 0 goes back to the recording's
 * own frame rate.
 * \param index the player.
 * \param faster nonzero: faster; 0: slower.
 * \param shift powers of two; 0: normal pace.
 * \par Threads
 * Any thread. */
KAPL_EXPORT void KAPL_CALL KAPL_SetFPS(int index, int faster, int shift);

/** Plays key frames only, one every `intervalMs` milliseconds (at most
 * 10000); 0 plays every frame again.
 * \param index the player.
 * \param intervalMs milliseconds per key frame; 0: off.
 * \return 1; 0 for an index out of range.
 * \par Threads
 * Any thread. */
KAPL_EXPORT int KAPL_CALL KAPL_PlayKeyFrame(int index, unsigned int intervalMs);

/** Seeks to the last key frame at or before `frameNumber`; the playback
 * thread carries it out.
 * \param index the player.
 * \param frameNumber the frame wanted.
 * \param pauseAfter nonzero: hold at the key frame; 0: play on.
 * \return 1; 0 for an index out of range.
 * \par Threads
 * Any thread. */
KAPL_EXPORT int KAPL_CALL KAPL_GotoKeyFrame(int index, int frameNumber, int pauseAfter);

/** \param index the player.
 * \return the number of frames in the recording's header; 0 for an index out
 *   of range.
 * \par Threads
 * Any thread. */
KAPL_EXPORT int KAPL_CALL KAPL_GetTotalFrames(int index);

/** \param index the player.
 * \return the number of video frames played since playback began, or the
 *   target of a seek that is still pending; 0 for an index out of range.
 * \par Threads
 * Any thread. */
KAPL_EXPORT int KAPL_CALL KAPL_GetCurFrameNum(int index);

/** The last key frame passed: its file offset (low 32 bits) and number.
 * \param index the player.
 * \param offset receives the offset; NULL is allowed.
 * \param frameNumber receives the frame number; NULL is allowed.
 * \return 1; 0 for an index out of range.
 * \par Threads
 * Any thread. */
KAPL_EXPORT int KAPL_CALL KAPL_GetKeyFramePos(int index, int* offset, int* frameNumber);

/** @} */

/** \defgroup streams Live streams
 * @{ */

/** Makes the player a live stream player of the header's picture size; the
 * packets then come through KAPL_WriteToStreamOneFrame().
 * \param index the player.
 * \param header the stream's header; its magic must be #KAPL_MAGIC.
 * \param reserved 0.
 * \return 1; 0 when a recording is open on the player, the header is
 *   missing or wrong, its picture size is beyond #KAPL_MAX_PICTURE_SIDE and
 *   #KAPL_MAX_PICTURE_PIXELS (the player is left as it was), the decoder
 *   library refuses the picture size, or the index is out of range.
 * \par Threads
 * Any thread, also a callback. */
KAPL_EXPORT int KAPL_CALL KAPL_OpenStream(int index, const KAPL_HeaderData* header, int reserved);

/** Kept for existing callers: use KAPL_WriteToStreamOneFrameSized(), which
 * reads no more of the packet than its size. This form reads as many bytes
 * as the packet's frame word says.
 *
 * Decodes one stream packet and delivers its picture (frame callback,
 * preview, snapshot) or plays its sound, inside this call. Until the first
 * key frame, and after damage, packets are dropped; so is a packet that
 * comes while another packet of the same stream is being handled (on
 * another thread, or from the stream's own callback), and the stream then
 * waits for its next key frame.
 * \param index the player.
 * \param packet magic, frame word and payload.
 * \param reserved 0.
 * \return 1, also when the packet is refused or the index is out of range.
 * \par Threads
 * Any thread; the callbacks run on the calling thread before it returns. */
KAPL_EXPORT int KAPL_CALL KAPL_WriteToStreamOneFrame(int index, const KAPL_StreamPacket* packet,
                                                     int reserved);

/** Ends the player's stream and closes its decoder. From an application
 * thread it returns once a packet of the stream in flight has returned.
 * \param index the player.
 * \return 1, also for an index out of range.
 * \par Threads
 * Any thread, also a callback (then the packet in flight closes the decoder
 * as it returns). */
KAPL_EXPORT int KAPL_CALL KAPL_CloseStream(int index);

/** @} */

/** \defgroup snapshots Snapshots
 * @{ */

/** \param index the player.
 * \param width receives the picture width in pixels; NULL is allowed.
 * \param height receives the picture height in pixels; NULL is allowed.
 * \return 1; 0 for an index out of range.
 * \par Threads
 * Any thread. */
KAPL_EXPORT int KAPL_CALL KAPL_GetBitmapSize(int index, int* width, int* height);

/** Kept for existing callers: use KAPL_GetBitmapSized(), which never writes
 * beyond the buffer. This form writes width * height * 4 bytes of the
 * picture size the player has when the request is placed, which may have
 * changed since KAPL_GetBitmapSize() was asked (another thread opened a
 * larger recording).
 *
 * Asks for the next picture as bottom-up RGB32 (blue, green, red, 0) in
 * `buffer`; #KAPL_NOTIFY_SNAPSHOT_READY tells when it is there. The buffer
 * must stay valid until then (or until the player is released).
 * \param index the player.
 * \param buffer width * height * 4 bytes (KAPL_GetBitmapSize()).
 * \return 1 when the request is placed; 0 for a null buffer or an index out
 *   of range.
 * \par Threads
 * Any thread. The picture is written and the notice raised on the player's
 * decoding thread. */
KAPL_EXPORT int KAPL_CALL KAPL_GetBitmap(int index, void* buffer);

/** @} */

/** \defgroup preview Video and audio preview (Windows)
 * @{ */

/** Shows the player's pictures stretched onto `destination` and clipped to
 * `window`. Call it after the file or stream is open: the surface is made at
 * the picture size. Without a display device (KAPL_InitSDK()
 * returned 0) the preview stays off, and the log (KAPL_SetLogCallback()) says so.
 * \param index the player.
 * \param window the window the pictures are clipped to.
 * \param destination screen coordinates; NULL keeps the last one.
 * \param on nonzero: on; 0: off.
 * \return 1; 0 when the player is not created or the index is out of range.
 * \par Threads
 * Any thread. Pictures are drawn on the player's decoding thread. */
KAPL_EXPORT int KAPL_CALL KAPL_SetVideoPreview(int index, KAPL_WINDOW window,
                                               const KAPL_RECT* destination, int on);

/** Shows the last picture drawn again.
 * \param index the player.
 * \return 1; 0 when there is no picture to show or the index is out of range.
 * \par Threads
 * Any thread. */
KAPL_EXPORT int KAPL_CALL KAPL_RefreshWindow(int index);

/** Zooms in steps towards (x, y) in picture pixels; zoom 0 shows the whole
 * picture again. The step count is one for all players.
 * \param index the player.
 * \param zoom nonzero: one step further; 0: the whole picture.
 * \param x picture column to zoom towards.
 * \param y picture row to zoom towards.
 * \return 1, also for an index out of range.
 * \par Threads
 * Any thread. */
KAPL_EXPORT int KAPL_CALL KAPL_ZoomIn(int index, int zoom, int x, int y);

/** Sets the crop: pixels cut off at the right edge of the shown part, half
 * as many at the bottom edge (4 by default).
 * \param index the player.
 * \param crop rounded down to a multiple of 4.
 * \return the crop stored; 0 for an index out of range.
 * \par Threads
 * Any thread. */
KAPL_EXPORT int KAPL_CALL KAPL_SetVideoCrop(int index, int crop);

/** Plays the player's sound: 8-bit mono PCM at 8000 samples a second.
 * Without a sound device it stays silent, and the log says so. The sound
 * starts once four blocks are in and plays 160 ms behind the last block. It
 * stops after five video frames without sound, and a live stream's also
 * once no packet of the stream has come for those 160 ms; the next four
 * blocks start it again.
 * \param index the player.
 * \param window the window for the sound device's cooperative level.
 * \param on nonzero: on; 0: off.
 * \return 1, also for an index out of range; 0 when the sound buffer cannot
 *   be made.
 * \par Threads
 * Any thread. Sound is written on the player's decoding thread. */
KAPL_EXPORT int KAPL_CALL KAPL_SetAudioPreview(int index, KAPL_WINDOW window, int on);

/** @} */

/** \defgroup added Version, failure reasons, notify and log callbacks,
 * UTF-8 paths (added in 1.1)
 *
 * These exports work before KAPL_InitSDK() too, and the callbacks stay set
 * across KAPL_InitSDK() and KAPL_ReleaseSDK().
 * @{ */

/** The version of the library that is loaded.
 * \return (major << 16) | (minor << 8) | patch; compare with #KAPL_VERSION,
 *   the version of this header.
 * \par Threads
 * Any thread.
 * \since 1.1 */
KAPL_EXPORT int KAPL_CALL KAPL_GetVersion(void);

/** The reason for the calling thread's last failed export, in words, e.g.
 * "cannot open 'x.kap': no such file". Exports that succeed leave it alone;
 * each thread has its own.
 * \param buffer receives the text and a terminating zero, cut to fit; NULL
 *   copies nothing.
 * \param size bytes of `buffer`; 0 copies nothing.
 * \return the length of the whole text (without the zero): more than
 *   size - 1 means it was cut; 0 when no export has failed on this thread.
 * \par Threads
 * Any thread; it tells about failures on the calling thread only.
 * \since 1.1 */
KAPL_EXPORT int KAPL_CALL KAPL_GetLastErrorText(char* buffer, int size);

/** Delivers the notices to a function, beside (or instead of) the window of
 * KAPL_RegisterNotify(): how native, C#, Python and console programs learn
 * that a recording has ended or a snapshot is ready.
 * \param callback called with each notice; NULL means none.
 * \param user handed to every call, set together with `callback`: a call
 *   never pairs one with the other's predecessor.
 * \return 1.
 * \par Threads
 * Any thread. The callback runs on the thread that raises the notice, the
 * player's decoding thread, and may call the library (see \ref kaplsdk.h
 * "Threads"); one that was set just before a change may still be called
 * once.
 * \since 1.1 */
KAPL_EXPORT int KAPL_CALL KAPL_SetNotifyCallback(KAPL_NotifyCallback callback, void* user);

/** Asks for the library's log: what it does and why it drops data (damage
 * skipped, a key frame waited for, a lost surface restored, a fault
 * survived). Nothing is logged while no callback is set.
 * \param callback called with each entry; NULL means none.
 * \param user handed to every call, set together with `callback`.
 * \return 1.
 * \par Threads
 * Any thread. Entries come on the thread that did what they tell: mostly a
 * player's decoding thread. Do not block in the callback.
 * \since 1.1 */
KAPL_EXPORT int KAPL_CALL KAPL_SetLogCallback(KAPL_LogCallback callback, void* user);

/** KAPL_OpenFile() for a path in UTF-8: on Windows any file name, whatever
 * the system's code page (opened with the wide file API). Elsewhere the same
 * as KAPL_OpenFile().
 * \param index the player.
 * \param path the recording's file name, UTF-8.
 * \return as KAPL_OpenFile(); 0 also when `path` is not valid UTF-8.
 * \par Threads
 * As KAPL_OpenFile().
 * \since 1.1 */
KAPL_EXPORT int KAPL_CALL KAPL_OpenFileUtf8(int index, const char* path);

/** @} */

/** \defgroup sized Buffers that carry their size (added in 1.2)
 * @{ */

/** Asks for the next picture as bottom-up RGB32 (blue, green, red, 0) in
 * `buffer`, which holds `bufferSize` bytes. The request is placed only when
 * the player's picture (its size now, KAPL_GetBitmapSize()) fits the buffer,
 * and served only by a picture of that size: nothing is ever written beyond
 * `bufferSize` bytes. #KAPL_NOTIFY_SNAPSHOT_READY tells when the picture is
 * there; #KAPL_NOTIFY_SNAPSHOT_REFUSED that the next picture was of another
 * size and nothing was written. The buffer must stay valid until one of the
 * two (or until the player is released).
 * \param index the player.
 * \param buffer receives width * height * 4 bytes.
 * \param bufferSize bytes of `buffer`.
 * \return 1 when the request is placed; 0 when the picture does not fit
 *   `bufferSize` (KAPL_GetLastErrorText() says how many bytes it needs), for
 *   a null buffer, or for an index out of range.
 * \par Threads
 * Any thread. The picture is written and the notice raised on the player's
 * decoding thread.
 * \since 1.2 */
KAPL_EXPORT int KAPL_CALL KAPL_GetBitmapSized(int index, void* buffer, int bufferSize);

/** Decodes one stream packet of `packetSize` bytes and delivers its picture
 * (frame callback, preview, snapshot) or plays its sound, inside this call,
 * as KAPL_WriteToStreamOneFrame() does; no byte beyond `packetSize` is read.
 * A packet whose frame word claims more payload than the packet holds is
 * refused, and the stream then waits for its next key frame.
 * \param index the player.
 * \param packet magic, frame word and payload.
 * \param packetSize bytes of `packet`: at least 8 + the frame word's length.
 * \return 1 when the packet was taken (decoded, or dropped by the stream's
 *   rules: before the first key frame, after damage, while another packet of
 *   the stream is in flight, or when the player has no open stream); 0 when
 *   it is refused: a null packet, a size below 8, a wrong magic, a frame
 *   word claiming more than the packet holds, or an index out of range
 *   (KAPL_GetLastErrorText() says which).
 * \par Threads
 * As KAPL_WriteToStreamOneFrame().
 * \since 1.2 */
KAPL_EXPORT int KAPL_CALL KAPL_WriteToStreamOneFrameSized(int index,
                                                          const KAPL_StreamPacket* packet,
                                                          int packetSize);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KAPLSDK_H */
