/*
 * The demo player: plays a recording through KAPLSDK.dll to its end in a
 * window, with its sound, counts the pictures the frame callback receives,
 * takes a snapshot of one frame and writes it as a BMP file. Written as an application would, on
 * the public header and the DLL's import library only.
 *
 * Usage: kapl_demo recording.kap [snapshot.bmp [frame]]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "kaplsdk.h"

/* Plays one recording from an ordinary Win32 message loop and turns the outcome into an exit code.
   The main function sets up window, player and previews, then pumps messages until the window
   procedure posts the quit message. The frame callback runs on another thread, so it just counts
   and posts a message; the window procedure answers by handing the library a buffer, and writes
   that buffer to disk when the ready notice arrives. The globals carry this state, so the window
   and player must be set before playback starts. */
#define WM_KAPL_NOTICE (WM_APP + 1)   /* the library's notices */
#define WM_TAKE_SNAPSHOT (WM_APP + 2) /* from the callback: time for the snapshot */
#define PLAYBACK_TIMEOUT_MS 120000

static HWND g_window;
static volatile LONG g_frames;
static LONG g_snapshotFrame = 100;
static int g_player = -1;
static const char* g_snapshotPath = "snapshot.bmp";
static unsigned char* g_snapshot;
static int g_snapshotWidth, g_snapshotHeight;
static int g_snapshotWritten;

/* On the playback thread: count, and ask the window's thread for the
 * snapshot when its frame has come (the request itself is cheap, but the
 * buffer belongs to the main thread). */
static void KAPL_CALLBACK OnFrame(int player, unsigned char* y, unsigned char* u, unsigned char* v,
                                  int lumaPitch, int chromaPitch) {
    (void)player, (void)y, (void)u, (void)v, (void)lumaPitch, (void)chromaPitch;
    /* The increment returns the new count, so a single call sees the match even if calls
       overlapped. Counting starts at 1: with the default of 100, the hundredth picture posts the
       message. */
    if (InterlockedIncrement(&g_frames) == g_snapshotFrame)
        PostMessageA(g_window, WM_TAKE_SNAPSHOT, 0, 0);
}

static int WriteBitmap(const char* path, const unsigned char* pixels, int width, int height) {
    BITMAPFILEHEADER file;
    BITMAPINFOHEADER info;
    /* Four bytes a pixel keep each row a multiple of four, so no row padding is needed. A 352 x
       288 picture gives 405504 bytes, and with 54 bytes of headers a file of 405558. */
    const DWORD bytes = (DWORD)width * (DWORD)height * 4;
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
    FILE* out = fopen(path, "wb");
    if (out == NULL) return 0;
    int ok = fwrite(&file, sizeof file, 1, out) == 1 && fwrite(&info, sizeof info, 1, out) == 1 &&
             fwrite(pixels, 1, bytes, out) == bytes;
    /* The close comes first in the expression so that it happens even after a failed write; an
       error while flushing also counts as failure. */
    return fclose(out) == 0 && ok;
}

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TAKE_SNAPSHOT) {
        KAPL_GetBitmapSize(g_player, &g_snapshotWidth, &g_snapshotHeight);
        /* The request is answered later, so the buffer has to outlive this message; main frees it
           at the end. */
        g_snapshot = (unsigned char*)malloc((size_t)g_snapshotWidth * g_snapshotHeight * 4);
        if (g_snapshot != NULL)
            KAPL_GetBitmapSized(g_player, g_snapshot, g_snapshotWidth * g_snapshotHeight * 4);
        return 0;
    }
    if (message == WM_KAPL_NOTICE) {
        /* The notice carries its code in lParam and the player number in wParam. */
        if (lParam == NOTIFY_SNAPSHOT_READY && g_snapshot != NULL) {
            g_snapshotWritten =
                WriteBitmap(g_snapshotPath, g_snapshot, g_snapshotWidth, g_snapshotHeight);
            printf("snapshot of frame %ld: %dx%d written to %s%s\n", (long)g_snapshotFrame,
                   g_snapshotWidth, g_snapshotHeight, g_snapshotPath,
                   g_snapshotWritten ? "" : " (FAILED)");
        } else if (lParam == NOTIFY_PLAYBACK_END) {
            printf("end notice: player %d reached the end of the recording\n", (int)wParam);
            PostQuitMessage(0);
        }
        return 0;
    }
    /* The timer is the watchdog for a missing end notice; quitting with 1 makes the program fail. */
    if (message == WM_TIMER) {
        printf("no end notice within %d ms\n", PLAYBACK_TIMEOUT_MS);
        PostQuitMessage(1);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s recording.kap [snapshot.bmp [frame]]\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];
    if (argc > 2) g_snapshotPath = argv[2];
    if (argc > 3) g_snapshotFrame = atol(argv[3]);
    /* Unbuffered, so progress lines appear at once even when the output goes to a pipe or file. */
    setvbuf(stdout, NULL, _IONBF, 0);

    WNDCLASSA windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = "KaplDemo";
    RegisterClassA(&windowClass);
    g_window = CreateWindowA("KaplDemo", "KAPLSDK demo", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                             400, 340, NULL, NULL, windowClass.hInstance, NULL);

    int started = KAPL_InitSDK();
    printf("KAPL_InitSDK: %d (%s)\n", started,
           started ? "display device ready" : "no display device");
    KAPL_RegisterNotify(g_window, WM_KAPL_NOTICE);
    KAPL_SetCallBack(OnFrame);

    g_player = KAPL_CreatePlayer();
    if (g_player < 0 || !KAPL_OpenFile(g_player, path)) {
        fprintf(stderr, "cannot open %s as a recording\n", path);
        KAPL_ReleaseSDK();
        return 1;
    }
    HeaderData header;
    KAPL_GetHeaderData(g_player, &header);
    printf("recording %s\n", path);
    printf("  picture     %ld x %ld\n", (long)header.width, (long)header.height);
    printf("  frame rate  %s\n",
           header.frameRateFlag ? "30 frames a second" : "25 frames a second");
    const int totalFrames = KAPL_GetTotalFrames(g_player);
    printf("  frames      %d\n", totalFrames);

    /* The pictures fill the window's client area (screen coordinates). */
    RECT screen;
    GetClientRect(g_window, &screen);
    /* A RECT has the layout of two POINTs, hence the count of 2: both corners move from client to
       screen coordinates. */
    MapWindowPoints(g_window, NULL, (POINT*)&screen, 2);
    printf("video preview: %d\n", KAPL_SetVideoPreview(g_player, g_window, &screen, 1));
    printf("audio preview: %d\n", KAPL_SetAudioPreview(g_player, g_window, 1));

    DWORD start = GetTickCount();
    if (!KAPL_Play(g_player)) {
        fprintf(stderr, "cannot play\n");
        KAPL_ReleaseSDK();
        return 1;
    }
    printf("playing...\n");
    SetTimer(g_window, 1, PLAYBACK_TIMEOUT_MS, NULL);
    MSG message;
    int result = 0;
    while (GetMessageA(&message, NULL, 0, 0) > 0) DispatchMessageA(&message);
    /* The loop ends when GetMessageA returns 0 for the quit message, whose wParam is the code
       given to PostQuitMessage. */
    result = (int)message.wParam;
    DWORD elapsed = GetTickCount() - start;

    printf("frames delivered to the callback: %ld in %lu ms (current frame %d)\n", (long)g_frames,
           (unsigned long)elapsed, KAPL_GetCurFrameNum(g_player));
    printf("last picture shown again: %d\n", KAPL_RefreshWindow(g_player));
    KAPL_ReleasePlayer(g_player);
    printf("KAPL_ReleaseSDK: %d\n", KAPL_ReleaseSDK());
    /* Freed after the library is released, because a snapshot request still pending would refer to
       this memory. */
    free(g_snapshot);
    DestroyWindow(g_window);
    if (result == 0 && g_frames != totalFrames) result = 1;
    /* A snapshot is demanded only if its frame was reached: a recording of 60 pictures with the
       default of 100 succeeds without one. */
    if (result == 0 && g_snapshotFrame <= g_frames && !g_snapshotWritten) result = 1;
    return result;
}
