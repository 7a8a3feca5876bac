// An open recording: its header, its size, and a file handle on the file
// backend that playback reads through.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace kaplrec {

// The header words that playback interprets.
struct RecordingHeader {
    int32_t width = 0;
    int32_t height = 0;
    int32_t frameRateFlag = 0;  // nonzero: 30 frames a second; 0: 25
    int32_t headerExtra = 0;
    int32_t totalFrames = 0;  // what the header claims

    // Milliseconds playback waits between frames: 33 or 40.
    uint32_t frameIntervalMs() const { return frameRateFlag != 0 ? 33u : 40u; }
    int framesPerSecond() const { return frameRateFlag != 0 ? 30 : 25; }
};

// The file service of this build (the same backend players read through).
kapl::platform::FileService& RecordingFiles();

class RecordingFile {
  public:
    // Opens `path` and reads its header. Throws ToolError with
    // STATUS_UNREADABLE, naming the path, when it does not exist, is a
    // directory, cannot be read, is shorter than the header or does not start
    // with the recording magic.
    explicit RecordingFile(const std::string& path);
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    const std::string& path() const { return path_; }
    const RecordingHeader& header() const { return header_; }
    // The 64 header bytes as they are in the file.
    const uint8_t* headerBytes() const { return headerBytes_; }
    uint64_t size() const { return size_; }

    kapl::platform::FileService& files() const { return RecordingFiles(); }
    kapl::platform::FileHandle handle() const { return handle_; }

  private:
    std::string path_;
    RecordingHeader header_;
    uint8_t headerBytes_[64] = {};
    uint64_t size_ = 0;
    kapl::platform::FileHandle handle_ = kapl::platform::NO_FILE;
};

}  // namespace kaplrec
