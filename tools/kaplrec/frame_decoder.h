// Decoding video records through KADCLIB as playback does: one context for
// the recording's picture size, the payload copied into its input buffer,
// one KADC_DecodeOneFrame per record.
#pragma once

#include <cstdint>

#include "kadclib.h"
#include "tools/kaplrec/recording_file.h"

namespace kaplrec {

// A decoded picture as the decoder lays it out (planes with pitches), valid
// until the next decode.
struct PictureRef {
    int32_t width = 0;
    int32_t height = 0;
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int32_t lumaPitch = 0;
    int32_t chromaPitch = 0;

    int32_t chromaWidth() const { return (width + 1) / 2; }
    int32_t chromaHeight() const { return (height + 1) / 2; }
};

class FrameDecoder {
  public:
    // A context for the picture size in `header`. Throws ToolError with
    // STATUS_UNREADABLE, naming `path`, when the decoder refuses the size
    // (playback then shows nothing of the recording).
    FrameDecoder(const std::string& path, const RecordingHeader& header);
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    uint32_t inputCapacity() const { return context_->inputCapacity; }

    // Decodes one video record; true when a picture came out (playback
    // delivers and counts only those). A failed decode leaves the last
    // picture and the reference as they were.
    bool decode(uint32_t type, const uint8_t* payload, uint32_t length);

    // The last picture decoded.
    PictureRef picture() const;

  private:
    DecoderContext* context_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
};

// The bytes playback hands to the sound device for an audio block: the first
// 320 bytes of the decoder's input buffer after the block's payload has been
// copied in. A block shorter than 320 bytes is followed by what earlier
// records left there (zeros at first), so every played record, video or
// audio, goes through copy().
class PlayedAudio {
  public:
    static constexpr uint32_t BLOCK_BYTES = 320;
    void copy(const uint8_t* payload, uint32_t length);
    const uint8_t* block() const { return bytes_; }

  private:
    uint8_t bytes_[BLOCK_BYTES] = {};
};

}  // namespace kaplrec
