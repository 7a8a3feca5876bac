// Walking the records of a recording exactly as the playback thread does:
// the format library's record walk (format/record_walk.h), told to a visitor.
//
// The walk decodes nothing; it tells a visitor, in file order, about every
// record playback reaches (played or passed over by the key-frame wait) and
// every stretch of bytes it does not read as records.
#pragma once

#include <cstdint>

#include "format/record_walk.h"
#include "tools/kaplrec/recording_file.h"

namespace kaplrec {

using kapl::WalkGap;
using kapl::WalkRecord;

class WalkVisitor {
  public:
    virtual ~WalkVisitor() = default;
    // The record's payload is valid only during the call.
    virtual void record(const WalkRecord& record) = 0;
    // Gaps of no bytes are not told.
    virtual void gap(const WalkGap& gap) = 0;
    // Asked before each record and each window the scan reads; false ends the
    // walk early.
    virtual bool keepGoing() { return true; }
    // Bytes of the file the walk has come past, for progress reports.
    virtual void progress(uint64_t /*offset*/) {}
};

// Where a walk starts. By default, like playback from the start: at the first
// record, waiting for a key frame, counting from 0. Any other offset is read
// as a seek reads it (RecordWalk::restart).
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
