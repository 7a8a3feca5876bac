#include <windows.h>

// All setting up is done by KAPL_InitSDK.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
