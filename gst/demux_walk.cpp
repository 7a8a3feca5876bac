/*
 * Walks a recording for a playback loop, one step per call. A start method loads the window and
 * resets the state; next() then steps over the record given last and asks the reader until there
 * is something to report. Refills are handled inside, while damage is scanned over within the same
 * call and reported as one step.
 */
#include "gst/demux_walk.h"

#include "kaplsdk.h"

namespace kapl::gst {

void DemuxWalk::startAtBeginning() {
    reader_.load(FIRST_RECORD_OFFSET, FIRST_FRAME_WORD_POSITION);
    waiting_ = true;
    ended_ = false;
    skipPending_ = false;
    videoNumber_ = 0;
    audioNumber_ = 0;
}

void DemuxWalk::startAt(uint64_t offset, bool waitForKeyFrame, uint64_t videoNumber,
                        uint64_t audioNumber) {
    // Loads from the frame word, 4 bytes past the magic: a record at 1000 is read from 1004.
    reader_.load(offset + 4, 0);
    waiting_ = waitForKeyFrame;
    ended_ = false;
    skipPending_ = false;
    videoNumber_ = videoNumber;
    audioNumber_ = audioNumber;
}

DemuxWalk::Step DemuxWalk::next(bool (*keepGoing)(const void*), const void* argument) {
    Step step;
    if (ended_) return step;
    // Done only now because the payload of the previous step had to stay valid until this call.
    if (skipPending_) {
        reader_.skip(pendingSkip_);
        skipPending_ = false;
    }
    for (;;) {
        const RecordReader::Next next = reader_.next(&rule_);
        switch (next) {
            case RecordReader::Next::kRefilled:
                // Goes round the for loop again: a refill alone is no step.
                continue;
            case RecordReader::Next::kRecord:
            case RecordReader::Next::kLastRecord:
                step.kind = Step::Kind::kRecord;
                step.offset = reader_.recordOffset();
                step.type = rule_.frameType;
                step.length = rule_.inputLength;
                step.payload = reader_.payload();
                if (step.type == FRAME_TYPE_KEY) waiting_ = false;
                step.skipped = waiting_;
                // Skipped records take a number too, so numbering does not depend on the key-frame
                // wait.
                step.number = step.type != FRAME_TYPE_AUDIO ? videoNumber_++ : audioNumber_++;
                // A record that ends the file exactly is the last one played.
                if (next == RecordReader::Next::kLastRecord) {
                    ended_ = true;
                } else {
                    pendingSkip_ = step.length;
                    skipPending_ = true;
                }
                return step;
            case RecordReader::Next::kDamaged: {
                step.kind = Step::Kind::kDamaged;
                // Taken before the scan, which moves the reader away from the refused record.
                step.offset = reader_.frameWordOffset() - 4;
                const RecordReader::Resync found = reader_.resynchronise(keepGoing, argument);
                if (found != RecordReader::Resync::kFound) {
                    ended_ = true;
                    // Damage that runs to the end is still reported as kDamaged, and the following
                    // call gives kEnd; a stopped scan gives kEnd at once.
                    if (found == RecordReader::Resync::kStopped) step.kind = Step::Kind::kEnd;
                }
                waiting_ = true;
                return step;
            }
            case RecordReader::Next::kCutShort:
                ended_ = true;
                return step;
        }
    }
}

}  // namespace kapl::gst
