// The POSIX backends of the file, clock and thread services, and the fakes
// that the unit tests put in their place, each described for the contracts
// of tests/contract/ and run through them.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/posix/backends_posix.h"
#include "tests/contract/clock_contract.h"
#include "tests/contract/file_contract.h"
#include "tests/contract/thread_contract.h"
#include "tests/fakes/fake_platform.h"

namespace kapl::testing {
namespace {

// ---- Files

void WriteAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) std::abort();
    const ssize_t written = ::pwrite(file, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    ::close(file);
    if (written != static_cast<ssize_t>(bytes.size())) std::abort();
}

bool OthersCanOpen(const std::string& path, bool forWriting) {
    const int file = ::open(path.c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (file < 0) return false;
    ::close(file);
    return true;
}

std::string NameTooLong(const std::string& directory) {
    return directory + "/" + std::string(300, 'n') + ".kap";
}

const std::vector<OpenFailureCase> POSIX_OPEN_FAILURES = {
    {"NameTooLong", NameTooLong, platform::PathEncoding::kNarrow, platform::OpenFailure::kBadName,
     nullptr},
    {"NameTooLong", NameTooLong, platform::PathEncoding::kUtf8, platform::OpenFailure::kBadName,
     nullptr},
};

const FileBackend POSIX_FILES{
    "Posix",
    [] { return std::unique_ptr<platform::FileService>(new platform::PosixFiles); },
    WriteAt,
    OthersCanOpen,
    POSIX_OPEN_FAILURES,
};

// The fake counts and maps handles over real files: the same system below.
const FileBackend COUNTING_FILES{
    "CountingFake",
    [] { return std::unique_ptr<platform::FileService>(new CountingFiles); },
    WriteAt,
    OthersCanOpen,
    POSIX_OPEN_FAILURES,
};

// ---- Clocks

const ClockBackend POSIX_CLOCK{
    "Posix",
    [] { return std::unique_ptr<platform::Clock>(new platform::PosixClock); },
    /*isVirtual=*/false,
};

const ClockBackend VIRTUAL_CLOCK{
    "VirtualFake",
    [] { return std::unique_ptr<platform::Clock>(new VirtualClock); },
    /*isVirtual=*/true,
};

// ---- Threads

const ThreadBackend POSIX_THREADS{
    "Posix",
    [] { return std::unique_ptr<platform::ThreadService>(new platform::PosixThreads); },
    platform::CallWhenThreadEnds,
};

// Its threads end through the same CallWhenThreadEnds, tested above.
const ThreadBackend FAKE_THREADS{
    "Fake",
    [] { return std::unique_ptr<platform::ThreadService>(new FakeThreads); },
    nullptr,
};

}  // namespace

std::vector<const FileBackend*> FileBackendsUnderTest() {
    return {&POSIX_FILES, &COUNTING_FILES};
}

std::vector<const ClockBackend*> ClockBackendsUnderTest() {
    return {&POSIX_CLOCK, &VIRTUAL_CLOCK};
}

std::vector<const ThreadBackend*> ThreadBackendsUnderTest() {
    return {&POSIX_THREADS, &FAKE_THREADS};
}

}  // namespace kapl::testing
