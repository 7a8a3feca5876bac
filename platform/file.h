// Read-only access to recordings.
//
// Calls come from an application thread (open, the header read, close) and
// from a player's playback thread (seek, read); a handle is used by one
// thread at a time.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace kapl::platform {

// How a path handed to FileService::open is encoded.
enum class PathEncoding {
    kNarrow,  // the system's code page on Windows (CreateFileA); bytes elsewhere
    kUtf8,    // UTF-8: converted to UTF-16 on Windows (CreateFileW); bytes elsewhere
};

// Why a file could not be opened.
enum class OpenFailure {
    kNone,
    kNotFound,      // no such file, or a part of the path is missing
    kAccessDenied,  // permission denied
    kIsDirectory,   // the path names a directory
    kInUse,         // another program holds it without sharing it
    kBadName,       // the name cannot be a file name (e.g. not valid UTF-8)
    kOther,         // anything else: see systemCode
};

struct OpenError {
    OpenFailure failure = OpenFailure::kNone;
    uint32_t systemCode = 0;  // errno, or GetLastError() on Windows
};

class FileService {
  public:
    virtual ~FileService() = default;

    // Opens an existing file (not a directory) for reading, shared for
    // reading and writing by others (CreateFileA or CreateFileW with
    // GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
    // FILE_ATTRIBUTE_NORMAL). path is zero-terminated, in `encoding`. Returns
    // NO_FILE when it cannot be opened, and then stores why in `*error`
    // (unless error is null).
    virtual FileHandle open(const char* path, PathEncoding encoding, OpenError* error) = 0;

    // Reads up to `bytes` bytes at the file position into `destination` and
    // moves the position past them (ReadFile). Returns the number of bytes
    // read; 0 at the end of the file and when the read fails.
    virtual uint32_t read(FileHandle file, void* destination, uint32_t bytes) = 0;

    // Sets the file position to `offset` bytes from the start (SetFilePointer
    // with FILE_BEGIN and the high part of the distance). Failures are not
    // reported: a later read then yields nothing or the wrong bytes.
    virtual void seek(FileHandle file, uint64_t offset) = 0;

    // Closes the handle (CloseHandle). The handle is not used again.
    virtual void close(FileHandle file) = 0;
};

}  // namespace kapl::platform
