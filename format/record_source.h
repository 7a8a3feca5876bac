// Where the record reader gets a recording's bytes from: a read position and
// reads from it, nothing else. Playback reads through the platform's file
// service (FileRecordSource); a tool or a media framework may hand in any
// other source of the same bytes.
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace kapl {

class RecordSource {
  public:
    virtual ~RecordSource() = default;

    // Moves the read position to `offset` bytes from the start of the
    // recording. A failure is not reported: later reads yield nothing.
    virtual void seek(uint64_t offset) = 0;

    // Reads up to `bytes` bytes at the read position into `destination` and
    // moves the position past them. Returns the number of bytes read, which
    // may be fewer than asked only at the end of the recording; 0 at the end
    // and when the read fails (both count as the end of the recording).
    virtual uint32_t read(uint8_t* destination, uint32_t bytes) = 0;
};

// A file opened through a platform::FileService. The service and the handle
// belong to the caller and outlive the source.
class FileRecordSource final : public RecordSource {
  public:
    FileRecordSource(platform::FileService& files, platform::FileHandle file)
        : files_(files), file_(file) {}

    void seek(uint64_t offset) override { files_.seek(file_, offset); }
    uint32_t read(uint8_t* destination, uint32_t bytes) override {
        return files_.read(file_, destination, bytes);
    }

  private:
    platform::FileService& files_;
    const platform::FileHandle file_;
};

}  // namespace kapl
