// Live stream input: each packet is tested, decoded and delivered inside the
// call that hands it over, on the caller's thread.
#include "playback/stream.h"

#include <cstring>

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
    if (!IsPlayerIndex(index)) return 0;
    PlayerSlot& slot = g_players[index];
    if (slot.file.get() != platform::kNoFile) return 0;
    if (header == nullptr || header->magic != RECORD_MAGIC) return 0;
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
    return OpenStreamDecoder(index);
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
