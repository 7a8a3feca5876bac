/*
 * Picks the header's words from their fixed offsets and checks frame words, leaving type and
 * length in the decoder context for the caller.
 */
#include "format/records.h"

#include <algorithm>

namespace kapl {

FileHeader ParseFileHeader(const uint8_t* bytes) {
    FileHeader header;
    header.magic = LoadWord(bytes + FileHeader::MAGIC_AT);
    header.width = LoadSignedWord(bytes + FileHeader::WIDTH_AT);
    header.height = LoadSignedWord(bytes + FileHeader::HEIGHT_AT);
    header.frameRateFlag = LoadSignedWord(bytes + FileHeader::FRAME_RATE_FLAG_AT);
    header.headerExtra = LoadSignedWord(bytes + FileHeader::HEADER_EXTRA_AT);
    header.totalFrames = LoadSignedWord(bytes + FileHeader::TOTAL_FRAMES_AT);
    return header;
}

int ParseFrameWord(DecoderContext* context, const uint8_t* frameWord) {
    // A word of 0x641 gives type 1 and length 0x64, 100 bytes. A refused type returns before
    // inputLength is stored, so the earlier length stays there.
    const FrameWord word{LoadWord(frameWord)};
    context->frameType = word.type();
    if (word.type() > FRAME_TYPE_LAST_VALID) return -1;
    context->inputLength = word.length();
    const uint32_t capacity = std::min(context->inputCapacity, MAX_RECORD_PAYLOAD);
    if (word.length() == 0 || word.length() > capacity) return -1;
    return 0;
}

}  // namespace kapl
