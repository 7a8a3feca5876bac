#include <windows.h>

#include "platform/win32/backends_win32.h"

namespace kapl::platform {

FileHandle Win32Files::open(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kNoFile;
    return reinterpret_cast<FileHandle>(file);
}

uint32_t Win32Files::read(FileHandle file, void* destination, uint32_t bytes) {
    DWORD done = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file), destination, bytes, &done, nullptr)) return 0;
    return done;
}

void Win32Files::seek(FileHandle file, uint64_t offset) {
    LONG high = static_cast<LONG>(offset >> 32);
    SetFilePointer(reinterpret_cast<HANDLE>(file), static_cast<LONG>(offset & 0xFFFFFFFFu), &high,
                   FILE_BEGIN);
}

void Win32Files::close(FileHandle file) {
    CloseHandle(reinterpret_cast<HANDLE>(file));
}

}  // namespace kapl::platform
