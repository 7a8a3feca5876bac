#include "playback/control.h"
#include "report/last_error.h"

#include "audio/sound_output.h"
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

int OpenRecording(int index, const char* path, platform::PathEncoding encoding) {
    PlayerSlot& slot = g_players[index];
    SlotLockHolder lock(slot.control);
    platform::FileService& files = *platform::Services().files;

    // From the player's own frame callback its thread has been asked to
    // stop, but its file stays until the thread has ended. The wait gives
    // the lock up while it sleeps: the slot is looked at afresh after it.
    if (!EndAllPlayback(slot, STOP_POLL_MS)) {
        SetLastFailure(
            "player %d: a recording cannot be opened from its own callback while it plays", index);
        return 0;
    }
    if (const platform::FileHandle earlier = slot.file.get(); earlier != platform::NO_FILE) {
        files.close(earlier);
        slot.file.set(platform::NO_FILE);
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
    const platform::FileHandle file = files.open(path, encoding, &error);
    if (file == platform::NO_FILE) {
        ReportOpenFailure(path, error);
        return 0;
    }
    uint8_t bytes[FILE_HEADER_BYTES];
    const uint32_t got = files.read(file, bytes, sizeof bytes);
    if (got != sizeof bytes) {
        files.close(file);
        SetLastFailure("'%s' is not a recording: it ends after %u bytes, inside the %u-byte header",
                       QuotedPath(path).text, static_cast<unsigned>(got),
                       static_cast<unsigned>(FILE_HEADER_BYTES));
        return 0;
    }
    const FileHeader header = ParseFileHeader(bytes);
    if (header.magic != RECORD_MAGIC) {
        files.close(file);
        SetLastFailure(
            "'%s' is not a recording: the header's magic is 0x%08X, not 0x%08X (\"KAP\" 0x04)",
            QuotedPath(path).text, static_cast<unsigned>(header.magic),
            static_cast<unsigned>(RECORD_MAGIC));
        return 0;
    }

    if (header.width != slot.width.get() || header.height != slot.height.get()) {
        ReleaseSurface(slot);
    }
    slot.frameRateFlag.set(header.frameRateFlag);
    slot.totalFrames.set(header.totalFrames);
    slot.headerExtra.set(header.headerExtra);
    slot.file.set(file);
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
    SlotLockHolder lock(slot.control);
    for (;;) {
        if (slot.file.get() == platform::NO_FILE) {
            SetLastFailure("player %d: no recording is open", index);
            return 0;
        }
        slot.pauseState.set(PAUSE_NONE);
        slot.paceTarget.set(0);
        if (slot.audioOn.get()) slot.soundPlaying.set(0);
        if (slot.running.get()) return 1;  // a held or stepping player goes on
        if (!PlaybackAlive(slot)) break;
        // A thread that is ending finishes first, so that a slot never has
        // two; its own callback cannot wait for it.
        if (!EndPlayback(slot, STOP_POLL_MS)) {
            SetLastFailure("player %d: cannot play again from its own callback as it ends", index);
            return 0;
        }
    }
    slot.seekRequest.set(SEEK_NONE);
    if (StartPlayback(index)) return 1;
    SetLastFailure("player %d: the playback thread cannot be started", index);
    return 0;
}

void Stop(int index) {
    PlayerSlot& slot = g_players[index];
    SlotLockHolder lock(slot.control);
    EndPlayback(slot, STOP_POLL_MS);
}

void Pause(int index) {
    PlayerSlot& slot = g_players[index];
    slot.pauseState.set(PAUSE_HOLD);
    if (slot.audioOn.get()) StopSoundForRequest(slot);
}

void StepForward(int index) {
    PlayerSlot& slot = g_players[index];
    slot.pauseState.set(PAUSE_STEP);
    if (slot.audioOn.get()) StopSoundForRequest(slot);
}

void GotoKeyFrame(int index, int32_t frameNumber, int pauseAfter) {
    PlayerSlot& slot = g_players[index];
    slot.seekTarget.set(frameNumber);
    slot.pauseState.set(PAUSE_NONE);
    // Written last, with release order: the thread that sees the request
    // sees its target and pause state too.
    slot.seekRequest.publish(pauseAfter ? SEEK_AND_PAUSE : SEEK_AND_PLAY);
    if (slot.audioOn.get()) StopSoundForRequest(slot);
}

void PlayKeyFrame(int index, uint32_t intervalMs) {
    g_players[index].keyFrameInterval.set(
        intervalMs > MAX_KEY_FRAME_INTERVAL_MS ? MAX_KEY_FRAME_INTERVAL_MS : intervalMs);
}

void SetSpeed(int index, int faster, int32_t shift) {
    PlayerSlot& slot = g_players[index];
    slot.speedShift.set(shift);
    slot.speedUp.set(faster);
    if (shift == 0) slot.paceTarget.set(0);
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
