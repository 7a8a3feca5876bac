/*
 * A program as an MSVC toolchain builds it: compiled for i686-pc-windows-msvc
 * and linked by lld-link with /SAFESEH against KAPLSDK.lib, without any C
 * run-time library (only kernel32). Plays the recording named on its command
 * line to its end and checks what came back:
 *   every frame through the cdecl frame callback, the end through the notify
 *   callback, the version, and a failure reason.
 * Prints one line per check and exits with 0 when all hold.
 */
#include "kaplsdk.h"

/* The few kernel32 functions used, declared here: no Windows SDK headers. */
__declspec(dllimport) char* __stdcall GetCommandLineA(void);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long handle);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long bytes,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

#define STD_OUTPUT_HANDLE ((unsigned long)-11)

static volatile long g_frames;
static volatile int g_ended;
static int g_failures;

static void Print(const char* text) {
    unsigned long length = 0, written = 0;
    while (text[length] != '\0') ++length;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, 0);
}

static void PrintNumber(long value) {
    char digits[16];
    int at = 15;
    digits[at] = '\0';
    if (value < 0) {
        Print("-");
        value = -value;
    }
    do {
        digits[--at] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0 && at > 0);
    Print(digits + at);
}

static void Check(int holds, const char* what) {
    Print(holds ? "ok: " : "FAILED: ");
    Print(what);
    Print("\n");
    if (!holds) ++g_failures;
}

static void KAPL_CALLBACK OnFrame(int player, unsigned char* y, unsigned char* u, unsigned char* v,
                                  int lumaPitch, int chromaPitch) {
    (void)player, (void)y, (void)u, (void)v, (void)lumaPitch, (void)chromaPitch;
    ++g_frames;
}

static void KAPL_CALLBACK OnNotice(int player, int code, void* user) {
    (void)player, (void)user;
    if (code == KAPL_NOTIFY_PLAYBACK_END) g_ended = 1;
}

/* The first argument of the command line (no quotes inside it). */
static char* FirstArgument(char* line) {
    char* start;
    if (*line == '"') {
        ++line;
        while (*line != '\0' && *line != '"') ++line;
        if (*line == '"') ++line;
    } else {
        while (*line != '\0' && *line != ' ') ++line;
    }
    while (*line == ' ') ++line;
    start = line;
    while (*line != '\0' && *line != ' ') ++line;
    *line = '\0';
    return start;
}

void __stdcall mainCRTStartup(void) {
    char reason[128];
    const char* path = FirstArgument(GetCommandLineA());
    int player, total, waited;

    Check(KAPL_GetVersion() == KAPL_VERSION, "KAPL_GetVersion is the header's version");
    Check(KAPL_InitSDK() == 1, "KAPL_InitSDK");
    KAPL_SetCallBack(OnFrame);
    KAPL_SetNotifyCallback(OnNotice, 0);
    player = KAPL_CreatePlayer();
    Check(player == 0, "KAPL_CreatePlayer");
    Check(KAPL_OpenFile(player, "C:\\no\\such.kap") == 0, "a missing file is refused");
    KAPL_GetLastErrorText(reason, sizeof reason);
    Print("  reason: ");
    Print(reason);
    Print("\n");
    Check(KAPL_OpenFile(player, path) == 1, "KAPL_OpenFile of the recording");
    total = KAPL_GetTotalFrames(player);
    Check(KAPL_Play(player) == 1, "KAPL_Play");
    for (waited = 0; !g_ended && waited < 60000; waited += 10) Sleep(10);
    Check(g_ended, "the end notice came through the notify callback");
    Print("  frames: ");
    PrintNumber(g_frames);
    Print(" of ");
    PrintNumber(total);
    Print("\n");
    Check(total > 0 && g_frames == total, "every frame reached the frame callback");
    KAPL_ReleasePlayer(player);
    KAPL_ReleaseSDK();
    Print(g_failures == 0 ? "msvc program: all checks hold\n" : "msvc program: FAILED\n");
    ExitProcess(g_failures == 0 ? 0 : 1);
}
