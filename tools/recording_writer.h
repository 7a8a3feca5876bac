// Writing recordings: the 64-byte file header and records of magic, frame
// word and payload. For tools and tests; the player library only reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "kaplsdk.h"

namespace kapl::tools {

inline constexpr uint32_t MAGIC = KAPL_MAGIC;
inline constexpr uint32_t FILE_HEADER_BYTES = 64;
inline constexpr uint32_t TYPE_KEY = FRAME_TYPE_KEY;
inline constexpr uint32_t TYPE_AUDIO = FRAME_TYPE_AUDIO;
inline constexpr uint32_t TYPE_DELTA = 0;  // one of the other video types
inline constexpr uint32_t AUDIO_BLOCK_BYTES = 320;

struct RecordingHeader {
    int32_t width = 0;          // pixels
    int32_t height = 0;         // pixels
    int32_t frameRateFlag = 0;  // nonzero: 30 frames a second; 0: 25
    int32_t headerExtra = 0;
    int32_t totalFrames = 0;  // video frames in the recording
};

// The 64 header bytes: magic, width, height, frame rate flag, extra word,
// total frames; every other word zero.
std::vector<uint8_t> EncodeFileHeader(const RecordingHeader& header);

// Frame word: type in bits 0..3, length in bits 4..23, `high` in bits 24..31.
uint32_t MakeFrameWord(uint32_t type, uint32_t length, uint32_t high = 0);

// One record: magic, frame word (length = payload size), payload.
std::vector<uint8_t> EncodeRecord(uint32_t type, std::span<const uint8_t> payload,
                                  uint32_t high = 0);

// Writes a recording to a file. The header's totalFrames is patched on
// finish() to the number of video records written, unless fixed by the
// caller with keepTotalFrames().
class RecordingWriter {
  public:
    RecordingWriter() = default;
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    bool open(const std::string& path, const RecordingHeader& header);
    bool writeRecord(uint32_t type, std::span<const uint8_t> payload);
    bool writeBytes(std::span<const uint8_t> bytes);  // anything, e.g. damage
    void keepTotalFrames() { patchTotal_ = false; }
    bool finish();

    int32_t videoRecords() const { return videoRecords_; }
    uint64_t bytesWritten() const { return bytesWritten_; }

  private:
    std::FILE* file_ = nullptr;
    RecordingHeader header_;
    bool patchTotal_ = true;
    int32_t videoRecords_ = 0;
    uint64_t bytesWritten_ = 0;
};

}  // namespace kapl::tools
