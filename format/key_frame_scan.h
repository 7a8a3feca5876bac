// Finding the key frame that a seek goes to.
#pragma once

#include <cstdint>

#include "format/record_source.h"
#include "platform/file.h"

namespace kapl {

struct KeyFrameScan {
    bool stopped = false;  // `keepGoing` said no; nothing else holds
    bool found = false;    // a key frame was found
    uint64_t offset = 0;   // file offset of its magic; the first record's when none was found
    int32_t number = 0;    // its frame number (video records before it)
};

// Finds the last key frame among the first `target` video records of the
// recording (among the first one when `target` is 0; compared as unsigned),
// reading the records from the start through `window` (READ_WINDOW_SIZE bytes
// of scratch). Audio records are not counted; records are stepped over by
// their length without further tests. The scan ends at the end of the file or
// at a record too large to step over in the window, with what it has found.
// `keepGoing(argument)` is asked after the first read and after each record.
// The file position is left wherever the last read ended.
KeyFrameScan ScanForKeyFrame(RecordSource& source, uint8_t* window, uint32_t target,
                             bool (*keepGoing)(const void* argument), const void* argument);

// The same over a file of the platform's file service.
KeyFrameScan ScanForKeyFrame(platform::FileService& files, platform::FileHandle file,
                             uint8_t* window, uint32_t target,
                             bool (*keepGoing)(const void* argument), const void* argument);

}  // namespace kapl
