#include "playback/control.h"
#include "report/last_error.h"

#include "audio/sound_output.h"
#include "decoder/decoder_library.h"
#include "format/record_reader.h"
#include "format/records.h"
#include "platform/platform.h"
#include "playback/lifecycle.h"
#include "playback/player_thread.h"
#include "playback/stream.h"
#include "slots/player_slot.h"
#include "video/display_output.h"

namespace kapl {

namespace {

constexpr uint32_t MAX_KEY_FRAME_INTERVAL_MS = 10000;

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

}  // namespace

namespace {

// A recording opened and its header read, before it is given to a slot.
struct OpenedRecording {
    platform::FileHandle file = platform::NO_FILE;
    FileHeader header{};
};

// Opens `path` and reads its header, holding no lock (the path is the
// application's memory, and opening may take a while). NO_FILE, with the
// reason set, when it is not a recording that can be read.
OpenedRecording OpenAndCheck(int index, const char* path, platform::PathEncoding encoding) {
    OpenedRecording opened;
    if (path == nullptr) {
        SetLastFailure("player %d: no path given", index);
        return opened;
    }
    platform::FileService& files = *platform::Services().files;
    platform::OpenError error;
    const platform::FileHandle file = files.open(path, encoding, &error);
    if (file == platform::NO_FILE) {
        ReportOpenFailure(path, error);
        return opened;
    }
    uint8_t bytes[FILE_HEADER_BYTES];
    const uint32_t got = files.read(file, bytes, sizeof bytes);
    if (got != sizeof bytes) {
        files.close(file);
        SetLastFailure("'%s' is not a recording: it ends after %u bytes, inside the %u-byte header",
                       QuotedPath(path).text, static_cast<unsigned>(got),
                       static_cast<unsigned>(FILE_HEADER_BYTES));
        return opened;
    }
    const FileHeader header = ParseFileHeader(bytes);
    if (header.magic != RECORD_MAGIC) {
        files.close(file);
        SetLastFailure(
            "'%s' is not a recording: the header's magic is 0x%08X, not 0x%08X (\"KAP\" 0x04)",
            QuotedPath(path).text, static_cast<unsigned>(header.magic),
            static_cast<unsigned>(RECORD_MAGIC));
        return opened;
    }
    if (!IsSupportedPictureSize(header.width, header.height)) {
        files.close(file);
        SetLastFailure(
            "'%s': picture size %d x %d refused (each side 1 to %d pixels, at most %lld "
            "pixels in all): a damaged header?",
            QuotedPath(path).text, static_cast<int>(header.width), static_cast<int>(header.height),
            static_cast<int>(MAX_PICTURE_SIDE), static_cast<long long>(MAX_PICTURE_AREA));
        return opened;
    }
    opened.file = file;
    opened.header = header;
    return opened;
}

// Counts a request, so that a playback thread in a long wait plays on.
void CountRequest(PlayerSlot& slot) {
    slot.requestCount.add(1);
    WakeSlot(slot);
}

}  // namespace

int OpenRecording(int index, const char* path, platform::PathEncoding encoding) {
    if (!LibraryStarted()) {
        SetLastFailure("player %d: the library is not started (KAPL_InitSDK)", index);
        return 0;
    }
    const OpenedRecording opened = OpenAndCheck(index, path, encoding);
    PlayerSlot& slot = g_players[index];
    platform::MutexHolder hold(slot.control);
    // The playback of the earlier recording ends. From an application
    // thread this waits for its thread; on a decoding thread it is asked to
    // stop, and it closes its file itself as it ends.
    EndAllPlayback(slot);
    // Looked at under the mutex and after the wait: a shutdown that has
    // passed this slot already would never close a file installed now.
    if (!LibraryStarted()) {
        if (opened.file != platform::NO_FILE) platform::Services().files->close(opened.file);
        SetLastFailure("player %d: the library is not started (KAPL_InitSDK)", index);
        return 0;
    }
    GiveUpFile(index);
    if (slot.streamMode.get() && slot.decoderActive.get()) {
        CloseSlotDecoder(index);
        slot.streamMode.set(0);
    }
    if (opened.file == platform::NO_FILE) return 0;

    const FileHeader& header = opened.header;
    if ((header.width != slot.width.get() || header.height != slot.height.get()) &&
        !HasUsers(slot)) {
        // With users, the last of them releases it (SettleSlot).
        ReleaseSurface(slot);
    }
    slot.frameRateFlag.set(header.frameRateFlag);
    slot.totalFrames.set(header.totalFrames);
    slot.headerExtra.set(header.headerExtra);
    slot.file.set(opened.file);
    slot.streamMode.set(0);
    slot.width.set(header.width);
    slot.height.set(header.height);
    // The key-frame position of the new recording is its first record, with
    // number 0, until playback passes a key frame or a seek finds one.
    slot.keyFrameOffset.set(static_cast<uint32_t>(FIRST_RECORD_OFFSET));
    slot.keyFrameOffsetHigh.set(0);
    slot.keyFrameNumber.set(0);
    slot.srcRect.set({0, 0, header.width, header.height});
    return 1;
}

void GetHeaderData(int index, HeaderData* out) {
    const PlayerSlot& slot = g_players[index];
    out->magic = RECORD_MAGIC;
    out->width = slot.width.get();
    out->height = slot.height.get();
    out->totalFrames = slot.totalFrames.get();
    out->frameRateFlag = slot.frameRateFlag.get();
    out->headerExtra = slot.headerExtra.get();
}

int Play(int index) {
    PlayerSlot& slot = g_players[index];
    platform::MutexHolder hold(slot.control);
    for (;;) {
        // Under the mutex, after every wait: a shutdown that has passed this
        // slot already would never stop a thread started now.
        if (!LibraryStarted()) {
            SetLastFailure("player %d: the library is not started (KAPL_InitSDK)", index);
            return 0;
        }
        if (slot.file.get() == platform::NO_FILE) {
            SetLastFailure("player %d: no recording is open", index);
            return 0;
        }
        slot.pauseState.set(PAUSE_NONE);
        slot.paceTarget.set(0);
        if (slot.audioOn.get()) slot.soundPlaying.set(0);
        CountRequest(slot);
        if (slot.running.get()) return 1;  // a held or stepping player goes on
        if (!PlaybackAlive(slot)) break;
        // A thread that is ending finishes first, so that a slot never has
        // two. On a decoding thread the start is left to it.
        if (OnDecodingThread()) {
            slot.pendingPlay.set(1);
            return 1;
        }
        // A thread started meanwhile (by the ending one, asked on a
        // decoding thread) is this call's playback too.
        const uint32_t generation = slot.threadGeneration.get();
        slot.changed.waitUntil(slot.control, [&] {
            return !PlaybackAlive(slot) || slot.threadGeneration.get() != generation;
        });
    }
    slot.seekRequest.set(SEEK_NONE);
    if (StartPlayback(index)) return 1;
    SetLastFailure("player %d: the playback thread cannot be started", index);
    return 0;
}

void Stop(int index) {
    PlayerSlot& slot = g_players[index];
    platform::MutexHolder hold(slot.control);
    EndPlayback(slot);
}

void Pause(int index) {
    PlayerSlot& slot = g_players[index];
    slot.pauseState.set(PAUSE_HOLD);
    CountRequest(slot);
    if (slot.audioOn.get()) StopSoundForRequest(slot);
}

void StepForward(int index) {
    PlayerSlot& slot = g_players[index];
    slot.pauseState.set(PAUSE_STEP);
    CountRequest(slot);
    if (slot.audioOn.get()) StopSoundForRequest(slot);
}

void GotoKeyFrame(int index, int32_t frameNumber, int pauseAfter) {
    PlayerSlot& slot = g_players[index];
    slot.seekTarget.set(frameNumber);
    slot.pauseState.set(PAUSE_NONE);
    // Written last, with release order: the thread that sees the request
    // sees its target and pause state too.
    slot.seekRequest.publish(pauseAfter ? SEEK_AND_PAUSE : SEEK_AND_PLAY);
    CountRequest(slot);
    if (slot.audioOn.get()) StopSoundForRequest(slot);
}

void PlayKeyFrame(int index, uint32_t intervalMs) {
    PlayerSlot& slot = g_players[index];
    slot.keyFrameInterval.set(intervalMs > MAX_KEY_FRAME_INTERVAL_MS ? MAX_KEY_FRAME_INTERVAL_MS
                                                                     : intervalMs);
    CountRequest(slot);
}

void SetSpeed(int index, int faster, int32_t shift) {
    PlayerSlot& slot = g_players[index];
    slot.speedShift.set(shift);
    slot.speedUp.set(faster);
    if (shift == 0) slot.paceTarget.set(0);
    CountRequest(slot);
}

int32_t TotalFrames(int index) {
    return g_players[index].totalFrames.get();
}

int32_t CurrentFrameNumber(int index) {
    const PlayerSlot& slot = g_players[index];
    // A seek that is still pending reports where it goes.
    if (slot.seekRequest.acquire() != SEEK_NONE) return slot.seekTarget.get();
    return slot.frameNumber.get();
}

void KeyFramePosition(int index, int* offset, int* frameNumber) {
    const PlayerSlot& slot = g_players[index];
    // The low 32 bits of the offset, as the export has always reported it;
    // the library itself keeps the whole offset.
    if (offset != nullptr) *offset = static_cast<int>(slot.keyFrameOffset.get());
    if (frameNumber != nullptr) *frameNumber = slot.keyFrameNumber.get();
}

}  // namespace kapl
