#include "playback/stream.h"
#include "report/last_error.h"
#include "report/log.h"

#include <cstring>

#include "audio/sound_output.h"
#include "decoder/decoder_library.h"
#include "format/records.h"
#include "platform/platform.h"
#include "playback/deliver.h"
#include "playback/lifecycle.h"
#include "playback/player_thread.h"
#include "slots/player_slot.h"
#include "video/display_output.h"

namespace kapl {

namespace {

constexpr uint8_t SILENCE = 128;  // 8-bit unsigned PCM

// Contexts closed from a frame callback while packets of the slot were being
// handled on that thread, closed when the outermost packet returns. Only the
// thread holding the slot's control lock touches them.
constexpr int MAX_DEFERRED_CLOSES = 4;
struct PacketState {
    int depth = 0;  // packets of the slot being handled on the lock's thread
    DecoderContext* deferred[MAX_DEFERRED_CLOSES] = {};
    int deferredCount = 0;
};
PacketState g_packets[MAX_PLAYERS];

struct PacketRun {
    int index;
    const uint8_t* packet;
};

// One packet: key-frame wait, audio, frame word test, decode and delivery,
// starvation count. Runs under the fault guard.
void HandlePacket(void* parameter) {
    const auto& run = *static_cast<const PacketRun*>(parameter);
    PlayerSlot& slot = g_players[run.index];
    if (!slot.streamMode.get() || !slot.decoderActive.get()) return;

    const FrameWord word{LoadWord(run.packet + 4)};
    const uint8_t* payload = run.packet + RECORD_HEADER_BYTES;
    // The raw type ends the wait, before any other test.
    if (slot.waitKeyFrame.get()) {
        if (word.type() != FRAME_TYPE_KEY) return;
        slot.waitKeyFrame.set(0);
    }

    if (word.type() == FRAME_TYPE_AUDIO) {
        if (!slot.audioOn.acquire()) return;
        slot.framesSinceAudio.set(0);
        if (word.length() >= AUDIO_PAYLOAD_BYTES) {
            WriteAudioBlock(slot, payload, AudioSource::kStream);
        } else {
            // A short block is played as it is and padded with silence: the
            // packet holds no more bytes than its length says.
            uint8_t block[AUDIO_PAYLOAD_BYTES];
            std::memcpy(block, payload, word.length());
            std::memset(block + word.length(), SILENCE, AUDIO_PAYLOAD_BYTES - word.length());
            WriteAudioBlock(slot, block, AudioSource::kStream);
        }
        return;
    }

    DecoderContext* context = slot.decoder.get();
    if (ParseFrameWord(context, run.packet + 4) != 0) return;
    std::memcpy(context->inputBuffer, payload, context->inputLength);
    if (Decoder().decodeOneFrame(context) == 0) {
        DeliverFrame(slot, run.index,
                     PictureOf(*context, slot.decoderWidth.get(), slot.decoderHeight.get()));
    }
    if (slot.audioOn.acquire()) CountFrameWithoutAudio(slot);
}

// What the outermost packet of a slot does as it returns, holding the lock.
void FinishPackets(int index) {
    PacketState& state = g_packets[index];
    for (int i = 0; i < state.deferredCount; ++i) Decoder().close(state.deferred[i]);
    state.deferredCount = 0;
    PlayerSlot& slot = g_players[index];
    const auto pending = static_cast<PendingRelease>(
        slot.pendingRelease.exchange(static_cast<int32_t>(PendingRelease::kNone)));
    if (pending == PendingRelease::kPlayer) ReleasePlayerSlot(index);
}

}  // namespace

int OpenStreamDecoder(int index) {
    PlayerSlot& slot = g_players[index];
    const int32_t width = slot.width.get();
    const int32_t height = slot.height.get();
    DecoderContext* context = OpenDecoder(width, height);
    slot.decoder.set(context);
    if (context == nullptr) return 0;
    slot.decoderWidth.set(width);
    slot.decoderHeight.set(height);
    slot.waitKeyFrame.set(1);
    slot.decoderActive.set(1);
    return 1;
}

int CloseSlotDecoder(int index) {
    PlayerSlot& slot = g_players[index];
    DecoderContext* context = slot.decoder.get();
    PacketState& state = g_packets[index];
    if (context != nullptr && state.depth > 0 && state.deferredCount < MAX_DEFERRED_CLOSES) {
        // From the frame callback of a packet that may still decode with it.
        state.deferred[state.deferredCount++] = context;
    } else if (context != nullptr) {
        Decoder().close(context);
    }
    slot.decoderActive.set(0);
    return 1;
}

int OpenStream(int index, const HeaderData* header) {
    PlayerSlot& slot = g_players[index];
    SlotLockHolder lock(slot.control);
    if (slot.file.get() != platform::NO_FILE) {
        SetLastFailure("player %d has a recording open: a stream needs a player without one",
                       index);
        return 0;
    }
    if (header == nullptr) {
        SetLastFailure("player %d: no stream header given", index);
        return 0;
    }
    if (header->magic != RECORD_MAGIC) {
        SetLastFailure("player %d: not a stream header: its magic is 0x%08X, not 0x%08X", index,
                       static_cast<unsigned>(header->magic), static_cast<unsigned>(RECORD_MAGIC));
        return 0;
    }
    slot.streamMode.set(1);
    slot.waitKeyFrame.set(1);
    if (header->width != slot.width.get() || header->height != slot.height.get()) {
        if (slot.decoderActive.get()) CloseSlotDecoder(index);
        ReleaseSurface(slot);
        slot.width.set(header->width);
        slot.height.set(header->height);
        slot.headerExtra.set(header->headerExtra);
        slot.srcRect.set({0, 0, header->width, header->height});
    }
    if (slot.decoderActive.get()) return 1;
    if (OpenStreamDecoder(index)) return 1;
    const int32_t width = slot.width.get();
    const int32_t height = slot.height.get();
    if (!IsSupportedPictureSize(width, height)) {
        SetLastFailure("player %d: picture size %d x %d refused (each side 1 to %d pixels)", index,
                       static_cast<int>(width), static_cast<int>(height),
                       static_cast<int>(MAX_PICTURE_SIDE));
    } else {
        SetLastFailure("player %d: the decoder library cannot decode %d x %d pictures", index,
                       static_cast<int>(width), static_cast<int>(height));
    }
    return 0;
}

void WriteStreamPacket(int index, const StreamPacket* packet) {
    PlayerSlot& slot = g_players[index];
    {
        SlotLockHolder lock(slot.control);
        PacketState& state = g_packets[index];
        // Packets nest when a frame callback feeds a stream: the outer one's
        // mark comes back afterwards. Only the lock's holder writes the mark,
        // so what comes back is this thread's own, or none.
        const platform::ThreadId outer = slot.packetThread.get();
        slot.packetThread.set(platform::Services().threads->currentThread());
        ++state.depth;

        PacketRun run{index, reinterpret_cast<const uint8_t*>(packet)};
        if (!platform::Services().faultGuard->run(&HandlePacket, &run)) {
            KAPL_LOG(KAPL_LOG_ERROR, index,
                     "a fault while handling a stream packet was survived: the packet is dropped, "
                     "the stream waits for the next key frame");
            RecoverVideoAfterFault(slot);
            slot.waitKeyFrame.set(1);
        }

        --state.depth;
        slot.packetThread.set(outer);
        if (state.depth == 0) FinishPackets(index);
    }
    // A release of the library asked for from a callback on this thread, once
    // it decodes no player any more.
    FinishPendingLibraryRelease();
}

void CloseStream(int index) {
    PlayerSlot& slot = g_players[index];
    SlotLockHolder lock(slot.control);
    if (slot.streamMode.get() && slot.decoderActive.get()) CloseSlotDecoder(index);
    slot.streamMode.set(0);
}

}  // namespace kapl
