// The playback thread of a file player: start and stop, the playback loop
// with its read window, resynchronisation, key-frame wait and pacing, and the
// hand-over of decoded pictures.
#include <cstdlib>
#include <cstring>

#include "api/last_error.h"
#include "api/log.h"
#include "api/player_slot.h"
#include "audio/sound_output.h"
#include "decoder/decoder_library.h"
#include "format/magic_scan.h"
#include "format/records.h"
#include "platform/platform.h"
#include "playback/deliver.h"
#include "playback/find_key_frame.h"
#include "playback/playback.h"
#include "video/display_output.h"
#include "video/snapshot.h"

namespace kapl {

namespace {

constexpr uint32_t FIRST_FRAME_WORD = 4;  // window position of the first record's frame word
constexpr uint32_t REFILL_MARGIN = 12;    // frame word + next magic + next frame word
constexpr uint32_t RECORD_STEP = 8;       // from a frame word past payload and next magic
constexpr uint32_t FRAME_MS_25 = 40;
constexpr uint32_t FRAME_MS_30 = 33;
constexpr uint32_t SPEED_BASE_MS = 40;
constexpr uint32_t HOLD_POLL_MS = 10;

// State of one run of the playback loop, owned by the playback thread. The
// fields the loop changes between the calls that can fault are volatile, so
// that after a fault they hold what the loop last stored.
struct PlaybackRun {
    int index = 0;
    PlayerSlot* slot = nullptr;
    DecoderContext* context = nullptr;
    uint8_t* readWindow = nullptr;
    volatile uint32_t windowBytes = 0;  // valid bytes in readWindow
    volatile uint32_t windowPos = 0;    // position of the current frame word
    volatile uint64_t windowStart = 0;  // file offset of readWindow[0]
    volatile int keepGoing = 1;         // 0 once the end of the recording is reached
    volatile uint32_t paceBase = 0;     // tick at which the pacing clock last started, ms
    volatile int pictureReady = 0;      // the context has produced a picture in this run
};

const platform::Platform& Os() {
    return platform::Services();
}

// Reads up to `bytes` into the window at `at`. A failed read counts as the
// end of the file.
uint32_t ReadInto(PlaybackRun& run, uint32_t at, uint32_t bytes) {
    return Os().files->read(run.slot->file.get(), run.readWindow + at, bytes);
}

uint64_t KeyFrameOffsetOf(const PlayerSlot& slot) {
    return (uint64_t{slot.keyFrameOffsetHigh.get()} << 32) | slot.keyFrameOffset.get();
}

void StoreKeyFrameOffset(PlayerSlot& slot, uint64_t offset) {
    slot.keyFrameOffset.set(static_cast<uint32_t>(offset));
    slot.keyFrameOffsetHigh.set(static_cast<uint32_t>(offset >> 32));
}

// Reads a whole window from `offset` on.
void LoadWindowAt(PlaybackRun& run, uint64_t offset) {
    Os().files->seek(run.slot->file.get(), offset);
    run.windowStart = offset;
    run.windowBytes = ReadInto(run, 0, READ_WINDOW_SIZE);
}

// Pacing rule, before each video record that is decoded.
void Pace(PlaybackRun& run) {
    PlayerSlot& slot = *run.slot;
    platform::Clock& clock = *Os().clock;
    if (const uint32_t interval = slot.keyFrameInterval.get()) {
        slot.waitKeyFrame.set(1);
        clock.sleep(interval);
        return;
    }
    if (const int32_t shift = slot.speedShift.get()) {
        const uint32_t n = static_cast<uint32_t>(shift) & 31u;
        clock.sleep(slot.speedUp.get() ? (SPEED_BASE_MS >> n) : (SPEED_BASE_MS << n));
        return;
    }
    const uint32_t interval = slot.frameRateFlag.get() ? FRAME_MS_30 : FRAME_MS_25;
    const uint32_t target = slot.paceTarget.get();
    if (target == 0) {
        clock.sleep(interval);
        run.paceBase = clock.tickCount();
    } else {
        const uint32_t elapsed = clock.tickCount() - run.paceBase;
        if (elapsed < target) clock.sleep(target - elapsed);
    }
    slot.paceTarget.set(target + interval);
}

// Resynchronisation: finds the next whole magic, reading further windows as
// needed. Returns when the loop is to make its next pass.
void Resynchronise(PlaybackRun& run) {
    PlayerSlot& slot = *run.slot;
    KAPL_LOG(KAPL_LOG_WARNING, run.index,
             "damaged record at file offset %llu: skipping to the next record",
             static_cast<unsigned long long>(run.windowStart + run.windowPos));
    for (;;) {
        if (!slot.running.get()) return;
        const uint32_t found = FindMagic(run.readWindow, run.windowPos, run.windowBytes);
        if (found != kMagicNotFound) {
            run.windowPos = found + 4;
            slot.waitKeyFrame.set(1);
            return;
        }
        // Nothing of this window survives: a magic split across its end is
        // not found, the scan goes on with the next whole one.
        const uint64_t nextStart = run.windowStart + run.windowBytes;
        run.windowStart = nextStart;
        run.windowBytes = ReadInto(run, 0, READ_WINDOW_SIZE);
        if (run.windowBytes == 0) {
            run.keepGoing = 0;
            return;
        }
        run.windowPos = 0;
    }
}

enum class Pass { kNext, kLeave };

// One pass of the loop over the record at windowPos.
Pass PlayOneRecord(PlaybackRun& run) {
    PlayerSlot& slot = *run.slot;
    DecoderContext* context = run.context;

    // A. Loop test.
    if (!run.keepGoing || !slot.running.get()) return Pass::kLeave;

    // B. Seek.
    if (const int32_t seek = slot.seekRequest.acquire()) {
        if (!FindKeyFrame(slot, run.readWindow)) slot.waitKeyFrame.set(1);
        LoadWindowAt(run, KeyFrameOffsetOf(slot) + 4);
        run.windowPos = 0;
        slot.frameNumber.set(slot.keyFrameNumber.get());
        if (seek == SEEK_AND_PAUSE) {
            slot.pauseState.set(PAUSE_HOLD);
        } else if (slot.audioOn.get()) {
            // The seek stopped the sound; playing on, it starts again with
            // the blocks after the key frame.
            slot.soundPlaying.set(0);
        }
        slot.seekRequest.set(SEEK_NONE);
    }

    // C. Frame word.
    if (run.windowPos + 4 > run.windowBytes ||
        ParseFrameWord(context, run.readWindow + run.windowPos) != 0) {
        Resynchronise(run);
        return Pass::kNext;
    }

    // D. Refill.
    const uint32_t length = context->inputLength;
    if (run.windowPos + length + REFILL_MARGIN > run.windowBytes) {
        const uint32_t kept = run.windowBytes - run.windowPos;
        std::memmove(run.readWindow, run.readWindow + run.windowPos, kept);
        run.windowStart = run.windowStart + run.windowPos;
        const uint32_t added = ReadInto(run, kept, READ_WINDOW_SIZE - kept);
        run.windowPos = 0;
        run.windowBytes = kept + added;
        if (added > 0) return Pass::kNext;
        // End of the file: play this record only if it ends the file exactly.
        if (kept != length + 4) return Pass::kLeave;
        run.keepGoing = 0;
    }

    const uint32_t type = context->frameType;

    // E. Key-frame wait.
    if (slot.waitKeyFrame.get()) {
        if (type == FRAME_TYPE_KEY) {
            slot.waitKeyFrame.set(0);
        } else {
            KAPL_LOG(KAPL_LOG_DEBUG, run.index,
                     "record of type %u skipped: waiting for a key frame",
                     static_cast<unsigned>(type));
            run.windowPos = run.windowPos + length + RECORD_STEP;
            if (type != FRAME_TYPE_AUDIO) slot.frameNumber.set(slot.frameNumber.get() + 1);
            return Pass::kNext;
        }
    }

    // F. Payload.
    std::memcpy(context->inputBuffer, run.readWindow + run.windowPos + 4, length);

    if (type == FRAME_TYPE_AUDIO) {
        // G. Audio record.
        if (slot.audioOn.get()) {
            slot.framesSinceAudio.set(0);
            WriteAudioBlock(slot, context->inputBuffer);
        }
    } else {
        // H. Video record.
        if (slot.audioOn.get()) CountFrameWithoutAudio(slot);
        if (type == FRAME_TYPE_KEY) {
            StoreKeyFrameOffset(slot, run.windowStart + run.windowPos - 4);
            slot.keyFrameNumber.set(slot.frameNumber.get());
        }
        Pace(run);
        if (Os().decoder->decodeOneFrame(context) == 0) {
            slot.frameNumber.set(slot.frameNumber.get() + 1);
            run.pictureReady = 1;
            DeliverFrame(slot, run.index, context);
        }
    }

    // J. Hold and step.
    if (slot.pauseState.get() != PAUSE_NONE) {
        while (slot.pauseState.get() == PAUSE_HOLD && slot.running.get()) {
            // A picture is served only once the decoder has made one.
            if (run.pictureReady && slot.snapshotPending.get()) TakeSnapshot(context, run.index);
            Os().clock->sleep(HOLD_POLL_MS);
        }
        if (slot.pauseState.get() == PAUSE_STEP) slot.pauseState.set(PAUSE_HOLD);
    }

    // K. Advance.
    run.windowPos = run.windowPos + context->inputLength + RECORD_STEP;
    return Pass::kNext;
}

void PlayRecords(void* parameter) {
    auto& run = *static_cast<PlaybackRun*>(parameter);
    while (PlayOneRecord(run) == Pass::kNext) {
    }
}

void RunPlayback(int index) {
    PlaybackRun run;
    run.index = index;
    run.slot = &g_players[index];
    PlayerSlot& slot = *run.slot;

    run.paceBase = 0;
    run.keepGoing = 1;
    run.context = OpenDecoder(*Os().decoder, slot.width.get(), slot.height.get());
    if (run.context == nullptr) return;
    run.readWindow = static_cast<uint8_t*>(std::malloc(READ_WINDOW_SIZE));
    if (run.readWindow == nullptr) {
        Os().decoder->close(run.context);
        return;
    }
    slot.decoder.set(run.context);
    slot.waitKeyFrame.set(1);
    LoadWindowAt(run, FILE_HEADER_BYTES);
    slot.frameNumber.set(0);
    run.windowPos = FIRST_FRAME_WORD;

    // A fault anywhere in a pass skips the record in hand and waits for the
    // next key frame; the loop then goes on.
    while (!Os().faultGuard->run(&PlayRecords, &run)) {
        KAPL_LOG(KAPL_LOG_ERROR, index,
                 "a fault while playing a record was survived: the record is skipped, playback "
                 "waits for the next key frame");
        RecoverVideoAfterFault(slot);
        run.windowPos = run.windowPos + run.context->inputLength + RECORD_STEP;
        slot.waitKeyFrame.set(1);
    }

    slot.decoder.set(nullptr);
    std::free(run.readWindow);
    Os().decoder->close(run.context);
}

// Finishes a release of the slot that was asked for on this thread: the
// file, the surface and the sound ring, and for KAPL_ReleasePlayer the rest
// of what it resets.
void ReleaseSlotAtThreadEnd(PlayerSlot& slot, int32_t release) {
    const platform::FileHandle file = slot.file.get();
    if (file != platform::kNoFile) {
        Os().files->close(file);
        slot.file.set(platform::kNoFile);
    }
    if (release == kReleaseSlotAtThreadEnd) slot.frameOnSurface.set(0);
    ReleaseSurface(slot);
    if (release == kReleaseSlotAtThreadEnd) slot.audioOn.set(0);
    ReleaseSoundRing(slot);
    slot.releaseAtThreadEnd.set(0);
    if (release == kReleaseSlotAtThreadEnd) slot.id.set(-1);
}

void PlaybackThread(void* parameter) {
    const int index = static_cast<int>(reinterpret_cast<intptr_t>(parameter));
    PlayerSlot& slot = g_players[index];
    // `running` and `decoderActive` were set by KAPL_Play before the thread
    // was created, so that a stop right after KAPL_Play is never lost.
    slot.playbackThread.set(Os().threads->currentThread());

    RunPlayback(index);

    if (slot.running.exchange(0)) PostNotice(index, NOTIFY_PLAYBACK_END);
    StopSoundRing(slot);
    const int32_t release = slot.releaseAtThreadEnd.get();
    if (release) ReleaseSlotAtThreadEnd(slot, release);
    slot.playbackThread.set(0);
    slot.decoderActive.publish(0);  // the very last access to the slot
    if (release == kReleaseLibraryAtThreadEnd) FinishLibraryRelease();
}

// The start records of the playback threads, one per slot: starting a thread
// allocates nothing.
const platform::ThreadService::Start* ThreadStartOf(int index) {
    static const auto starts = [] {
        struct Table {
            platform::ThreadService::Start entries[MAX_PLAYERS];
        } table{};
        for (int i = 0; i < MAX_PLAYERS; ++i)
            table.entries[i] = {&PlaybackThread, reinterpret_cast<void*>(static_cast<intptr_t>(i))};
        return table;
    }();
    return &starts.entries[index];
}

void WaitForThreadEnd(const PlayerSlot& slot, uint32_t pollMs) {
    while (slot.decoderActive.acquire()) Os().clock->sleep(pollMs);
}

}  // namespace

bool OnPlaybackThread(const PlayerSlot& slot) {
    const platform::ThreadId thread = slot.playbackThread.get();
    return thread != 0 && thread == Os().threads->currentThread();
}

bool EndPlaybackThread(PlayerSlot& slot, uint32_t pollMs) {
    slot.running.set(0);
    // A stream player's decoderActive is its open decoder, not a thread.
    if (slot.streamMode.get() || !slot.decoderActive.acquire()) return true;
    if (OnPlaybackThread(slot)) return false;
    WaitForThreadEnd(slot, pollMs);
    return true;
}

}  // namespace kapl

using namespace kapl;

extern "C" {

int KAPL_CALL KAPL_Play(int index) {
    if (!AcceptPlayerIndex(index)) return 0;
    PlayerSlot& slot = g_players[index];
    if (slot.file.get() == platform::kNoFile) {
        SetLastFailure("player %d: no recording is open", index);
        return 0;
    }
    slot.pauseState.set(PAUSE_NONE);
    slot.paceTarget.set(0);
    if (slot.audioOn.get()) slot.soundPlaying.set(0);
    if (slot.running.get()) return 1;  // a held or stepping player goes on

    // A thread that is ending (it has left its loop) finishes first, so that
    // a slot never has two.
    if (slot.decoderActive.acquire()) {
        if (OnPlaybackThread(slot)) {
            SetLastFailure("player %d: cannot play again from its own callback as it ends", index);
            return 0;
        }
        WaitForThreadEnd(slot, kStopPollMs);
    }
    slot.seekRequest.set(SEEK_NONE);
    // Claimed before the thread exists: a stop from now on ends it.
    slot.running.set(1);
    slot.decoderActive.publish(1);
    if (!Os().threads->start(ThreadStartOf(index))) {
        slot.running.set(0);
        slot.decoderActive.publish(0);
        SetLastFailure("player %d: the playback thread cannot be started", index);
        return 0;
    }
    return 1;
}

int KAPL_CALL KAPL_Stop(int index) {
    if (!IsPlayerIndex(index)) return 1;
    EndPlaybackThread(g_players[index], kStopPollMs);
    return 1;
}

}  // extern "C"
