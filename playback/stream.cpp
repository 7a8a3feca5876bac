// Live stream input: each packet is tested, decoded and delivered inside the
// call that hands it over, on the caller's thread.
#include "playback/stream.h"

#include <cstring>

#include "api/last_error.h"
#include "api/log.h"
#include "audio/sound_output.h"
#include "decoder/decoder_library.h"
#include "format/records.h"
#include "platform/platform.h"
#include "playback/deliver.h"
#include "video/display_output.h"

namespace kapl {

namespace {

constexpr uint8_t SILENCE = 128;  // 8-bit unsigned PCM

const platform::Platform& Os() {
    return platform::Services();
}

struct PacketRun {
    int index;
    const uint8_t* packet;
};

// Steps a to g for one packet; runs under the fault guard.
void HandlePacket(void* parameter) {
    const auto& run = *static_cast<const PacketRun*>(parameter);
    PlayerSlot& slot = g_players[run.index];
    if (!slot.streamMode.get() || !slot.decoderActive.get()) return;

    const FrameWord word{LoadWord(run.packet + 4)};
    const uint8_t* payload = run.packet + RECORD_HEADER_BYTES;
    if (slot.waitKeyFrame.get()) {
        if (word.type() != FRAME_TYPE_KEY) return;
        slot.waitKeyFrame.set(0);
    }

    if (word.type() == FRAME_TYPE_AUDIO) {
        if (!slot.audioOn.get()) return;
        slot.framesSinceAudio.set(0);
        if (word.length() >= AUDIO_PAYLOAD_BYTES) {
            WriteAudioBlock(slot, payload);
        } else {
            // A short block is played as it is and padded with silence: the
            // packet holds no more bytes than its length says.
            uint8_t block[AUDIO_PAYLOAD_BYTES];
            std::memcpy(block, payload, word.length());
            std::memset(block + word.length(), SILENCE, AUDIO_PAYLOAD_BYTES - word.length());
            WriteAudioBlock(slot, block);
        }
        return;
    }

    DecoderContext* context = slot.decoder.get();
    if (ParseFrameWord(context, run.packet + 4) != 0) return;
    std::memcpy(context->inputBuffer, payload, context->inputLength);
    slot.streamContext.set(context);
    if (Os().decoder->decodeOneFrame(context) == 0) DeliverFrame(slot, run.index, context);
    if (slot.audioOn.get()) CountFrameWithoutAudio(slot);
}

// The checks of KAPL_OpenStream before anything changes; a refusal sets
// the reason.
bool AcceptStreamHeader(int index, const PlayerSlot& slot, const HeaderData* header) {
    if (slot.file.get() != platform::kNoFile) {
        SetLastFailure("player %d has a recording open: a stream needs a player without one",
                       index);
        return false;
    }
    if (header == nullptr) {
        SetLastFailure("player %d: no stream header given", index);
        return false;
    }
    if (header->magic != RECORD_MAGIC) {
        SetLastFailure("player %d: not a stream header: its magic is 0x%08X, not 0x%08X", index,
                       static_cast<unsigned>(header->magic), static_cast<unsigned>(RECORD_MAGIC));
        return false;
    }
    return true;
}

void ReportDecoderRefusal(int index, int32_t width, int32_t height) {
    if (!IsSupportedPictureSize(width, height)) {
        SetLastFailure("player %d: picture size %d x %d refused (each side 1 to %d pixels)", index,
                       static_cast<int>(width), static_cast<int>(height),
                       static_cast<int>(kMaxPictureSide));
    } else {
        SetLastFailure("player %d: the decoder library cannot decode %d x %d pictures", index,
                       static_cast<int>(width), static_cast<int>(height));
    }
}

}  // namespace

int OpenStreamDecoder(int index) {
    PlayerSlot& slot = g_players[index];
    DecoderContext* context = OpenDecoder(*Os().decoder, slot.width.get(), slot.height.get());
    slot.decoder.set(context);
    if (context == nullptr) return 0;
    slot.waitKeyFrame.set(1);
    slot.decoderActive.set(1);
    return 1;
}

int CloseSlotDecoder(int index) {
    PlayerSlot& slot = g_players[index];
    DecoderContext* context = slot.decoder.get();
    if (context != nullptr && context == slot.streamContext.get() &&
        slot.streamThread.get() == Os().threads->currentThread()) {
        // Asked from the frame callback of the packet that is decoding with
        // this context: it is closed once that packet is done with it.
        slot.closeAfterPacket.set(context);
    } else {
        Os().decoder->close(context);
    }
    slot.decoderActive.set(0);
    return 1;
}

}  // namespace kapl

using namespace kapl;

extern "C" {

int KAPL_CALL KAPL_OpenStream(int index, const HeaderData* header, int) {
    if (!AcceptPlayerIndex(index)) return 0;
    PlayerSlot& slot = g_players[index];
    if (!AcceptStreamHeader(index, slot, header)) return 0;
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
    ReportDecoderRefusal(index, slot.width.get(), slot.height.get());
    return 0;
}

int KAPL_CALL KAPL_WriteToStreamOneFrame(int index, const StreamPacket* packet, int) {
    if (!IsPlayerIndex(index) || packet == nullptr) return 1;
    const auto* bytes = reinterpret_cast<const uint8_t*>(packet);
    if (LoadWord(bytes) != RECORD_MAGIC) return 1;
    PlayerSlot& slot = g_players[index];

    // Packets may nest (a frame callback that feeds the same stream): keep
    // the outer packet's marks and put them back afterwards.
    const platform::ThreadId outerThread = slot.streamThread.get();
    DecoderContext* const outerContext = slot.streamContext.get();
    slot.streamThread.set(Os().threads->currentThread());
    slot.streamContext.set(nullptr);

    PacketRun run{index, bytes};
    if (!Os().faultGuard->run(&HandlePacket, &run)) {
        KAPL_LOG(KAPL_LOG_ERROR, index,
                 "a fault while handling a stream packet was survived: the packet is dropped, the "
                 "stream waits for the next key frame");
        RecoverVideoAfterFault(slot);
        slot.waitKeyFrame.set(1);
    }

    DecoderContext* const done = slot.streamContext.get();
    slot.streamThread.set(outerThread);
    slot.streamContext.set(outerContext);
    if (done != nullptr && done != outerContext && slot.closeAfterPacket.get() == done) {
        slot.closeAfterPacket.set(nullptr);
        Os().decoder->close(done);
        if (g_libraryReleasePending.get() == kReleaseAfterPacket) FinishLibraryRelease();
    }
    return 1;
}

int KAPL_CALL KAPL_CloseStream(int index) {
    if (IsPlayerIndex(index)) {
        PlayerSlot& slot = g_players[index];
        if (slot.streamMode.get() && slot.decoderActive.get()) CloseSlotDecoder(index);
        slot.streamMode.set(0);
    }
    return 1;
}

}  // extern "C"
