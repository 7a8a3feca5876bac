/*
 * Reads existing files through Win32 handles. open() takes a UTF-8 path by way of CreateFileW or a
 * path in the process's ANSI code page by way of CreateFileA; both branches leave their handle,
 * error code and attributes in the same locals and share one exit. The read position belongs to
 * the handle, so read() goes on from the last read() or seek(), and users of one handle move each
 * other's position.
 */
#include <windows.h>

#include <cstdlib>

#include "platform/win32/backends_win32.h"

namespace kapl::platform {

namespace {

// Sharing for writing lets a file open while another program is still writing it. Deletion is not
// shared, so the file cannot be deleted or renamed while open here.
constexpr DWORD SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The attributes matter for ERROR_ACCESS_DENIED alone, where they tell a directory from a file
// without permission.
OpenFailure FailureOf(DWORD code, DWORD attributes) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
        case ERROR_INVALID_DRIVE:
            return OpenFailure::kNotFound;
        case ERROR_ACCESS_DENIED:
            // CreateFile refuses a directory as access denied.
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                return OpenFailure::kIsDirectory;
            return OpenFailure::kAccessDenied;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return OpenFailure::kInUse;
        case ERROR_INVALID_NAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_NO_UNICODE_TRANSLATION:
            return OpenFailure::kBadName;
        default:
            return OpenFailure::kOther;
    }
}

// The UTF-16 form of a UTF-8 path, in memory of its own (no C++ allocation:
// the DLL takes no exception runtime); null when it is not valid UTF-8 or
// there is no memory. Freed with free().
wchar_t* WidePath(const char* path) {
    // A length of -1 counts the terminating zero too: "a.mp4" gives 6, so the buffer needs no
    // extra element.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (length <= 0) return nullptr;
    auto* wide = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * static_cast<size_t>(length)));
    if (wide == nullptr) return nullptr;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, length) != length) {
        std::free(wide);
        return nullptr;
    }
    return wide;
}

}  // namespace

FileHandle Win32Files::open(const char* path, PathEncoding encoding, OpenError* error) {
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    DWORD code = 0;
    if (encoding == PathEncoding::kUtf8) {
        wchar_t* wide = WidePath(path);
        if (wide == nullptr) {
            code = ERROR_NO_UNICODE_TRANSLATION;
        } else {
            file = CreateFileW(wide, GENERIC_READ, SHARE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                // Must be taken before GetFileAttributesW, which can overwrite the thread's last
                // error.
                code = GetLastError();
                attributes = GetFileAttributesW(wide);
            }
            std::free(wide);
        }
    } else {
        file = CreateFileA(path, GENERIC_READ, SHARE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            code = GetLastError();
            attributes = GetFileAttributesA(path);
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        // The raw code goes along with the category, so kOther still tells what happened.
        if (error != nullptr) *error = {FailureOf(code, attributes), static_cast<uint32_t>(code)};
        return NO_FILE;
    }
    return reinterpret_cast<FileHandle>(file);
}

uint32_t Win32Files::read(FileHandle file, void* destination, uint32_t bytes) {
    DWORD done = 0;
    // A failed read and the end of the file both give 0; a count below `bytes` is possible near
    // the end.
    if (!ReadFile(reinterpret_cast<HANDLE>(file), destination, bytes, &done, nullptr)) return 0;
    return done;
}

void Win32Files::seek(FileHandle file, uint64_t offset) {
    // Offset 0x100000010 splits into high 1 and low 0x10. Passing &high makes the low half count
    // as unsigned; without it, 0x80000000 and above would be a negative distance.
    LONG high = static_cast<LONG>(offset >> 32);
    SetFilePointer(reinterpret_cast<HANDLE>(file), static_cast<LONG>(offset & 0xFFFFFFFFu), &high,
                   FILE_BEGIN);
}

void Win32Files::close(FileHandle file) {
    CloseHandle(reinterpret_cast<HANDLE>(file));
}

}  // namespace kapl::platform
