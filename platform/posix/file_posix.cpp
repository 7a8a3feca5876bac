#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/backends_posix.h"

namespace kapl::platform {

FileHandle PosixFiles::open(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    return fd < 0 ? kNoFile : static_cast<FileHandle>(fd);
}

uint32_t PosixFiles::read(FileHandle file, void* destination, uint32_t bytes) {
    // Like ReadFile on a disk file: fill as much as the file holds.
    uint32_t done = 0;
    auto* out = static_cast<unsigned char*>(destination);
    while (done < bytes) {
        const ssize_t n = ::read(static_cast<int>(file), out + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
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
