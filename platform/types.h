// Opaque values that cross the platform interfaces. The core never looks
// inside them: a window and a file are handles, nothing more.
#pragma once

#include <cstdint>

namespace kapl::platform {

// A window of the application (HWND on Windows).
using Window = void*;

// An open file; NO_FILE (-1, INVALID_HANDLE_VALUE on Windows) when none.
using FileHandle = intptr_t;
inline constexpr FileHandle NO_FILE = -1;

// Result of a device call, an HRESULT on Windows: 0 is success.
using DeviceResult = int32_t;
inline constexpr DeviceResult DEVICE_OK = 0;
// DDERR_SURFACELOST: a surface lost its memory (mode change, lock screen).
inline constexpr DeviceResult SURFACE_LOST = static_cast<int32_t>(0x887601C2u);
// DDERR_WASSTILLDRAWING: the surface or blitter is busy.
inline constexpr DeviceResult STILL_DRAWING = static_cast<int32_t>(0x8876021Cu);
// DSERR_BUFFERLOST: a sound buffer lost its memory.
inline constexpr DeviceResult BUFFER_LOST = static_cast<int32_t>(0x88780096u);
// E_FAIL, for failures without a more specific code.
inline constexpr DeviceResult DEVICE_FAILED = static_cast<int32_t>(0x80004005u);

// Left, top, right, bottom; right and bottom exclusive.
struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace kapl::platform
