/*
 * Turns the record reader's answers into events that a caller pulls one at a time. begin() and
 * restart() load the window and reset the shared flags. next() tests those flags in a fixed order
 * (ended, scan still open, record to step over) before it asks the reader for more. Damage goes to
 * scan(), which may stop unfinished and be taken up again by a later next().
 */
#include "format/record_walk.h"

namespace kapl {

namespace {

// Held in keepGoing_ from construction on, so a scan has a function to ask even when
// setKeepGoing() is not called.
bool AlwaysGoOn(const void*) {
    return true;
}

}  // namespace

RecordWalk::RecordWalk(RecordSource& source, uint8_t* window, uint32_t inputCapacity)
    : reader_(source, window), keepGoing_(&AlwaysGoOn) {
    rule_.inputCapacity = inputCapacity;
}

void RecordWalk::begin(uint64_t videoNumber, uint64_t audioNumber) {
    reader_.load(FIRST_RECORD_OFFSET, FIRST_FRAME_WORD_POSITION);
    start(videoNumber, audioNumber);
}

void RecordWalk::restart(uint64_t recordOffset, uint64_t videoNumber, uint64_t audioNumber) {
    reader_.load(recordOffset + 4, 0);
    start(videoNumber, audioNumber);
}

void RecordWalk::start(uint64_t videoNumber, uint64_t audioNumber) {
    waiting_ = 1;
    ended_ = 0;
    scanning_ = 0;
    // A step left from the earlier position would skip bytes of the newly loaded window.
    stepOver_ = 0;
    videoNumber_ = videoNumber;
    audioNumber_ = audioNumber;
}

WalkEvent RecordWalk::next() {
    WalkEvent event;
    if (ended_) return event;
    if (scanning_) return scan();
    // The step is put off until this call so that the payload handed out stays in place meanwhile;
    // clearing it first keeps it from being taken twice.
    if (const uint32_t length = stepOver_) {
        stepOver_ = 0;
        reader_.skip(length);
    }

    const RecordReader::Next next = reader_.next(&rule_);
    switch (next) {
        case RecordReader::Next::kRefilled:
            event.kind = WalkEvent::Kind::kRefilled;
            event.offset = reader_.frameWordOffset();
            return event;
        case RecordReader::Next::kRecord:
        case RecordReader::Next::kLastRecord: {
            event.kind = WalkEvent::Kind::kRecord;
            WalkRecord& record = event.record;
            record.offset = reader_.recordOffset();
            record.frameWord = LoadWord(reader_.payload() - 4);
            record.type = rule_.frameType;
            record.length = rule_.inputLength;
            record.payload = reader_.payload();
            // Must come before `skipped` is set, or the key frame that ends the wait would itself
            // be passed over.
            if (record.isKey()) waiting_ = 0;
            record.skipped = waiting_ != 0;
            if (record.isVideo()) {
                record.number = videoNumber_;
                videoNumber_ = videoNumber_ + 1;
            } else {
                record.number = audioNumber_;
                audioNumber_ = audioNumber_ + 1;
            }
            if (next == RecordReader::Next::kLastRecord) {
                event.last = true;
                ended_ = 1;
            } else {
                stepOver_ = record.length;
            }
            return event;
        }
        case RecordReader::Next::kDamaged:
            // Saved before the scan moves the reader: a frame word refused at 1004 gives a gap
            // from 1000.
            gapOffset_ = reader_.frameWordOffset() - 4;
            scanning_ = 1;
            return scan();
        case RecordReader::Next::kCutShort:
            break;
    }
    event.kind = WalkEvent::Kind::kGap;
    event.last = true;
    event.gap.kind = WalkGap::Kind::kCutShort;
    event.gap.offset = reader_.recordOffset();
    event.gap.length = reader_.endOffset() - event.gap.offset;
    event.gap.type = rule_.frameType;
    event.gap.recordLength = rule_.inputLength;
    ended_ = 1;
    return event;
}

WalkEvent RecordWalk::scan() {
    WalkEvent event;
    const RecordReader::Resync found = reader_.resynchronise(keepGoing_, keepGoingArgument_);
    // scanning_ and gapOffset_ stay as they are, so the next call resumes the same gap.
    if (found == RecordReader::Resync::kStopped) {
        event.kind = WalkEvent::Kind::kStopped;
        return event;
    }
    scanning_ = 0;
    event.kind = WalkEvent::Kind::kGap;
    event.gap.kind = WalkGap::Kind::kDamaged;
    event.gap.offset = gapOffset_;
    const uint64_t end =
        found == RecordReader::Resync::kFound ? reader_.recordOffset() : reader_.endOffset();
    // The offsets are unsigned, so an end before the start must not be subtracted: 1000 to 1500
    // gives 500, 1000 to 996 gives 0.
    event.gap.length = end > event.gap.offset ? end - event.gap.offset : 0;
    if (found == RecordReader::Resync::kEnd) {
        event.last = true;
        ended_ = 1;
    } else {
        waiting_ = 1;
    }
    return event;
}

}  // namespace kapl
