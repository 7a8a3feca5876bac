/*
 * Walks the records from the end of the file header, going from frame word to frame word by length
 * and remembering the latest key frame. The window slides along the file as it goes. The scan ends
 * at the target count, at the end of the data or on a stop request.
 */
#include "playback/find_key_frame.h"

#include <cstring>

#include "format/records.h"
#include "platform/platform.h"
#include "playback/playback.h"

namespace kapl {

int FindKeyFrame(PlayerSlot& slot, uint8_t* window) {
    platform::FileService& files = *platform::Services().files;
    const platform::FileHandle file = slot.file.get();
    const uint32_t target = static_cast<uint32_t>(slot.seekTarget.get());

    files.seek(file, FILE_HEADER_BYTES);
    uint32_t valid = files.read(file, window, READ_WINDOW_SIZE);
    uint64_t filePosition = FILE_HEADER_BYTES + uint64_t{valid};  // after the last read
    uint32_t pos = 4;                                             // the first record's frame word

    uint64_t candidateOffset = FILE_HEADER_BYTES;
    int32_t candidateNumber = 0;
    int found = 0;
    uint32_t count = 0;  // video records examined

    if (!slot.running.get()) return 0;
    if (valid >= 8) {
        for (;;) {
            const FrameWord word{LoadWord(window + pos)};
            if (word.type() == FRAME_TYPE_KEY) {
                // The window's first byte lies at filePosition - valid, and a record starts 4
                // bytes before its frame word. After a refill pos is 0, so that start lies just
                // before the window.
                candidateOffset = filePosition - valid + pos - 4;
                candidateNumber = static_cast<int32_t>(count);
                found = 1;
            }
            // With target 3 and video records key, other, key, the third ends the scan with
            // candidate number 2.
            if (word.type() != FRAME_TYPE_AUDIO && ++count >= target) break;

            // Step to the next record's frame word, refilling when it lies
            // beyond the window. A record is examined once, also when a
            // refill moves it to the front.
            bool endOfFile = false;
            // The next frame word lies length + 8 bytes on and takes 4 more: from pos 100 with
            // length 500 it fills bytes 608 to 611, so valid must be at least 612.
            while (pos + word.length() + 12 > valid) {
                const uint32_t kept = valid - pos;
                std::memmove(window, window + pos, kept);
                const uint32_t added = files.read(file, window + kept, READ_WINDOW_SIZE - kept);
                if (added == 0) {
                    endOfFile = true;
                    break;
                }
                filePosition += added;
                valid = kept + added;
                pos = 0;
            }
            if (endOfFile) break;
            pos += word.length() + 8;
            if (!slot.running.get()) return found;
        }
    }
    slot.keyFrameOffset.set(static_cast<uint32_t>(candidateOffset));
    slot.keyFrameOffsetHigh.set(static_cast<uint32_t>(candidateOffset >> 32));
    slot.keyFrameNumber.set(candidateNumber);
    return found;
}

}  // namespace kapl
