/*
 * Posts a message to a window's queue and returns without waiting for the window to handle it.
 */
#include <windows.h>

#include "platform/win32/backends_win32.h"

namespace kapl::platform {

void Win32Notifier::post(Window window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    PostMessageA(static_cast<HWND>(window), message, static_cast<WPARAM>(wParam),
                 static_cast<LPARAM>(lParam));
}

}  // namespace kapl::platform
