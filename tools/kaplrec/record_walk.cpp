#include "tools/kaplrec/record_walk.h"

#include <memory>

#include "format/record_reader.h"
#include "format/records.h"
#include "kaplsdk.h"

namespace kaplrec {

bool WalkRecord::isVideo() const {
    return type != FRAME_TYPE_AUDIO;
}

bool WalkRecord::isKey() const {
    return type == FRAME_TYPE_KEY;
}

namespace {

bool AskVisitor(const void* visitor) {
    return const_cast<WalkVisitor*>(static_cast<const WalkVisitor*>(visitor))->keepGoing();
}

}  // namespace

bool WalkRecords(const RecordingFile& file, uint32_t inputCapacity, WalkVisitor& visitor,
                 const WalkStart& start) {
    const auto window = std::make_unique<uint8_t[]>(kapl::READ_WINDOW_SIZE);
    kapl::RecordReader reader(file.files(), file.handle(), window.get());
    // The frame-word rule needs only the capacity; the type and length it
    // stores land here, not in a context that is decoding.
    DecoderContext rule{};
    rule.inputCapacity = inputCapacity;

    // From the start of the records the window is laid out as playback lays it
    // (windows decide where a magic split across their end is missed); any
    // other start is laid out as a seek lays it, from the frame word on.
    if (start.offset == kapl::FIRST_RECORD_OFFSET) {
        reader.load(kapl::FIRST_RECORD_OFFSET, kapl::FIRST_FRAME_WORD_POSITION);
    } else {
        reader.load(start.offset + 4, 0);
    }
    bool waiting = start.waitForKeyFrame;
    uint64_t videoNumber = start.videoNumber;
    uint64_t audioNumber = start.audioNumber;
    for (;;) {
        if (!visitor.keepGoing()) return false;
        const kapl::RecordReader::Next next = reader.next(&rule);
        switch (next) {
            case kapl::RecordReader::Next::kRefilled:
                visitor.progress(reader.frameWordOffset());
                continue;
            case kapl::RecordReader::Next::kRecord:
            case kapl::RecordReader::Next::kLastRecord: {
                WalkRecord record;
                record.offset = reader.recordOffset();
                record.frameWord = kapl::LoadWord(reader.payload() - 4);
                record.type = rule.frameType;
                record.length = rule.inputLength;
                record.payload = reader.payload();
                if (record.isKey()) waiting = false;
                record.skipped = waiting;
                record.number = record.isVideo() ? videoNumber++ : audioNumber++;
                visitor.record(record);
                // A record that ends the file exactly is the last one played.
                if (next == kapl::RecordReader::Next::kLastRecord) {
                    visitor.progress(file.size());
                    return true;
                }
                reader.skip(record.length);
                break;
            }
            case kapl::RecordReader::Next::kDamaged: {
                WalkGap gap;
                gap.offset = reader.frameWordOffset() - 4;
                const auto found = reader.resynchronise(&AskVisitor, &visitor);
                if (found == kapl::RecordReader::Resync::kStopped) return false;
                const uint64_t end = found == kapl::RecordReader::Resync::kFound
                                         ? reader.recordOffset()
                                         : file.size();
                gap.length = end > gap.offset ? end - gap.offset : 0;
                if (gap.length > 0) visitor.gap(gap);
                visitor.progress(end);
                if (found == kapl::RecordReader::Resync::kEnd) return true;
                waiting = true;
                break;
            }
            case kapl::RecordReader::Next::kCutShort: {
                WalkGap gap;
                gap.kind = WalkGap::Kind::kCutShort;
                gap.offset = reader.recordOffset();
                gap.length = file.size() - gap.offset;
                gap.type = rule.frameType;
                gap.recordLength = rule.inputLength;
                visitor.gap(gap);
                visitor.progress(file.size());
                return true;
            }
        }
    }
}

}  // namespace kaplrec
