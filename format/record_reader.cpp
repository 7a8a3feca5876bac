#include "format/record_reader.h"

#include <cstring>

#include "format/magic_scan.h"

namespace kapl {

namespace {

// A record's frame word and payload, and the magic and frame word of the
// record after it, must lie in the window before the record is handled.
constexpr uint32_t REFILL_MARGIN = 12;
static_assert(MAX_RECORD_PAYLOAD + REFILL_MARGIN <= READ_WINDOW_SIZE,
              "every acceptable record fits the window with the next frame word");

}  // namespace

uint32_t RecordReader::read(uint32_t at, uint32_t bytes) {
    // A failed read counts as the end of the file.
    return source_.read(window_ + at, bytes);
}

void RecordReader::load(uint64_t offset, uint32_t frameWordPosition) {
    source_.seek(offset);
    windowStart_ = offset;
    windowBytes_ = read(0, READ_WINDOW_SIZE);
    position_ = frameWordPosition;
}

RecordReader::Next RecordReader::next(DecoderContext* context) {
    const uint32_t position = position_;
    if (position + 4 > windowBytes_ || ParseFrameWord(context, window_ + position) != 0) {
        return Next::kDamaged;
    }
    const uint32_t length = context->inputLength;
    if (position + length + REFILL_MARGIN <= windowBytes_) return Next::kRecord;

    const uint32_t kept = windowBytes_ - position;
    std::memmove(window_, window_ + position, kept);
    windowStart_ = windowStart_ + position;
    const uint32_t added = read(kept, READ_WINDOW_SIZE - kept);
    position_ = 0;
    windowBytes_ = kept + added;
    if (added > 0) return Next::kRefilled;
    // The end of the file: the record counts only if it ends the file exactly.
    return kept == length + 4 ? Next::kLastRecord : Next::kCutShort;
}

RecordReader::Resync RecordReader::resynchronise(bool (*keepGoing)(const void*),
                                                 const void* argument) {
    for (;;) {
        if (!keepGoing(argument)) return Resync::kStopped;
        const uint32_t found = FindMagic(window_, position_, windowBytes_);
        if (found != MAGIC_NOT_FOUND) {
            position_ = found + 4;
            return Resync::kFound;
        }
        windowStart_ = windowStart_ + windowBytes_;
        windowBytes_ = read(0, READ_WINDOW_SIZE);
        if (windowBytes_ == 0) return Resync::kEnd;
        position_ = 0;
    }
}

}  // namespace kapl
