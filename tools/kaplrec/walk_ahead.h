// The same walk with the reading on a thread of its own: records are read
// and checked ahead while the visitor (decoding, on the calling thread) works
// on the ones before, so a file is verified at the speed of its decoding.
#pragma once

#include "tools/kaplrec/record_walk.h"

namespace kaplrec {

// Like WalkRecords, and the visitor sees the same calls in the same order,
// all on the calling thread. The payloads of skipped records are not carried
// over: their `payload` is null.
bool WalkRecordsAhead(const RecordingFile& file, uint32_t inputCapacity, WalkVisitor& visitor,
                      const WalkStart& start = {});

}  // namespace kaplrec
