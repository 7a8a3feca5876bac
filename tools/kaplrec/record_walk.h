// Walking the records of a recording exactly as the playback thread does:
// the library's record reader, the scan for the next magic after damage, and
// the wait for a key frame at the start and after every damaged stretch.
//
// The walk decodes nothing; it tells a visitor, in file order, about every
// record playback reaches (played or passed over by the key-frame wait) and
// every stretch of bytes it does not read as records.
#pragma once

#include <cstdint>

#include "tools/kaplrec/recording_file.h"

namespace kaplrec {

// A record that playback reaches.
struct WalkRecord {
    uint64_t offset = 0;  // file offset of its magic
    uint32_t frameWord = 0;
    uint32_t type = 0;    // 0..4
    uint32_t length = 0;  // payload bytes, 1..input capacity
    // Payload bytes; valid only during the visitor's call.
    const uint8_t* payload = nullptr;
    // True when playback passes over it while it waits for a key frame: a
    // video record is then counted in the frame numbers but not decoded, an
    // audio block is not played.
    bool skipped = false;
    // For a video record: its frame number (the video records reached before
    // it). For an audio record: the audio blocks reached before it.
    uint64_t number = 0;

    bool isVideo() const;
    bool isKey() const;
};

// Bytes playback does not read as records.
struct WalkGap {
    enum class Kind {
        kDamaged,   // a frame word the decoder refuses; the scan went on to the next magic
        kCutShort,  // the file ends inside a record, or 1..7 bytes follow the last one
    };
    Kind kind = Kind::kDamaged;
    uint64_t offset = 0;  // where the refused record or the cut-short tail starts
    uint64_t length = 0;  // bytes up to the next magic or to the end of the file
    // kCutShort: what the frame word of the record at `offset` says. When
    // 8 + recordLength < length, the record is whole and 1..7 stray bytes
    // follow it.
    uint32_t type = 0;
    uint32_t recordLength = 0;
};

class WalkVisitor {
  public:
    virtual ~WalkVisitor() = default;
    virtual void record(const WalkRecord& record) = 0;
    virtual void gap(const WalkGap& gap) = 0;
    // Asked before each record and each window the scan reads; false ends the
    // walk early.
    virtual bool keepGoing() { return true; }
    // Bytes of the file the walk has come past, for progress reports.
    virtual void progress(uint64_t /*offset*/) {}
};

// Where a walk starts. By default, like playback from the start: at the first
// record, waiting for a key frame, counting from 0.
struct WalkStart {
    uint64_t offset = 64;  // file offset of a record's magic
    bool waitForKeyFrame = true;
    uint64_t videoNumber = 0;
    uint64_t audioNumber = 0;
};

// Walks `file` with the frame-word rule of a decoder whose input buffer holds
// `inputCapacity` bytes. Returns false when the visitor stopped it.
bool WalkRecords(const RecordingFile& file, uint32_t inputCapacity, WalkVisitor& visitor,
                 const WalkStart& start = {});

}  // namespace kaplrec
