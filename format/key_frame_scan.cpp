#include "format/key_frame_scan.h"

#include <cstring>

#include "format/record_reader.h"
#include "format/records.h"

namespace kapl {

KeyFrameScan ScanForKeyFrame(platform::FileService& files, platform::FileHandle file,
                             uint8_t* window, uint32_t target, bool (*keepGoing)(const void*),
                             const void* argument) {
    FileRecordSource source(files, file);
    return ScanForKeyFrame(source, window, target, keepGoing, argument);
}

KeyFrameScan ScanForKeyFrame(RecordSource& source, uint8_t* window, uint32_t target,
                             bool (*keepGoing)(const void*), const void* argument) {
    source.seek(FIRST_RECORD_OFFSET);
    uint32_t valid = source.read(window, READ_WINDOW_SIZE);
    uint64_t filePosition = FIRST_RECORD_OFFSET + uint64_t{valid};  // after the last read
    uint32_t pos = FIRST_FRAME_WORD_POSITION;

    KeyFrameScan scan;
    scan.offset = FIRST_RECORD_OFFSET;
    uint32_t count = 0;  // video records examined

    if (!keepGoing(argument)) {
        scan.stopped = true;
        return scan;
    }
    if (valid < RECORD_HEADER_BYTES) return scan;
    for (;;) {
        const FrameWord word{LoadWord(window + pos)};
        if (word.type() == FRAME_TYPE_KEY) {
            scan.offset = filePosition - valid + pos - 4;
            scan.number = static_cast<int32_t>(count);
            scan.found = true;
        }
        if (word.type() != FRAME_TYPE_AUDIO && ++count >= target) return scan;

        // Step to the next record's frame word, refilling when it lies beyond
        // the window. A record is examined once, also when a refill moves it
        // to the front.
        while (pos + word.length() + 12 > valid) {
            const uint32_t kept = valid - pos;
            std::memmove(window, window + pos, kept);
            const uint32_t added = source.read(window + kept, READ_WINDOW_SIZE - kept);
            if (added == 0) return scan;
            filePosition += added;
            valid = kept + added;
            pos = 0;
        }
        pos += word.length() + RECORD_HEADER_BYTES;
        if (!keepGoing(argument)) {
            // Stopped mid-scan: what was found is reported, nothing stored.
            scan.stopped = true;
            return scan;
        }
    }
}

}  // namespace kapl
