#include "playback/playback_loop.h"
#include "report/log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "audio/sound_output.h"
#include "decoder/decoder_library.h"
#include "format/key_frame_scan.h"
#include "format/record_walk.h"
#include "platform/platform.h"
#include "playback/deliver.h"
#include "video/display_output.h"
#include "video/snapshot.h"

namespace kapl {

namespace {

constexpr uint32_t FRAME_MS_25 = 40;
constexpr uint32_t FRAME_MS_30 = 33;
constexpr uint32_t SPEED_BASE_MS = 40;
// A held player's wait ends on the slot's condition; this bounds it all the
// same (a request whose notice came before the wait began).
constexpr uint32_t HOLD_POLL_MS = 10;
// Longer waits are cut into slices of this many ms, with a look at the
// requests between them: a stop, a change of speed, a pause, a step or a
// seek never waits for a whole slow-motion frame.
constexpr uint32_t WAIT_SLICE_MS = 40;

// State of one run of the playback loop, owned by the playback thread. The
// fields the loop changes between the calls that can fault are volatile (the
// walk's too), so that after a fault they hold what the loop last stored.
struct PlaybackRun {
    PlaybackRun(int index, platform::FileHandle file, uint8_t* window, DecoderContext* context)
        : index(index),
          slot(g_players[index]),
          file(file),
          source(*platform::Services().files, file),
          walk(source, window, context->inputCapacity),
          context(context) {}

    const int index;
    PlayerSlot& slot;
    const platform::FileHandle file;  // the recording this run reads
    FileRecordSource source;
    // Which records are reached and which are shown. Playback keeps its own
    // frame numbers in the slot (a frame counts once its decode succeeds) and
    // its key-frame wait there too, which it hands to the walk before each
    // step.
    RecordWalk walk;
    DecoderContext* const context;
    int32_t width = 0;  // picture size the decoder was opened for
    int32_t height = 0;
    volatile int keepGoing = 1;      // 0 once the end of the recording is reached
    volatile uint32_t paceBase = 0;  // tick at which the pacing clock last started, ms
    volatile int pictureReady = 0;   // the context has produced a picture in this run
    volatile int paced = 0;          // a frame has been paced in this run
};

bool Running(const void* slot) {
    return static_cast<const PlayerSlot*>(slot)->running.get() != 0;
}

// Waits `milliseconds` from now on the slot's condition, in slices of at
// most WAIT_SLICE_MS. A stop ends any wait at once (false); a new request
// ends a wait longer than a slice (the frame is then played at once, and the
// next one follows the request). A shorter wait is the frame's own pace and
// is kept.
bool Wait(PlaybackRun& run, uint32_t milliseconds) {
    platform::Clock& clock = *platform::Services().clock;
    PlayerSlot& slot = run.slot;
    const bool requestsCut = milliseconds > WAIT_SLICE_MS;
    const uint32_t requests = slot.requestCount.get();
    const uint32_t start = clock.tickCount();
    platform::MutexHolder hold(slot.control);
    // A wait of 0 still waits once: it lets the others run.
    for (bool waited = false;; waited = true) {
        if (!slot.running.get()) return false;
        if (requestsCut && slot.requestCount.get() != requests) return true;
        const uint32_t elapsed = clock.tickCount() - start;
        if (waited && elapsed >= milliseconds) return true;
        const uint32_t left = elapsed < milliseconds ? milliseconds - elapsed : 0;
        clock.waitFor(slot.changed, slot.control, std::min(left, WAIT_SLICE_MS));
    }
}

// While the player is held: waits on the slot's condition until it plays
// on, steps, stops or is asked for a snapshot (served from its last
// picture).
void WaitWhileHeld(PlaybackRun& run) {
    PlayerSlot& slot = run.slot;
    platform::Clock& clock = *platform::Services().clock;
    platform::MutexHolder hold(slot.control);
    while (slot.pauseState.get() == PAUSE_HOLD && slot.running.get() &&
           !(run.pictureReady && slot.snapshotPending.get())) {
        clock.waitFor(slot.changed, slot.control, HOLD_POLL_MS);
    }
}

// The pacing rule, before each video record that is decoded. False when a
// stop request ended the wait.
bool Pace(PlaybackRun& run) {
    PlayerSlot& slot = run.slot;
    platform::Clock& clock = *platform::Services().clock;
    if (const uint32_t interval = slot.keyFrameInterval.get()) {
        // Key-frame-only playback: this frame, then the next key frame.
        slot.waitKeyFrame.set(1);
        run.paced = 1;
        return Wait(run, interval);
    }
    if (const int32_t shift = slot.speedShift.get()) {
        const uint32_t n = static_cast<uint32_t>(shift) & 31u;
        run.paced = 1;
        return Wait(run, slot.speedUp.get() ? (SPEED_BASE_MS >> n) : (SPEED_BASE_MS << n));
    }
    const uint32_t interval = slot.frameRateFlag.get() ? FRAME_MS_30 : FRAME_MS_25;
    const uint32_t target = slot.paceTarget.get();
    bool waited = true;
    if (target == 0) {
        // The clock starts an interval from now; the first frame of the run
        // is due an interval after KAPL_Play started the thread, so that the
        // thread's start and its first reads are part of that wait.
        uint32_t wait = interval;
        if (!run.paced) {
            const uint32_t sinceStart = clock.tickCount() - slot.playbackStartTick.get();
            wait = sinceStart < interval ? interval - sinceStart : 0;
        }
        if (wait > 0) waited = Wait(run, wait);
        run.paceBase = clock.tickCount();
    } else {
        const uint32_t elapsed = clock.tickCount() - run.paceBase;
        if (elapsed < target) waited = Wait(run, target - elapsed);
    }
    slot.paceTarget.set(target + interval);
    run.paced = 1;
    return waited;
}

// Seeks to the key frame that the slot's request asks for.
void Seek(PlaybackRun& run, int32_t request) {
    PlayerSlot& slot = run.slot;
    const KeyFrameScan scan =
        ScanForKeyFrame(*platform::Services().files, run.file, run.walk.window(),
                        static_cast<uint32_t>(slot.seekTarget.get()), &Running, &slot);
    if (!scan.stopped) {
        slot.keyFrameOffset.set(static_cast<uint32_t>(scan.offset));
        slot.keyFrameOffsetHigh.set(static_cast<uint32_t>(scan.offset >> 32));
        slot.keyFrameNumber.set(scan.number);
    }
    if (!scan.found) slot.waitKeyFrame.set(1);
    const uint64_t offset =
        (uint64_t{slot.keyFrameOffsetHigh.get()} << 32) | slot.keyFrameOffset.get();
    run.walk.restart(offset);
    slot.frameNumber.set(slot.keyFrameNumber.get());
    if (request == SEEK_AND_PAUSE) {
        slot.pauseState.set(PAUSE_HOLD);
    } else if (slot.audioOn.get()) {
        // The seek stopped the sound; playing on, it starts again with the
        // blocks after the key frame.
        slot.soundPlaying.set(0);
    }
    slot.seekRequest.set(SEEK_NONE);
}

void CountFrame(PlayerSlot& slot) {
    slot.frameNumber.set(slot.frameNumber.get() + 1);
}

enum class Pass { kNext, kLeave };

// One pass of the loop over the next event of the walk.
Pass PlayOneRecord(PlaybackRun& run) {
    PlayerSlot& slot = run.slot;
    DecoderContext* context = run.context;
    RecordWalk& walk = run.walk;

    if (!run.keepGoing || !slot.running.get()) return Pass::kLeave;
    if (const int32_t request = slot.seekRequest.acquire()) Seek(run, request);

    const bool waiting = slot.waitKeyFrame.get() != 0;
    walk.setWaitingForKeyFrame(waiting);
    const WalkEvent event = walk.next();
    if (walk.waitingForKeyFrame() != waiting) slot.waitKeyFrame.set(waiting ? 0 : 1);

    switch (event.kind) {
        case WalkEvent::Kind::kRecord:
            break;
        case WalkEvent::Kind::kRefilled:
            return Pass::kNext;  // the loop test and a pending seek come first
        case WalkEvent::Kind::kStopped:
            return Pass::kNext;  // the loop test sees the stop
        case WalkEvent::Kind::kEnd:
            run.keepGoing = 0;
            return Pass::kNext;
        case WalkEvent::Kind::kGap:
            if (event.gap.kind == WalkGap::Kind::kCutShort) return Pass::kLeave;
            KAPL_LOG(KAPL_LOG_WARNING, run.index,
                     "damaged record at file offset %llu: skipping to the next record",
                     static_cast<unsigned long long>(event.gap.offset + 4));
            if (event.last) run.keepGoing = 0;
            return Pass::kNext;
    }

    const WalkRecord& record = event.record;
    if (event.last) run.keepGoing = 0;
    const uint32_t length = record.length;
    const uint32_t type = record.type;
    context->frameType = type;
    context->inputLength = length;

    // Records before a key frame are passed over; video records still count.
    if (record.skipped) {
        KAPL_LOG(KAPL_LOG_DEBUG, run.index, "record of type %u skipped: waiting for a key frame",
                 static_cast<unsigned>(type));
        if (type != FRAME_TYPE_AUDIO) CountFrame(slot);
        return Pass::kNext;
    }

    std::memcpy(context->inputBuffer, record.payload, length);

    if (type == FRAME_TYPE_AUDIO) {
        if (slot.audioOn.acquire()) {
            slot.framesSinceAudio.set(0);
            WriteAudioBlock(slot, context->inputBuffer, AudioSource::kRecording);
        }
    } else {
        if (slot.audioOn.acquire()) CountFrameWithoutAudio(slot);
        if (type == FRAME_TYPE_KEY) {
            const uint64_t offset = record.offset;
            slot.keyFrameOffset.set(static_cast<uint32_t>(offset));
            slot.keyFrameOffsetHigh.set(static_cast<uint32_t>(offset >> 32));
            slot.keyFrameNumber.set(slot.frameNumber.get());
        }
        // A stop during the wait leaves the frame undecoded.
        if (!Pace(run)) return Pass::kLeave;
        if (Decoder().decodeOneFrame(context) == 0) {
            CountFrame(slot);
            run.pictureReady = 1;
            DeliverFrame(slot, run.index, PictureOf(*context, run.width, run.height));
        }
    }

    // Hold and step.
    if (slot.pauseState.get() != PAUSE_NONE) {
        while (slot.pauseState.get() == PAUSE_HOLD && slot.running.get()) {
            // A picture is served only once the decoder has made one.
            if (run.pictureReady && slot.snapshotPending.get()) {
                TakeSnapshot(PictureOf(*context, run.width, run.height), run.index);
            }
            WaitWhileHeld(run);
        }
        if (slot.pauseState.get() == PAUSE_STEP) slot.pauseState.set(PAUSE_HOLD);
    }
    // The walk steps over the record when it is asked for the next one.
    return Pass::kNext;
}

void PlayRecords(void* parameter) {
    auto& run = *static_cast<PlaybackRun*>(parameter);
    while (PlayOneRecord(run) == Pass::kNext) {
    }
}

}  // namespace

void RunPlayback(int index, platform::FileHandle file) {
    PlayerSlot& slot = g_players[index];
    const int32_t width = slot.width.get();
    const int32_t height = slot.height.get();
    DecoderContext* context = OpenDecoder(width, height);
    if (context == nullptr) return;
    auto* window = static_cast<uint8_t*>(std::malloc(READ_WINDOW_SIZE));
    if (window == nullptr) {
        Decoder().close(context);
        return;
    }

    PlaybackRun run(index, file, window, context);
    run.width = width;
    run.height = height;
    // A stop ends the scan for the next magic after damage.
    run.walk.setKeepGoing(&Running, &slot);
    slot.waitKeyFrame.set(1);
    run.walk.begin();
    slot.frameNumber.set(0);

    // A fault anywhere in a pass skips the record in hand (the walk steps
    // over it next) and waits for the next key frame; the loop then goes on.
    platform::FaultGuard& guard = *platform::Services().faultGuard;
    while (!guard.run(&PlayRecords, &run)) {
        RecoverAfterFault(slot);
        KAPL_LOG(KAPL_LOG_ERROR, index,
                 "a fault while playing a record was survived: the record is skipped, playback "
                 "waits for the next key frame");
        slot.waitKeyFrame.set(1);
    }

    std::free(window);
    Decoder().close(context);
}

}  // namespace kapl
