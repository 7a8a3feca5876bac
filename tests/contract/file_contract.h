// The file service's contract (platform/file.h), written once and run over
// every backend: POSIX files and the counting fake natively, Win32 files in
// the Windows test program.
//
// A test program describes each file service it holds with a FileBackend
// (the service, and the system's own ways to make files and to open them as
// another program would) and lists them in FileBackendsUnderTest(); every
// test of file_contract.cpp then runs over each of them.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/contract/backend_under_test.h"

namespace kapl::testing {

// A failure of open() that only some systems have.
struct OpenFailureCase {
    const char* name;  // letters and digits only
    // Makes in `directory` (UTF-8, no separator at its end) what the open
    // fails on; returns the path to open.
    std::string (*prepare)(const std::string& directory);
    platform::PathEncoding encoding;
    platform::OpenFailure failure;
    // Undoes what prepare() holds (a handle); may be null.
    void (*cleanUp)();
};

struct FileBackend {
    const char* name;  // letters and digits only: it names the tests
    std::unique_ptr<platform::FileService> (*make)();
    // Writes `bytes` at `offset` of the file at `path` (UTF-8), making it
    // when it is missing; what lies between its end and `offset` reads as
    // zeros (a hole, where the system has them).
    void (*writeAt)(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);
    // Whether another program could open the file at `path` now, for
    // reading, or for reading and writing.
    bool (*othersCanOpen)(const std::string& path, bool forWriting);
    // The failures of open() that this system has beyond the common ones.
    std::vector<OpenFailureCase> ownFailures;
};

// Defined by each test program: the file services it holds.
std::vector<const FileBackend*> FileBackendsUnderTest();

}  // namespace kapl::testing
