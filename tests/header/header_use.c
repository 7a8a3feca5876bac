/*
 * An application's use of kaplsdk.h, compiled as C89, C99 and C++ with every
 * warning an error. The build picks the surroundings:
 *   APP_MAX_PLAYERS     the application has a MAX_PLAYERS of its own, defined
 *                       before the header
 *   APP_OWN_NAMES       KAPL_NO_UNPREFIXED_NAMES, and the application's own
 *                       MAX_PLAYERS, HeaderData and FrameCallback after it
 *   WINSOCK_FIRST       (Windows) winsock2.h and windows.h before the header
 *   WINSOCK_AFTER       (Windows) winsock2.h and windows.h after the header
 */
#if defined(WINSOCK_FIRST)
/* winsock2.h must come before windows.h: its own rule, kept apart. */
#include <winsock2.h>

#include <windows.h>
#endif

#if defined(APP_MAX_PLAYERS)
/* 64 differs from the header's own 32, so the #if after the includes can tell whose value
   survived. With 32 here, a header that replaced the macro would go unnoticed. */
#define MAX_PLAYERS 64
#endif
#if defined(APP_OWN_NAMES)
#define KAPL_NO_UNPREFIXED_NAMES
#endif

#include "kaplsdk.h"

#if defined(WINSOCK_AFTER)
#include <winsock2.h>

#include <windows.h>
#endif

#if defined(APP_OWN_NAMES)
/* These come after the header and reuse its unprefixed names with other meanings: 8 instead of 32,
   a struct with one int, and a plain int type. If the header still declared any of them, the
   compiler would report a conflicting definition here. */
#define MAX_PLAYERS 8
typedef struct HeaderData {
    int mine;
} HeaderData;
typedef int FrameCallback;
#endif

#if defined(APP_MAX_PLAYERS) && MAX_PLAYERS != 64
#error "the header replaced the application's MAX_PLAYERS"
#endif
#if defined(APP_OWN_NAMES) && MAX_PLAYERS != 8
#error "the header defined MAX_PLAYERS although asked not to"
#endif
#if !defined(APP_MAX_PLAYERS) && !defined(APP_OWN_NAMES) && MAX_PLAYERS != KAPL_MAX_PLAYERS
#error "MAX_PLAYERS is not KAPL_MAX_PLAYERS"
#endif
#if KAPL_MAX_PLAYERS != 32 || \
    KAPL_VERSION != ((KAPL_VERSION_MAJOR << 16) | (KAPL_VERSION_MINOR << 8) | KAPL_VERSION_PATCH)
#error "the prefixed constants are wrong"
#endif

/* Each parameter is cast to void because an unused one is a warning, and warnings are errors in
   this build. KAPL_CALLBACK has to stay on all three callbacks: their addresses are passed to the
   library without a cast, so signature and calling convention must match the header's types. */
static void KAPL_CALLBACK OnFrame(int index, unsigned char* y, unsigned char* u, unsigned char* v,
                                  int lumaPitch, int chromaPitch) {
    (void)index, (void)y, (void)u, (void)v, (void)lumaPitch, (void)chromaPitch;
}

static void KAPL_CALLBACK OnNotice(int index, int code, void* user) {
    (void)index, (void)code, (void)user;
}

static void KAPL_CALLBACK OnLog(int level, int index, const char* message, void* user) {
    (void)level, (void)index, (void)message, (void)user;
}

/* Returns 1 when the library is older than the header or the file opens neither way. The calls
   follow an application's order: set up, create a player, open a file, play, stop, feed a stream,
   release the player, then the SDK. */
int UseTheLibrary(KAPL_WINDOW window, const KAPL_RECT* area, const char* path) {
    KAPL_HeaderData header;
    char reason[256];
    int player;
    int width = 0;
    int height = 0;
    int offset = 0;
    int number = 0;
    unsigned char packet[8] = {0};
    /* The version packs major, minor and patch into one number, so a plain comparison orders
       releases: 1.2.0 is 0x010200 and 1.10.0 is 0x010A00, which is larger. */
    if (KAPL_GetVersion() < KAPL_VERSION) return 1;
    KAPL_SetLogCallback(OnLog, (void*)0);
    KAPL_InitSDK();
    KAPL_RegisterNotify(window, 0x8001u);
    KAPL_SetNotifyCallback(OnNotice, (void*)0);
    KAPL_SetCallBack(OnFrame);
    player = KAPL_CreatePlayer();
    /* The second open is tried only when the first returns zero, and the error text is fetched
       only after both have. */
    if (!KAPL_OpenFileUtf8(player, path) && !KAPL_OpenFile(player, path)) {
        KAPL_GetLastErrorText(reason, (int)sizeof reason);
        return 1;
    }
    KAPL_GetHeaderData(player, &header);
    KAPL_SetVideoPreview(player, window, area, 1);
    KAPL_SetAudioPreview(player, window, 1);
    KAPL_Play(player);
    KAPL_Pause(player);
    KAPL_StepForward(player);
    KAPL_SetFPS(player, 1, 1);
    KAPL_PlayKeyFrame(player, 500u);
    KAPL_GotoKeyFrame(player, 100, 1);
    KAPL_GetKeyFramePos(player, &offset, &number);
    KAPL_ZoomIn(player, 1, header.width / 2, header.height / 2);
    KAPL_SetVideoCrop(player, 8);
    KAPL_RefreshWindow(player);
    KAPL_GetBitmapSize(player, &width, &height);
    KAPL_GetBitmap(player, (void*)0);
    KAPL_GetBitmapSized(player, (void*)0, width * height * 4);
    KAPL_Stop(player);
    KAPL_OpenStream(player, &header, 0);
    /* The cast goes through void* because a direct cast from unsigned char* to a struct pointer
       can raise an alignment warning, which would stop the build. */
    KAPL_WriteToStreamOneFrame(player, (const KAPL_StreamPacket*)(void*)packet, 0);
    KAPL_WriteToStreamOneFrameSized(player, (const KAPL_StreamPacket*)(void*)packet,
                                    (int)sizeof packet);
    KAPL_CloseStream(player);
    KAPL_ReleasePlayer(player);
    /* Multiplying by 0 keeps the constants out of the result while the compiler still has to find
       each one and accept it in integer arithmetic. */
    return KAPL_ReleaseSDK() + KAPL_GetTotalFrames(0) + KAPL_GetCurFrameNum(0) +
           (KAPL_FRAME_TYPE_KEY + KAPL_FRAME_TYPE_AUDIO + KAPL_NOTIFY_SNAPSHOT_READY +
            KAPL_NOTIFY_PLAYBACK_END + KAPL_NOTIFY_SNAPSHOT_REFUSED + KAPL_LOG_ERROR +
            KAPL_LOG_DEBUG + (int)KAPL_MAGIC) *
               0;
}

#if !defined(APP_OWN_NAMES)
/* The older names still work. */
int UseTheOlderNames(void) {
    HeaderData header;
    /* This compiles without a cast only while FrameCallback is the pointer type that OnFrame
       matches. */
    FrameCallback callback = OnFrame;
    StreamPacket packet;
    packet.magic = KAPL_MAGIC;
    packet.frameWord = 0;
    header.width = FRAME_TYPE_KEY + FRAME_TYPE_AUDIO + NOTIFY_PLAYBACK_END + NOTIFY_SNAPSHOT_READY;
    return header.width + (callback != 0) + (int)packet.frameWord;
}
#endif

#if defined(_WIN32) && (defined(WINSOCK_FIRST) || defined(WINSOCK_AFTER))
/* The system's window types are the header's. */
int UseWindowsTypes(HWND window, RECT* area) {
    SOCKET unused = INVALID_SOCKET;
    (void)unused;
    /* HWND and RECT* are passed without casts, so this compiles only while the header's window and
       rectangle types accept the system's. Comparing the result with window checks the return type
       of KAPL_RegisterNotify in the same way. */
    return KAPL_SetVideoPreview(0, window, area, 1) +
           (KAPL_RegisterNotify(window, WM_APP) == window);
}
#endif
