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

// Byte offsets of the interpreted FileHeader words.
struct FileHeader {
    static constexpr uint32_t kMagic = 0;
    static constexpr uint32_t kWidth = 4;
    static constexpr uint32_t kHeight = 8;
    static constexpr uint32_t kFrameRateFlag = 16;
    static constexpr uint32_t kHeaderExtra = 20;
    static constexpr uint32_t kTotalFrames = 44;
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

// Checks a record's frame word against the decoder context. Stores the type
// in frameType (always) and, for a type of 0..4, the length in inputLength.
// Returns 0 when the record is acceptable: a type of 0..4 and a length of
// 1..inputCapacity. Returns -1 otherwise.
int ParseFrameWord(DecoderContext* context, const uint8_t* frameWord);

}  // namespace kapl
