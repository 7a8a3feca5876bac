/*
 * Reads files through plain descriptors, with the descriptor number itself serving as the
 * FileHandle, so there is no table to keep. A failed open() goes through Refuse(), which reports
 * both a general reason and the raw errno value. Reads continue from the descriptor's own offset,
 * which seek() sets and read() moves on.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/backends_posix.h"

namespace kapl::platform {

namespace {

OpenFailure FailureOf(int code) {
    switch (code) {
        case ENOENT:
        case ENOTDIR:
            return OpenFailure::kNotFound;
        case EACCES:
        case EPERM:
            return OpenFailure::kAccessDenied;
        case EISDIR:
            return OpenFailure::kIsDirectory;
        case ENAMETOOLONG:
            return OpenFailure::kBadName;
        default:
            return OpenFailure::kOther;
    }
}

FileHandle Refuse(int code, OpenError* error) {
    if (error != nullptr) *error = {FailureOf(code), static_cast<uint32_t>(code)};
    return NO_FILE;
}

}  // namespace

// Paths are bytes here, whatever their encoding.
FileHandle PosixFiles::open(const char* path, PathEncoding, OpenError* error) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Refuse(errno, error);
    // A directory opens for reading here, unlike on Windows: refuse it.
    struct stat status;
    // If fstat itself fails, the file is still accepted.
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(fd);
        // EISDIR is given outright because no call has failed here to set errno.
        return Refuse(EISDIR, error);
    }
    return static_cast<FileHandle>(fd);
}

uint32_t PosixFiles::read(FileHandle file, void* destination, uint32_t bytes) {
    // Like ReadFile on a disk file: fill as much as the file holds.
    uint32_t done = 0;
    auto* out = static_cast<unsigned char*>(destination);
    while (done < bytes) {
        const ssize_t n = ::read(static_cast<int>(file), out + done, bytes - done);
        // Interrupted before any byte was transferred: the same piece is asked for again.
        if (n < 0 && errno == EINTR) continue;
        // An error discards the count of what was already read, so the caller cannot tell it from
        // the end of the file; a short count comes only from reaching the end, such as 300 for
        // 1000 bytes asked with 300 left.
        if (n < 0) return 0;
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

void PosixFiles::seek(FileHandle file, uint64_t offset) {
    ::lseek(static_cast<int>(file), static_cast<off_t>(offset), SEEK_SET);
}

void PosixFiles::close(FileHandle file) {
    ::close(static_cast<int>(file));
}

}  // namespace kapl::platform
