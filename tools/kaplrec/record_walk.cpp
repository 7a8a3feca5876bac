/*
 * Drives the library's record walk over an open file and turns each event it returns into a call
 * on the visitor, in file order. The loop ends when the walk has nothing more or when the visitor
 * declines to go on, and the return value tells the two apart.
 */
#include "tools/kaplrec/record_walk.h"

#include <memory>

namespace kaplrec {

namespace {

// The walk hands its context back as a pointer to const. The visitor given to WalkRecords is not
// const, so casting that away is valid.
bool AskVisitor(const void* visitor) {
    return const_cast<WalkVisitor*>(static_cast<const WalkVisitor*>(visitor))->keepGoing();
}

}  // namespace

bool WalkRecords(const RecordingFile& file, uint32_t inputCapacity, WalkVisitor& visitor,
                 const WalkStart& start) {
    const auto window = std::make_unique<uint8_t[]>(kapl::READ_WINDOW_SIZE);
    kapl::FileRecordSource source(file.files(), file.handle());
    kapl::RecordWalk walk(source, window.get(), inputCapacity);
    walk.setKeepGoing(&AskVisitor, &visitor);
    if (start.offset == kapl::FIRST_RECORD_OFFSET) {
        walk.begin(start.videoNumber, start.audioNumber);
    } else {
        walk.restart(start.offset, start.videoNumber, start.audioNumber);
    }
    walk.setWaitingForKeyFrame(start.waitForKeyFrame);

    for (;;) {
        if (!visitor.keepGoing()) return false;
        kapl::WalkEvent event = walk.next();
        switch (event.kind) {
            case kapl::WalkEvent::Kind::kRefilled:
                visitor.progress(event.offset);
                break;
            case kapl::WalkEvent::Kind::kRecord:
                visitor.record(event.record);
                break;
            case kapl::WalkEvent::Kind::kGap: {
                WalkGap& gap = event.gap;
                // A gap that runs to the end runs to the end of the file as
                // its size says.
                if (event.last)
                    gap.length = file.size() > gap.offset ? file.size() - gap.offset : 0;
                // A last gap was fitted to the file size above: offset 1000 in 1500 bytes gives
                // 500, and an offset at or past the size gives 0 where the unsigned subtraction
                // would wrap.
                if (gap.length > 0 || gap.kind == WalkGap::Kind::kCutShort) visitor.gap(gap);
                if (!event.last) visitor.progress(gap.offset + gap.length);
                break;
            }
            case kapl::WalkEvent::Kind::kStopped:
                return false;
            case kapl::WalkEvent::Kind::kEnd:
                return true;
        }
        // A record or gap can itself be the last event, so the walk may end here without a kEnd.
        if (event.last) {
            visitor.progress(file.size());
            return true;
        }
    }
}

}  // namespace kaplrec
