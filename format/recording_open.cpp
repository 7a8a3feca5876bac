// Opening a recording for a player, and its header data.
#include "api/player_slot.h"
#include "decoder/decoder_library.h"
#include "format/records.h"
#include "platform/platform.h"
#include "playback/playback.h"
#include "playback/stream.h"
#include "video/display_output.h"

using namespace kapl;

extern "C" {

int KAPL_CALL KAPL_OpenFile(int index, const char* path) {
    if (!IsPlayerIndex(index)) return 0;
    PlayerSlot& slot = g_players[index];
    const platform::Platform& services = platform::Services();

    if (slot.file.get() != platform::kNoFile) {
        if (!EndPlaybackThread(slot, kStopPollMs)) {
            // Called from this player's own frame callback: the thread has
            // been asked to stop, but its file stays until it has ended.
            return 0;
        }
        services.files->close(slot.file.get());
        slot.file.set(platform::kNoFile);
    }
    if (slot.streamMode.get() && slot.decoderActive.get()) {
        CloseSlotDecoder(index);
        slot.streamMode.set(0);
    }
    if (path == nullptr) return 0;

    const platform::FileHandle file = services.files->open(path);
    if (file == platform::kNoFile) return 0;
    uint8_t header[FILE_HEADER_BYTES];
    if (services.files->read(file, header, sizeof header) != sizeof header ||
        LoadWord(header + FileHeader::kMagic) != RECORD_MAGIC) {
        services.files->close(file);
        return 0;
    }

    const int32_t width = LoadSignedWord(header + FileHeader::kWidth);
    const int32_t height = LoadSignedWord(header + FileHeader::kHeight);
    if (width != slot.width.get() || height != slot.height.get()) ReleaseSurface(slot);

    slot.frameRateFlag.set(LoadSignedWord(header + FileHeader::kFrameRateFlag));
    slot.totalFrames.set(LoadSignedWord(header + FileHeader::kTotalFrames));
    slot.headerExtra.set(LoadSignedWord(header + FileHeader::kHeaderExtra));
    slot.file.set(file);
    slot.streamMode.set(0);
    slot.width.set(width);
    slot.height.set(height);
    // The key-frame position of the new recording is its first record, with
    // number 0, until playback passes a key frame or a seek finds one.
    slot.keyFrameOffset.set(FILE_HEADER_BYTES);
    slot.keyFrameOffsetHigh.set(0);
    slot.keyFrameNumber.set(0);
    slot.srcRect.set({0, 0, width, height});
    return 1;
}

int KAPL_CALL KAPL_GetHeaderData(int index, HeaderData* out) {
    if (!IsPlayerIndex(index)) return 0;
    const PlayerSlot& slot = g_players[index];
    if (out == nullptr) return 1;
    out->magic = RECORD_MAGIC;
    out->width = slot.width.get();
    out->height = slot.height.get();
    out->totalFrames = slot.totalFrames.get();
    out->frameRateFlag = slot.frameRateFlag.get();
    out->headerExtra = slot.headerExtra.get();
    return 1;
}

}  // extern "C"
