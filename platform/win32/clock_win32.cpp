#include <windows.h>

#include "platform/win32/backends_win32.h"

namespace kapl::platform {

void Win32Clock::sleep(uint32_t milliseconds) {
    Sleep(milliseconds);
}

uint32_t Win32Clock::tickCount() {
    return GetTickCount();
}

}  // namespace kapl::platform
