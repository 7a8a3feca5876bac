/*
 * The demo player: opens a recording through KAPLSDK.dll and reports what
 * the library tells about it. Written as an application would, on the public
 * header and the DLL's import library only.
 *
 * Usage: kapl_demo recording.kap
 */
#include <stdio.h>
#include <windows.h>

#include "kaplsdk.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s recording.kap\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];

    int started = KAPL_InitSDK();
    printf("KAPL_InitSDK: %d (%s)\n", started,
           started ? "display device ready" : "no display device");

    int player = KAPL_CreatePlayer();
    if (player < 0) {
        fprintf(stderr, "no free player\n");
        KAPL_ReleaseSDK();
        return 1;
    }
    if (!KAPL_OpenFile(player, path)) {
        fprintf(stderr, "cannot open %s as a recording\n", path);
        KAPL_ReleaseSDK();
        return 1;
    }

    HeaderData header;
    KAPL_GetHeaderData(player, &header);
    printf("recording %s\n", path);
    printf("  picture     %ld x %ld\n", (long)header.width, (long)header.height);
    printf("  frame rate  %s\n",
           header.frameRateFlag ? "30 frames a second" : "25 frames a second");
    printf("  frames      %ld\n", (long)header.totalFrames);
    printf("  extra word  0x%08lx\n", (unsigned long)header.headerExtra);

    KAPL_ReleasePlayer(player);
    printf("KAPL_ReleaseSDK: %d\n", KAPL_ReleaseSDK());
    return 0;
}
