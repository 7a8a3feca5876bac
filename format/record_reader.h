// Reading the records of a recording through a read window, the way playback
// reads them: record after record by their lengths, a refill of the window
// whenever a record and the next frame word do not fit, and a scan for the
// next whole magic after damage.
//
// The reader knows nothing of players: playback adds the key-frame wait,
// pacing and decoding on top of it, and the recording tool reports what the
// reader finds. So both see the same records.
#pragma once

#include <cstdint>

#include "format/record_source.h"
#include "format/records.h"
#include "kadclib.h"

namespace kapl {

// Size of the read window; each read asks for at most this many bytes.
inline constexpr uint32_t READ_WINDOW_SIZE = 1048576;

// File offset of the first record's magic, and the window position of its
// frame word when the window is read from the start of the records.
inline constexpr uint64_t FIRST_RECORD_OFFSET = FILE_HEADER_BYTES;
inline constexpr uint32_t FIRST_FRAME_WORD_POSITION = 4;

class RecordReader {
  public:
    // `window` holds READ_WINDOW_SIZE bytes and belongs to the caller; so
    // does the source. Nothing is read until load().
    RecordReader(RecordSource& source, uint8_t* window) : source_(source), window_(window) {}

    // Reads a whole window from `offset` on and puts the position at
    // `frameWordPosition` (FIRST_FRAME_WORD_POSITION for the start of the
    // records at FIRST_RECORD_OFFSET; 0 for a frame word at `offset`).
    void load(uint64_t offset, uint32_t frameWordPosition);

    enum class Next {
        kRecord,      // the record at the position is whole in the window
        kLastRecord,  // the same, and it ends the file exactly
        kRefilled,    // the window was refilled; ask again for the same record
        kDamaged,     // no acceptable frame word here: resynchronise()
        kCutShort,    // the file ends inside this record, or 1..7 bytes follow it
    };

    // Checks the frame word at the position against `context` (it stores the
    // type and length there, as ParseFrameWord does) and makes sure the
    // record's payload and the next frame word lie in the window, refilling
    // it from the file when they do not: the bytes from the position on move
    // to the front and the rest of the window is read behind them.
    Next next(DecoderContext* context);

    enum class Resync {
        kFound,    // the position is at the frame word after the next whole magic
        kEnd,      // the file holds no further whole magic
        kStopped,  // `keepGoing` said no before a window was scanned
    };

    // After kDamaged: scans the window byte by byte from the position for the
    // next whole magic, reading further windows as needed. Nothing of a window
    // without a match survives the reading of the next one, so a magic split
    // across its end is not found. `keepGoing(argument)` is asked before each
    // window is scanned.
    Resync resynchronise(bool (*keepGoing)(const void* argument), const void* argument);

    // The window, READ_WINDOW_SIZE bytes; others may use it as scratch, after
    // which the reader is load()ed again.
    uint8_t* window() const { return window_; }

    // The record at the position, after kRecord or kLastRecord.
    const uint8_t* payload() const { return window_ + position_ + 4; }
    // File offset of the magic of the record at the position.
    uint64_t recordOffset() const { return windowStart_ + position_ - 4; }
    // File offset of the frame word at the position.
    uint64_t frameWordOffset() const { return windowStart_ + position_; }
    // File offset just past the bytes the window holds: the end of the file
    // once a read has come back with nothing.
    uint64_t endOffset() const { return windowStart_ + windowBytes_; }

    // Steps past a record of `length` payload bytes to the next frame word.
    void skip(uint32_t length) { position_ = position_ + length + RECORD_HEADER_BYTES; }

  private:
    uint32_t read(uint32_t at, uint32_t bytes);

    RecordSource& source_;
    uint8_t* const window_;
    // Volatile: playback survives faults inside the calls around the reader
    // and carries on from the state the reader last stored.
    volatile uint64_t windowStart_ = 0;  // file offset of window_[0]
    volatile uint32_t windowBytes_ = 0;  // valid bytes from window_[0]
    volatile uint32_t position_ = 0;     // window position of the current frame word
};

}  // namespace kapl
