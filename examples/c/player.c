/*
 * A complete Win32 player on KAPLSDK: a window showing the recording with its
 * sound, notices as window messages, the library's log on the console, and
 * keys to steer it:
 *
 *   Space  pause / play on        S  one frame further (then held)
 *   G      to the key frame in the middle of the recording, held there
 *   B      snapshot of the next picture into snapshot.bmp
 *   Q      quit
 *
 * Usage: player.exe recording.kap [--auto]
 *   --auto  presses the keys itself, one every 300 ms (pause, two steps, go
 *           to the middle, snapshot, play on), and quits at the end of the
 *           recording: a run that needs nobody at the keyboard.
 *
 * Build with mingw-w64 against the SDK (dist/windows-x86 or the zip):
 *   i686-w64-mingw32-gcc player.c -I SDK/include SDK/lib/libKAPLSDK.dll.a -luser32 -lgdi32
 * or with MSVC: cl player.c /I SDK\include SDK\lib\KAPLSDK.lib user32.lib gdi32.lib
 * and put KAPLSDK.dll and KADCLIB.dll from SDK/bin next to player.exe.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kaplsdk.h"

#define WM_KAPL_NOTICE (WM_APP + 1) /* the library's notices */
#define AUTO_TIMER 1
#define AUTO_STEP_MS 300
#define SNAPSHOT_PATH "snapshot.bmp"

static HWND g_window;
static int g_player = -1;
static int g_paused;
static volatile LONG g_frames;
static unsigned char* g_snapshot;
static int g_snapshotWidth, g_snapshotHeight;
static int g_snapshotWritten;
static int g_reachedEnd;

/* The keys that --auto presses, in order. */
static const WPARAM g_autoKeys[] = {VK_SPACE, 'S', 'S', 'G', 'B', VK_SPACE};
static int g_autoNext = -1; /* -1: not driven */

/* Every decoded picture, on the playback thread: only count it here. cdecl,
 * as KAPL_CALLBACK says. */
static void KAPL_CALLBACK OnFrame(int player, unsigned char* y, unsigned char* u, unsigned char* v,
                                  int lumaPitch, int chromaPitch) {
    (void)player, (void)y, (void)u, (void)v, (void)lumaPitch, (void)chromaPitch;
    InterlockedIncrement(&g_frames);
}

/* The library's log, on whichever thread did what it tells. */
static void KAPL_CALLBACK OnLog(int level, int player, const char* message, void* user) {
    static const char* const names[] = {"", "error", "warning", "info", "debug"};
    (void)user;
    if (level <= KAPL_LOG_WARNING)
        fprintf(stderr, "kaplsdk %s (player %d): %s\n", names[level], player, message);
}

static int WriteBitmap(const char* path, const unsigned char* pixels, int width, int height) {
    BITMAPFILEHEADER file;
    BITMAPINFOHEADER info;
    const DWORD bytes = (DWORD)width * (DWORD)height * 4;
    FILE* out;
    int ok;
    memset(&file, 0, sizeof file);
    memset(&info, 0, sizeof info);
    file.bfType = 0x4D42; /* "BM" */
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + bytes;
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height; /* positive: bottom-up, as the library writes it */
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    info.biSizeImage = bytes;
    out = fopen(path, "wb");
    if (out == NULL) return 0;
    ok = fwrite(&file, sizeof file, 1, out) == 1 && fwrite(&info, sizeof info, 1, out) == 1 &&
         fwrite(pixels, 1, bytes, out) == bytes;
    return fclose(out) == 0 && ok;
}

static void OnKey(WPARAM key) {
    switch (key) {
        case VK_SPACE:
            if (g_paused) {
                KAPL_Play(g_player);
                printf("playing on from frame %d\n", KAPL_GetCurFrameNum(g_player));
            } else {
                KAPL_Pause(g_player);
                printf("paused at frame %d\n", KAPL_GetCurFrameNum(g_player));
            }
            g_paused = !g_paused;
            break;
        case 'S':
            KAPL_StepForward(g_player);
            g_paused = 1;
            Sleep(100); /* the step is made on the playback thread */
            printf("stepped to frame %d\n", KAPL_GetCurFrameNum(g_player));
            break;
        case 'G': {
            int offset = 0, keyFrame = 0;
            KAPL_GotoKeyFrame(g_player, KAPL_GetTotalFrames(g_player) / 2, 1);
            g_paused = 1;
            Sleep(100);
            KAPL_GetKeyFramePos(g_player, &offset, &keyFrame);
            printf("went to key frame %d (file offset %d), held\n", keyFrame, offset);
            break;
        }
        case 'B':
            /* The buffer must live until the notice: it is freed at the end. */
            if (g_snapshot == NULL) {
                KAPL_GetBitmapSize(g_player, &g_snapshotWidth, &g_snapshotHeight);
                g_snapshot = (unsigned char*)malloc((size_t)g_snapshotWidth * g_snapshotHeight * 4);
            }
            if (g_snapshot != NULL &&
                KAPL_GetBitmapSized(g_player, g_snapshot, g_snapshotWidth * g_snapshotHeight * 4))
                printf("snapshot asked for\n");
            break;
        case 'Q':
            PostQuitMessage(1);
            break;
    }
}

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_KAPL_NOTICE: /* wParam: player, lParam: what happened */
            if (lParam == KAPL_NOTIFY_SNAPSHOT_READY && g_snapshot != NULL) {
                g_snapshotWritten =
                    WriteBitmap(SNAPSHOT_PATH, g_snapshot, g_snapshotWidth, g_snapshotHeight);
                printf("snapshot %dx%d written to %s%s\n", g_snapshotWidth, g_snapshotHeight,
                       SNAPSHOT_PATH, g_snapshotWritten ? "" : " (FAILED)");
            } else if (lParam == KAPL_NOTIFY_PLAYBACK_END) {
                printf("player %d reached the end of the recording\n", (int)wParam);
                g_reachedEnd = 1;
                PostQuitMessage(0);
            }
            return 0;
        case WM_KEYDOWN:
            OnKey(wParam);
            return 0;
        case WM_TIMER:
            if (g_autoNext >= 0 && g_autoNext < (int)(sizeof g_autoKeys / sizeof g_autoKeys[0]))
                PostMessageA(window, WM_KEYDOWN, g_autoKeys[g_autoNext++], 0);
            return 0;
        case WM_SIZE:
        case WM_MOVE:
            if (g_player >= 0) {
                RECT area;
                GetClientRect(window, &area);
                MapWindowPoints(window, NULL, (POINT*)&area, 2);
                KAPL_SetVideoPreview(g_player, window, &area, 1);
            }
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            BeginPaint(window, &paint);
            EndPaint(window, &paint);
            if (g_player >= 0) KAPL_RefreshWindow(g_player);
            return 0;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int main(int argc, char** argv) {
    WNDCLASSA windowClass;
    KAPL_HeaderData header;
    RECT area;
    MSG message;
    int result;
    char reason[256];

    if (argc < 2) {
        fprintf(stderr, "usage: %s recording.kap [--auto]\n", argv[0]);
        return 2;
    }
    if (argc > 2 && strcmp(argv[2], "--auto") == 0) g_autoNext = 0;
    setvbuf(stdout, NULL, _IONBF, 0);
    printf("KAPLSDK %d.%d.%d (header %s)\n", KAPL_GetVersion() >> 16,
           (KAPL_GetVersion() >> 8) & 0xFF, KAPL_GetVersion() & 0xFF, KAPL_VERSION_STRING);

    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.hCursor = LoadCursor(NULL, IDC_ARROW);
    windowClass.lpszClassName = "KaplPlayer";
    RegisterClassA(&windowClass);
    g_window = CreateWindowA("KaplPlayer", "KAPLSDK player", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                             CW_USEDEFAULT, CW_USEDEFAULT, 400, 340, NULL, NULL,
                             windowClass.hInstance, NULL);

    KAPL_SetLogCallback(OnLog, NULL);
    if (!KAPL_InitSDK()) printf("no display device: playing without pictures in the window\n");
    KAPL_RegisterNotify(g_window, WM_KAPL_NOTICE);
    KAPL_SetCallBack(OnFrame);

    g_player = KAPL_CreatePlayer();
    /* KAPL_OpenFileUtf8 would take any file name; argv is in the code page. */
    if (g_player < 0 || !KAPL_OpenFile(g_player, argv[1])) {
        KAPL_GetLastErrorText(reason, sizeof reason);
        fprintf(stderr, "%s\n", reason);
        KAPL_ReleaseSDK();
        return 1;
    }
    KAPL_GetHeaderData(g_player, &header);
    printf("%s: %ld x %ld, %d frames at %d a second\n", argv[1], (long)header.width,
           (long)header.height, KAPL_GetTotalFrames(g_player), header.frameRateFlag ? 30 : 25);

    /* Pictures in the client area (screen coordinates), with sound. */
    GetClientRect(g_window, &area);
    MapWindowPoints(g_window, NULL, (POINT*)&area, 2);
    KAPL_SetVideoPreview(g_player, g_window, &area, 1);
    if (!KAPL_SetAudioPreview(g_player, g_window, 1)) {
        KAPL_GetLastErrorText(reason, sizeof reason);
        printf("no sound: %s\n", reason);
    }
    if (!KAPL_Play(g_player)) {
        KAPL_GetLastErrorText(reason, sizeof reason);
        fprintf(stderr, "cannot play: %s\n", reason);
        KAPL_ReleaseSDK();
        return 1;
    }
    printf("playing\n");
    if (g_autoNext >= 0) SetTimer(g_window, AUTO_TIMER, AUTO_STEP_MS, NULL);

    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    result = (int)message.wParam;

    printf("%ld pictures decoded\n", (long)g_frames);
    KAPL_ReleasePlayer(g_player); /* stops the thread, closes the file */
    KAPL_ReleaseSDK();
    free(g_snapshot); /* no request can be pending any more */
    if (g_autoNext >= 0 && (!g_reachedEnd || !g_snapshotWritten)) result = 1;
    return result;
}
