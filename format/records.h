// The recording and stream record format.
//
// A recording is a 64-byte FileHeader followed by FrameRecords back to back:
// magic (4 bytes), frame word (4 bytes), payload. All values little-endian.
#pragma once

#include <cstdint>
#include <cstring>

#include "kadclib.h"
#include "kaplsdk.h"

namespace kapl {

inline constexpr uint32_t RECORD_MAGIC = KAPL_MAGIC;
inline constexpr uint32_t FILE_HEADER_BYTES = 64;
inline constexpr uint32_t RECORD_HEADER_BYTES = 8;  // magic + frame word
inline constexpr uint32_t AUDIO_PAYLOAD_BYTES = 320;
inline constexpr uint32_t MAX_PAYLOAD_LENGTH = 0xFFFFF;  // 20 bits of length
// The longest payload a record may have, whatever input capacity the decoder
// library reports: a record and the next record's magic and frame word fit
// playback's read window of 1 MiB.
inline constexpr uint32_t MAX_RECORD_PAYLOAD = 1048576 - 12;

// The interpreted words of a recording's 64-byte header.
struct FileHeader {
    // Byte offsets.
    static constexpr uint32_t MAGIC_AT = 0;
    static constexpr uint32_t WIDTH_AT = 4;
    static constexpr uint32_t HEIGHT_AT = 8;
    static constexpr uint32_t FRAME_RATE_FLAG_AT = 16;
    static constexpr uint32_t HEADER_EXTRA_AT = 20;
    static constexpr uint32_t TOTAL_FRAMES_AT = 44;

    uint32_t magic = 0;
    int32_t width = 0;          // pixels, as the header says (not checked)
    int32_t height = 0;         // pixels
    int32_t frameRateFlag = 0;  // nonzero: 30 frames a second, 33 ms apart; 0: 25, 40 ms
    int32_t headerExtra = 0;    // handed through unchanged
    int32_t totalFrames = 0;    // the frame count the header claims
};

// Bits 0..3: frame type; bits 4..23: payload length; bits 24..31: ignored.
struct FrameWord {
    uint32_t value;

    constexpr uint32_t type() const { return value & 0xFu; }
    constexpr uint32_t length() const { return (value >> 4) & MAX_PAYLOAD_LENGTH; }
    static constexpr FrameWord Make(uint32_t type, uint32_t length, uint32_t high = 0) {
        return FrameWord{(type & 0xFu) | ((length & MAX_PAYLOAD_LENGTH) << 4) | (high << 24)};
    }
};

inline constexpr uint32_t FRAME_TYPE_LAST_VALID = 4;

inline uint32_t LoadWord(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);  // little-endian targets only
    return value;
}

inline int32_t LoadSignedWord(const uint8_t* bytes) {
    return static_cast<int32_t>(LoadWord(bytes));
}

// The header words of `bytes` (FILE_HEADER_BYTES of them).
FileHeader ParseFileHeader(const uint8_t* bytes);

// Checks a record's frame word against the decoder context. Stores the type
// in frameType (always) and, for a type of 0..4, the length in inputLength.
// Returns 0 when the record is acceptable: a type of 0..4 and a length of
// 1..inputCapacity, and no more than MAX_RECORD_PAYLOAD. Returns -1 otherwise.
int ParseFrameWord(DecoderContext* context, const uint8_t* frameWord);

}  // namespace kapl
