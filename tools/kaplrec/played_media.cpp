/*
 * Routes each record that playback does not skip: audio to the audio sink, video through the
 * decoder to the frame sink.
 */
#include "tools/kaplrec/played_media.h"

namespace kaplrec {

void PlayedMedia::record(const WalkRecord& record) {
    if (record.skipped) return;
    audio_.copy(record.payload, record.length);
    if (!record.isVideo()) {
        if (onAudio_) onAudio_(record, audio_.block());
        return;
    }
    // Without a frame sink nothing is decoded, so failedDecodes() stays 0.
    if (!onFrame_ || (keyFramesOnly_ && !record.isKey())) return;
    if (decoder_.decode(record.type, record.payload, record.length)) {
        onFrame_(record, decoder_.picture());
    } else {
        ++failedDecodes_;
    }
}

}  // namespace kaplrec
