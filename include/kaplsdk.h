/*
 * KAPLSDK: player library for the recordings and live streams of the KAP
 * digital video recorder.
 *
 * Usage in short:
 *   KAPL_InitSDK();                          once per start of the library
 *   KAPL_RegisterNotify(window, message);    where notices go (optional)
 *   KAPL_SetCallBack(onFrame);               raw decoded pictures (optional)
 *   int p = KAPL_CreatePlayer();             a player slot, 0..31
 *   KAPL_OpenFile(p, "recording.kap");
 *   KAPL_Play(p);
 *   ...
 *   KAPL_ReleasePlayer(p);
 *   KAPL_ReleaseSDK();
 *
 * Every export uses the standard Windows calling convention (KAPL_CALL);
 * the frame callback uses the C calling convention (KAPL_CALLBACK).
 * Results are 1 for success and 0 for failure unless a function says
 * otherwise. A player index outside 0..31 is refused without any change.
 *
 * This header can be used from C and C++.
 */
#ifndef KAPLSDK_H
#define KAPLSDK_H

#include <stdint.h>

/* Window, message and rectangle types. Windows applications get the real
 * HWND, UINT and RECT; the library itself and other platforms use opaque
 * types of the same size and layout. */
#if defined(_WIN32) && !defined(KAPL_OPAQUE_WINDOW_TYPES)
#include <windows.h>
typedef HWND KAPL_WINDOW;
typedef UINT KAPL_MESSAGE;
typedef RECT KAPL_RECT;
#else
typedef void* KAPL_WINDOW;
typedef uint32_t KAPL_MESSAGE;
typedef struct KAPL_RECT {
    int32_t left;
    int32_t top;
    int32_t right;  /* exclusive */
    int32_t bottom; /* exclusive */
} KAPL_RECT;
#endif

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

/* Number of player slots; valid player indexes are 0 .. MAX_PLAYERS - 1. */
#define MAX_PLAYERS 32

/* The magic "KAP" 0x04 that starts a recording, every record, every stream
 * packet and HeaderData. */
#define KAPL_MAGIC 0x0450414Bu

/* Frame types (bits 0..3 of a frame word). 0, 3 and 4 are further video
 * frames; 5..15 are invalid. */
#define FRAME_TYPE_KEY 1
#define FRAME_TYPE_AUDIO 2

/* Notification codes, posted as lParam of the registered message; wParam is
 * the player index. */
#define NOTIFY_SNAPSHOT_READY 1 /* a requested snapshot is in the buffer */
#define NOTIFY_PLAYBACK_END 2   /* a recording ended by itself */

/* Header of a recording or live stream (24 bytes). */
typedef struct HeaderData {
    uint32_t magic;        /* always KAPL_MAGIC */
    int32_t width;         /* pixels */
    int32_t height;        /* pixels */
    int32_t totalFrames;   /* frames in the recording */
    int32_t frameRateFlag; /* nonzero: 30 frames a second; 0: 25 */
    int32_t headerExtra;   /* handed through unchanged */
} HeaderData;

/* One record of a stream: magic, frame word, then the payload of the length
 * that the frame word gives (bits 4..23; type in bits 0..3). */
typedef struct StreamPacket {
    uint32_t magic;
    uint32_t frameWord;
    /* payload follows */
} StreamPacket;

/* Called with every decoded picture of every player, on the thread that
 * decoded it. The planes belong to the decoder: copy what you keep. The
 * picture is YUV 4:2:0, width x height as KAPL_GetBitmapSize reports. */
typedef void(KAPL_CALLBACK* FrameCallback)(int index, unsigned char* planeY, unsigned char* planeU,
                                           unsigned char* planeV, int lumaPitch, int chromaPitch);

/* Library start and shutdown. KAPL_InitSDK returns 0 when the display device
 * cannot be set up (everything else is started all the same). Calling it
 * again while started first shuts the library down. */
KAPL_EXPORT int KAPL_CALL KAPL_InitSDK(void);
KAPL_EXPORT int KAPL_CALL KAPL_ReleaseSDK(void);

/* Notices go to window as message; a window of 0 turns them off. Returns window. */
KAPL_EXPORT KAPL_WINDOW KAPL_CALL KAPL_RegisterNotify(KAPL_WINDOW window, KAPL_MESSAGE message);
/* Frame callback for every player; NULL means no callback. Returns callback. */
KAPL_EXPORT FrameCallback KAPL_CALL KAPL_SetCallBack(FrameCallback callback);

/* Player slots: KAPL_CreatePlayer returns the index, or -1 when all are in use. */
KAPL_EXPORT int KAPL_CALL KAPL_CreatePlayer(void);
KAPL_EXPORT int KAPL_CALL KAPL_ReleasePlayer(int index);

/* Recordings. */
KAPL_EXPORT int KAPL_CALL KAPL_OpenFile(int index, const char* path);
KAPL_EXPORT int KAPL_CALL KAPL_GetHeaderData(int index, HeaderData* out);

/* Playback control and position. */
KAPL_EXPORT int KAPL_CALL KAPL_Play(int index);
KAPL_EXPORT void KAPL_CALL KAPL_Pause(int index);
KAPL_EXPORT int KAPL_CALL KAPL_Stop(int index);
KAPL_EXPORT void KAPL_CALL KAPL_StepForward(int index);
KAPL_EXPORT void KAPL_CALL KAPL_SetFPS(int index, int faster, int shift);
KAPL_EXPORT int KAPL_CALL KAPL_PlayKeyFrame(int index, unsigned int intervalMs);
KAPL_EXPORT int KAPL_CALL KAPL_GotoKeyFrame(int index, int frameNumber, int pauseAfter);
KAPL_EXPORT int KAPL_CALL KAPL_GetTotalFrames(int index);
KAPL_EXPORT int KAPL_CALL KAPL_GetCurFrameNum(int index);
KAPL_EXPORT int KAPL_CALL KAPL_GetKeyFramePos(int index, int* offset, int* frameNumber);

/* Live streams. */
KAPL_EXPORT int KAPL_CALL KAPL_OpenStream(int index, const HeaderData* header, int reserved);
KAPL_EXPORT int KAPL_CALL KAPL_WriteToStreamOneFrame(int index, const StreamPacket* packet,
                                                     int reserved);
KAPL_EXPORT int KAPL_CALL KAPL_CloseStream(int index);

/* Snapshots: the next picture as bottom-up RGB32 (blue, green, red, 0) in a
 * buffer of width * height * 4 bytes; NOTIFY_SNAPSHOT_READY tells when. */
KAPL_EXPORT int KAPL_CALL KAPL_GetBitmapSize(int index, int* width, int* height);
KAPL_EXPORT int KAPL_CALL KAPL_GetBitmap(int index, void* buffer);

/* Video preview: the player's pictures stretched onto `destination` (screen
 * coordinates) and clipped to `window`. Call it after the file or stream is
 * open: the surface is made at the picture size. A null destination keeps
 * the last one. KAPL_RefreshWindow shows the last picture drawn again. */
KAPL_EXPORT int KAPL_CALL KAPL_SetVideoPreview(int index, KAPL_WINDOW window,
                                               const KAPL_RECT* destination, int on);
KAPL_EXPORT int KAPL_CALL KAPL_RefreshWindow(int index);

/* Zoom in steps towards (x, y) in picture pixels; zoom 0 shows the whole
 * picture again. The crop (a multiple of 4, 4 by default) is cut off at the
 * right edge of the shown part, half of it at the bottom edge. */
KAPL_EXPORT int KAPL_CALL KAPL_ZoomIn(int index, int zoom, int x, int y);
KAPL_EXPORT int KAPL_CALL KAPL_SetVideoCrop(int index, int crop);

/* Audio preview: 8-bit mono PCM at 8000 samples a second. The window is
 * used for the sound device's cooperative level. Returns 0 when the sound
 * buffer cannot be made. */
KAPL_EXPORT int KAPL_CALL KAPL_SetAudioPreview(int index, KAPL_WINDOW window, int on);

#ifdef __cplusplus
}
#endif

#endif /* KAPLSDK_H */
