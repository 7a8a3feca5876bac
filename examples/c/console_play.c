/*
 * A console program on KAPLSDK, for Linux and Windows alike: plays a
 * recording to its end without any window, counts the pictures, takes a
 * snapshot while it plays and writes it as a PPM file, and learns of the
 * snapshot and of the end through the notify callback.
 *
 * Usage: console_play recording.kap [snapshot.ppm]
 *
 * Build on Linux against the SDK with pkg-config:
 *   cc console_play.c $(pkg-config --cflags --libs kaplsdk) -o console_play
 * or with CMake: find_package(KAPLSDK) and link KAPLSDK::kaplsdk (see
 * CMakeLists.txt beside this file).
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#endif
#include <stdio.h>
#include <stdlib.h>

#include "kaplsdk.h"

#if defined(_WIN32)
#include <windows.h>
static void SleepMs(unsigned ms) {
    Sleep(ms);
}
#else
#include <time.h>
static void SleepMs(unsigned ms) {
    struct timespec pause;
    pause.tv_sec = ms / 1000;
    pause.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&pause, NULL);
}
#endif

/* Written on the player's thread, read on the main thread. A real program
 * would use its own condition variable or event; polling keeps this short. */
static volatile int g_ended;
static volatile int g_snapshotReady;
static volatile long g_frames;

static void KAPL_CALLBACK OnFrame(int player, unsigned char* y, unsigned char* u, unsigned char* v,
                                  int lumaPitch, int chromaPitch) {
    (void)player, (void)y, (void)u, (void)v, (void)lumaPitch, (void)chromaPitch;
    g_frames++; /* only one player, so only one thread writes it */
}

static void KAPL_CALLBACK OnNotice(int player, int code, void* user) {
    (void)player, (void)user;
    if (code == KAPL_NOTIFY_SNAPSHOT_READY) g_snapshotReady = 1;
    if (code == KAPL_NOTIFY_PLAYBACK_END) g_ended = 1;
}

static void KAPL_CALLBACK OnLog(int level, int player, const char* message, void* user) {
    (void)user;
    if (level <= KAPL_LOG_WARNING) fprintf(stderr, "kaplsdk (player %d): %s\n", player, message);
}

/* The snapshot's bottom-up BGR0 rows as a top-down binary PPM. */
static int WritePpm(const char* path, const unsigned char* bgr0, int width, int height) {
    FILE* out = fopen(path, "wb");
    int row, column, ok;
    if (out == NULL) return 0;
    fprintf(out, "P6\n%d %d\n255\n", width, height);
    for (row = height - 1; row >= 0; --row) {
        const unsigned char* pixel = bgr0 + (size_t)row * width * 4;
        for (column = 0; column < width; ++column, pixel += 4) {
            fputc(pixel[2], out);
            fputc(pixel[1], out);
            fputc(pixel[0], out);
        }
    }
    ok = !ferror(out);
    return fclose(out) == 0 && ok;
}

int main(int argc, char** argv) {
    const char* snapshotPath = argc > 2 ? argv[2] : "snapshot.ppm";
    char reason[256];
    unsigned char* pixels;
    int player, width = 0, height = 0, total, waited, result = 0;

    if (argc < 2) {
        fprintf(stderr, "usage: %s recording.kap [snapshot.ppm]\n", argv[0]);
        return 2;
    }
    printf("KAPLSDK %d.%d.%d\n", KAPL_GetVersion() >> 16, (KAPL_GetVersion() >> 8) & 0xFF,
           KAPL_GetVersion() & 0xFF);
    KAPL_SetLogCallback(OnLog, NULL);
    /* 0 only means that there is no display device (on Linux: no SDL video). */
    printf("display device: %s\n", KAPL_InitSDK() ? "yes" : "no");
    KAPL_SetNotifyCallback(OnNotice, NULL);
    KAPL_SetCallBack(OnFrame);

    player = KAPL_CreatePlayer();
    if (player < 0 || !KAPL_OpenFileUtf8(player, argv[1])) {
        KAPL_GetLastErrorText(reason, sizeof reason);
        fprintf(stderr, "%s\n", reason);
        KAPL_ReleaseSDK();
        return 1;
    }
    total = KAPL_GetTotalFrames(player);
    KAPL_GetBitmapSize(player, &width, &height);
    printf("%s: %d x %d, %d frames\n", argv[1], width, height, total);
    pixels = (unsigned char*)malloc((size_t)width * height * 4);

    if (pixels == NULL || !KAPL_Play(player)) {
        KAPL_GetLastErrorText(reason, sizeof reason);
        fprintf(stderr, "cannot play: %s\n", reason);
        KAPL_ReleaseSDK();
        free(pixels);
        return 1;
    }
    /* The next picture, while it plays; never written beyond the buffer. */
    KAPL_GetBitmapSized(player, pixels, width * height * 4);
    for (waited = 0; !g_ended && waited < 120000; waited += 10) SleepMs(10);

    printf("end notice: %s\n", g_ended ? "yes" : "no");
    printf("frames delivered: %ld of %d\n", (long)g_frames, total);
    if (g_snapshotReady && WritePpm(snapshotPath, pixels, width, height))
        printf("snapshot %d x %d written to %s\n", width, height, snapshotPath);
    else
        result = 1;
    if (!g_ended || g_frames != total) result = 1;

    KAPL_ReleasePlayer(player);
    KAPL_ReleaseSDK();
    free(pixels); /* after the release: no request can be pending */
    return result;
}
