#include "format/records.h"

namespace kapl {

int ParseFrameWord(DecoderContext* context, const uint8_t* frameWord) {
    const FrameWord word{LoadWord(frameWord)};
    context->frameType = word.type();
    if (word.type() > FRAME_TYPE_LAST_VALID) return -1;
    context->inputLength = word.length();
    if (word.length() == 0 || word.length() > context->inputCapacity) return -1;
    return 0;
}

}  // namespace kapl
