// The walk over a recording's records: which records a player reaches, which
// of them it shows, how it counts them, and which bytes it passes over.
//
// The rule, for playback, the recording tool and any other reader alike:
// - the records are read through the read window of the record reader
//   (format/record_reader.h): record after record by their lengths, the
//   window refilled whenever a record and the next frame word do not fit;
// - a frame word the decoder refuses (a type above 4, a length of 0 or above
//   the decoder's input capacity or MAX_RECORD_PAYLOAD) is damage: the walk
//   scans for the next whole magic and goes on from there;
// - the walk starts waiting for a key frame, and waits again after every
//   damaged stretch: records before the key frame are reached but passed
//   over (a video record still counts in the frame numbers);
// - the file ending inside a record, or 1..7 bytes after the last one, cuts
//   the recording short there; a record that ends the file exactly is the
//   last one.
//
// The walk is a cursor: each next() gives the next event, so a caller goes at
// its own pace, record by record, and can restart it at a record (a seek).
// It reads the file and checks frame words; it decodes nothing.
#pragma once

#include <cstdint>

#include "format/record_reader.h"
#include "format/record_source.h"
#include "format/records.h"
#include "kaplsdk.h"

namespace kapl {

// A record the walk reaches.
struct WalkRecord {
    uint64_t offset = 0;  // file offset of its magic
    uint32_t frameWord = 0;
    uint32_t type = 0;    // 0..4
    uint32_t length = 0;  // payload bytes, 1..input capacity
    // Payload bytes, in the walk's window: valid until the walk is called
    // again (next(), begin(), restart()) or its window is used as scratch.
    const uint8_t* payload = nullptr;
    // True when the walk passes over it while waiting for a key frame: a
    // video record is then counted in the frame numbers but not shown, an
    // audio block is not played.
    bool skipped = false;
    // For a video record: its frame number (the video records reached before
    // it, from the number the walk started with). For an audio record: the
    // audio blocks reached before it.
    uint64_t number = 0;

    bool isVideo() const { return type != FRAME_TYPE_AUDIO; }
    bool isKey() const { return type == FRAME_TYPE_KEY; }
};

// Bytes the walk does not read as records.
struct WalkGap {
    enum class Kind {
        kDamaged,   // a frame word the decoder refuses; the scan went on to the next magic
        kCutShort,  // the file ends inside a record, or 1..7 bytes follow the last one
    };
    Kind kind = Kind::kDamaged;
    uint64_t offset = 0;  // where the refused record or the cut-short tail starts
    // Bytes up to the next magic or to the end of the bytes read. 0 only for
    // a damaged gap at the very end: a recording without records, or a
    // restart at or past its end.
    uint64_t length = 0;
    // kCutShort: what the frame word of the record at `offset` says. When
    // 8 + recordLength < length, the record is whole and 1..7 stray bytes
    // follow it.
    uint32_t type = 0;
    uint32_t recordLength = 0;
};

struct WalkEvent {
    enum class Kind {
        kRecord,    // `record` is the next record the walk reaches
        kGap,       // `gap` is the next stretch the walk passes over
        kRefilled,  // the window was refilled, from `offset` on; nothing else: call again
        kEnd,       // nothing follows; every further call gives kEnd again
        kStopped,   // keepGoing said no while scanning for a magic; a further call scans on
    };
    Kind kind = Kind::kEnd;
    // kRecord, kGap: nothing follows it (the next call gives kEnd): the
    // record ends the file exactly, the gap runs to the end of the file.
    bool last = false;
    // kRefilled: file offset of the window's first byte, which is the frame
    // word of the record in hand. How far the walk has come, for progress.
    uint64_t offset = 0;
    WalkRecord record;  // kRecord
    WalkGap gap;        // kGap
};

class RecordWalk {
  public:
    // `window` holds READ_WINDOW_SIZE bytes; it, the source and the caller's
    // thread own the walk's reading. `inputCapacity` is the decoder's input
    // capacity, which the frame-word rule tests lengths against (together
    // with MAX_RECORD_PAYLOAD). Nothing is read until begin() or restart().
    RecordWalk(RecordSource& source, uint8_t* window, uint32_t inputCapacity);

    // From the first record on, as playback starts: the window read from the
    // first record's magic at FIRST_RECORD_OFFSET, waiting for a key frame,
    // the first video record numbered `videoNumber` and the first audio
    // block `audioNumber`.
    void begin(uint64_t videoNumber = 0, uint64_t audioNumber = 0);

    // From the record whose magic is at `recordOffset` on, as a seek goes
    // there: the window read from its frame word on (which decides, like
    // every window boundary, where a magic split across the end of a window
    // is missed), waiting for a key frame, numbered as begin() numbers.
    void restart(uint64_t recordOffset, uint64_t videoNumber = 0, uint64_t audioNumber = 0);

    // The next event. The record that the previous event gave is stepped
    // over first.
    WalkEvent next();

    // Asked before each window the scan for the next magic reads; false ends
    // next() with kStopped. By default the scan always goes on.
    void setKeepGoing(bool (*keepGoing)(const void* argument), const void* argument) {
        keepGoing_ = keepGoing;
        keepGoingArgument_ = argument;
    }

    // The key-frame wait: while it is on, records other than key frames are
    // reached as skipped; a key frame ends it; damage starts it again. A
    // caller may start it itself (a key-frame-only mode, a recovery) or end
    // it (a seek that lands on a key frame).
    bool waitingForKeyFrame() const { return waiting_ != 0; }
    void setWaitingForKeyFrame(bool waiting) { waiting_ = waiting ? 1 : 0; }

    // The window, READ_WINDOW_SIZE bytes: others may use it as scratch (the
    // key-frame scan of a seek), after which the walk is restarted.
    uint8_t* window() const { return reader_.window(); }

  private:
    void start(uint64_t videoNumber, uint64_t audioNumber);
    WalkEvent scan();

    RecordReader reader_;
    // The frame-word rule needs only the capacity; the type and length it
    // stores land here, not in a context that is decoding.
    DecoderContext rule_{};
    bool (*keepGoing_)(const void*);
    const void* keepGoingArgument_ = nullptr;
    // Volatile, as the reader's state: playback survives faults inside the
    // calls around the walk and carries on from the state last stored.
    volatile int waiting_ = 1;
    volatile int ended_ = 0;
    volatile int scanning_ = 0;        // a scan for the next magic was stopped
    volatile uint64_t gapOffset_ = 0;  // with scanning_: where the damage starts
    volatile uint32_t stepOver_ = 0;   // payload bytes of the record in hand; 0: none
    volatile uint64_t videoNumber_ = 0;
    volatile uint64_t audioNumber_ = 0;
};

}  // namespace kapl
