// Opening a recording for a player, and its header data.
#include "api/last_error.h"
#include "api/player_slot.h"
#include "decoder/decoder_library.h"
#include "format/records.h"
#include "platform/platform.h"
#include "playback/playback.h"
#include "playback/stream.h"
#include "video/display_output.h"

namespace kapl {
namespace {

// Null for a failure without wording of its own, which makes ReportOpenFailure print the system's
// error code instead.
const char* OpenFailureText(platform::OpenFailure failure) {
    switch (failure) {
        case platform::OpenFailure::kNotFound:
            return "no such file";
        case platform::OpenFailure::kAccessDenied:
            return "permission denied";
        case platform::OpenFailure::kIsDirectory:
            return "is a directory";
        case platform::OpenFailure::kInUse:
            return "in use by another program";
        case platform::OpenFailure::kBadName:
            return "not a valid file name";
        default:
            return nullptr;
    }
}

void ReportOpenFailure(const char* path, const platform::OpenError& error) {
    const QuotedPath quoted(path);
    if (const char* text = OpenFailureText(error.failure)) {
        SetLastFailure("cannot open '%s': %s", quoted.text, text);
    } else {
        SetLastFailure("cannot open '%s': system error %u", quoted.text,
                       static_cast<unsigned>(error.systemCode));
    }
}

// Opens the recording at `path` for the player: KAPL_OpenFile and
// KAPL_OpenFileUtf8, which differ only in how the path is encoded.
int OpenRecording(int index, const char* path, platform::PathEncoding encoding) {
    // The index must pass before it is used to address g_players. From here on the player's old
    // recording or stream is closed first and the new path examined afterwards, so a failed open,
    // even one with a null path, leaves the player with nothing open rather than with what it had.
    if (!AcceptPlayerIndex(index)) return 0;
    PlayerSlot& slot = g_players[index];
    const platform::Platform& services = platform::Services();

    // The playback thread has to end before its file is closed, since it could still be reading
    // through that handle.
    if (slot.file.get() != platform::kNoFile) {
        if (!EndPlaybackThread(slot, kStopPollMs)) {
            // Called from this player's own frame callback: the thread has
            // been asked to stop, but its file stays until it has ended.
            SetLastFailure(
                "player %d: a recording cannot be opened from its own callback while "
                "it plays",
                index);
            return 0;
        }
        services.files->close(slot.file.get());
        // Cleared at once because the returns below would otherwise leave a closed handle in the
        // slot, and the next open would close it a second time.
        slot.file.set(platform::kNoFile);
    }
    if (slot.streamMode.get() && slot.decoderActive.get()) {
        CloseSlotDecoder(index);
        slot.streamMode.set(0);
    }
    if (path == nullptr) {
        SetLastFailure("player %d: no path given", index);
        return 0;
    }

    platform::OpenError error;
    // The new handle stays in this local until the header has passed both checks. Each refusal
    // below therefore closes it itself, and the slot takes ownership only with
    // slot.file.set(file).
    const platform::FileHandle file = services.files->open(path, encoding, &error);
    if (file == platform::kNoFile) {
        ReportOpenFailure(path, error);
        return 0;
    }
    uint8_t header[FILE_HEADER_BYTES];
    const uint32_t got = services.files->read(file, header, sizeof header);
    // A file of 10 bytes gives got = 10 and is refused here, before any header word is taken from
    // the partly filled buffer.
    if (got != sizeof header) {
        services.files->close(file);
        SetLastFailure("'%s' is not a recording: it ends after %u bytes, inside the %u-byte header",
                       QuotedPath(path).text, static_cast<unsigned>(got),
                       static_cast<unsigned>(FILE_HEADER_BYTES));
        return 0;
    }
    // The bytes 4B 41 50 04 load as 0x0450414B on a little-endian target, which equals
    // RECORD_MAGIC.
    if (const uint32_t magic = LoadWord(header + FileHeader::kMagic); magic != RECORD_MAGIC) {
        services.files->close(file);
        SetLastFailure(
            "'%s' is not a recording: the header's magic is 0x%08X, not 0x%08X "
            "(\"KAP\" 0x04)",
            QuotedPath(path).text, static_cast<unsigned>(magic),
            static_cast<unsigned>(RECORD_MAGIC));
        return 0;
    }
    const int32_t width = LoadSignedWord(header + FileHeader::kWidth);
    const int32_t height = LoadSignedWord(header + FileHeader::kHeight);
    // This must compare before the slot's size is overwritten below. A recording of the same size
    // keeps the existing surface; a change in either dimension releases it, because a surface is
    // made at the picture size.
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
    // Starts with the whole picture: a 704 x 576 header gives {0, 0, 704, 576}. A rectangle left
    // from a larger recording could reach outside this one.
    slot.srcRect.set({0, 0, width, height});
    return 1;
}

}  // namespace
}  // namespace kapl

using namespace kapl;

extern "C" {

int KAPL_CALL KAPL_OpenFile(int index, const char* path) {
    return OpenRecording(index, path, platform::PathEncoding::kNarrow);
}

int KAPL_CALL KAPL_OpenFileUtf8(int index, const char* path) {
    return OpenRecording(index, path, platform::PathEncoding::kUtf8);
}

int KAPL_CALL KAPL_GetHeaderData(int index, HeaderData* out) {
    if (!AcceptPlayerIndex(index)) return 0;
    const PlayerSlot& slot = g_players[index];
    // With a null `out` the call only tests the index.
    if (out == nullptr) return 1;
    // The slot keeps no magic of its own, so the constant is reported, whether or not anything has
    // been opened.
    out->magic = RECORD_MAGIC;
    out->width = slot.width.get();
    out->height = slot.height.get();
    out->totalFrames = slot.totalFrames.get();
    out->frameRateFlag = slot.frameRateFlag.get();
    out->headerExtra = slot.headerExtra.get();
    return 1;
}

}  // extern "C"
