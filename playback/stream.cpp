#include "playback/stream.h"
#include "report/last_error.h"
#include "report/log.h"

#include <cstdio>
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

// One packet in flight: what it decodes with, taken under the control
// mutex as it begins.
struct PacketRun {
    int index;
    const uint8_t* packet;
    uint8_t frameWord[4];  // read from the packet once, before its size was checked
    DecoderContext* context;
    int32_t width;  // picture size the decoder was opened for
    int32_t height;
};

// One packet: key-frame wait, audio, frame word test, decode and delivery,
// starvation count. Runs under the fault guard, holding no lock.
void HandlePacket(void* parameter) {
    const auto& run = *static_cast<const PacketRun*>(parameter);
    PlayerSlot& slot = g_players[run.index];

    const FrameWord word{LoadWord(run.frameWord)};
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

    DecoderContext* context = run.context;
    if (ParseFrameWord(context, run.frameWord) != 0) return;
    std::memcpy(context->inputBuffer, payload, context->inputLength);
    if (Decoder().decodeOneFrame(context) == 0) {
        DeliverFrame(slot, run.index, PictureOf(*context, run.width, run.height));
    }
    if (slot.audioOn.acquire()) CountFrameWithoutAudio(slot);
}

enum class Admission { kHandle, kIgnore, kBusy };

// Marks the calling thread as the slot's packet, holding the control mutex.
Admission AdmitPacket(int index, PacketRun& run) {
    PlayerSlot& slot = g_players[index];
    platform::MutexHolder hold(slot.control);
    if (!LibraryStarted() || !slot.streamMode.get() || !slot.decoderActive.get())
        return Admission::kIgnore;
    if (slot.packetThread.get() != 0) {
        // Another packet of this stream is being handled (on another thread,
        // or by a callback feeding its own stream): this one cannot be
        // decoded in order, so the stream starts again at a key frame.
        slot.waitKeyFrame.set(1);
        return Admission::kBusy;
    }
    slot.packetThread.set(platform::Services().threads->currentThread());
    slot.packetDecoder.set(slot.decoder.get());
    // Any packet keeps the stream's sound playing (audio/ring_watch.h).
    slot.packetTick.set(platform::Services().clock->tickCount());
    run.context = slot.decoder.get();
    run.width = slot.width.get();
    run.height = slot.height.get();
    return Admission::kHandle;
}

// The packet leaves the slot, holding the control mutex: closes its decoder
// if it was closed meanwhile, and does what was left to the last user.
void ReleasePacket(int index, const PacketRun& run) {
    PlayerSlot& slot = g_players[index];
    platform::MutexHolder hold(slot.control);
    slot.packetThread.set(0);
    slot.packetDecoder.set(nullptr);
    if (!slot.decoderActive.get() || slot.decoder.get() != run.context)
        Decoder().close(run.context);
    SettleSlot(index);
    slot.changed.notifyAll();
}

}  // namespace

int OpenStreamDecoder(int index) {
    PlayerSlot& slot = g_players[index];
    const int32_t width = slot.width.get();
    const int32_t height = slot.height.get();
    DecoderContext* context = OpenDecoder(width, height);
    slot.decoder.set(context);
    if (context == nullptr) return 0;
    slot.waitKeyFrame.set(1);
    slot.decoderActive.set(1);
    return 1;
}

int CloseSlotDecoder(int index) {
    PlayerSlot& slot = g_players[index];
    DecoderContext* context = slot.decoder.get();
    // A packet in flight that decodes with it closes it as it leaves.
    const bool inUse = slot.packetThread.get() != 0 && slot.packetDecoder.get() == context;
    if (context != nullptr && !inUse) Decoder().close(context);
    slot.decoder.set(nullptr);
    slot.decoderActive.set(0);
    return 1;
}

int OpenStream(int index, const HeaderData* given) {
    PlayerSlot& slot = g_players[index];
    // The application's header is read before any lock is taken.
    if (given == nullptr) {
        SetLastFailure("player %d: no stream header given", index);
        return 0;
    }
    const HeaderData copy = *given;
    const HeaderData* header = &copy;
    platform::MutexHolder hold(slot.control);
    // Under the mutex: a shutdown that has passed this slot already would
    // never close a decoder opened now.
    if (!LibraryStarted()) {
        SetLastFailure("player %d: the library is not started (KAPL_InitSDK)", index);
        return 0;
    }
    if (slot.file.get() != platform::NO_FILE) {
        SetLastFailure("player %d has a recording open: a stream needs a player without one",
                       index);
        return 0;
    }
    if (header->magic != RECORD_MAGIC) {
        SetLastFailure("player %d: not a stream header: its magic is 0x%08X, not 0x%08X", index,
                       static_cast<unsigned>(header->magic), static_cast<unsigned>(RECORD_MAGIC));
        return 0;
    }
    // A damaged header's size changes nothing: no surface, buffer or
    // decoder is ever sized from it.
    if (!IsSupportedPictureSize(header->width, header->height)) {
        SetLastFailure("player %d: picture size %d x %d refused (each side 1 to %d pixels)", index,
                       static_cast<int>(header->width), static_cast<int>(header->height),
                       static_cast<int>(MAX_PICTURE_SIDE));
        return 0;
    }
    slot.streamMode.set(1);
    slot.waitKeyFrame.set(1);
    if (header->width != slot.width.get() || header->height != slot.height.get()) {
        if (slot.decoderActive.get()) CloseSlotDecoder(index);
        // A surface a user still draws into goes when the last user leaves.
        if (!HasUsers(slot)) ReleaseSurface(slot);
        slot.width.set(header->width);
        slot.height.set(header->height);
        slot.headerExtra.set(header->headerExtra);
        slot.srcRect.set({0, 0, header->width, header->height});
    }
    if (slot.decoderActive.get()) return 1;
    if (OpenStreamDecoder(index)) return 1;
    SetLastFailure("player %d: the decoder library cannot decode %d x %d pictures", index,
                   static_cast<int>(slot.width.get()), static_cast<int>(slot.height.get()));
    return 0;
}

namespace {

// A packet that is not what it claims: refused with the reason, and the
// stream, which lost a frame, starts again at its next key frame.
int RefusePacket(int index, const char* reason) {
    SetLastFailure("player %d: stream packet refused: %s", index, reason);
    KAPL_LOG(KAPL_LOG_WARNING, index,
             "stream packet refused: %s; the stream waits for the next key frame", reason);
    PlayerSlot& slot = g_players[index];
    platform::MutexHolder hold(slot.control);
    if (slot.streamMode.get()) slot.waitKeyFrame.set(1);
    return 0;
}

}  // namespace

int WriteStreamPacket(int index, const uint8_t* packet, uint32_t size) {
    // The frame word is read once: the application may change its buffer
    // meanwhile, and the length that was checked is the one that is used.
    if (size != PACKET_UNSIZED) {
        if (packet == nullptr) return RefusePacket(index, "no packet given");
        if (size < RECORD_HEADER_BYTES) {
            char reason[96];
            std::snprintf(reason, sizeof reason,
                          "%u bytes are shorter than its magic and frame word",
                          static_cast<unsigned>(size));
            return RefusePacket(index, reason);
        }
    }
    PacketRun run{index, packet, {}, nullptr, 0, 0};
    std::memcpy(run.frameWord, packet + 4, sizeof run.frameWord);
    if (size != PACKET_UNSIZED) {
        if (LoadWord(packet) != RECORD_MAGIC) return RefusePacket(index, "no record magic");
        const FrameWord word{LoadWord(run.frameWord)};
        if (word.length() > size - RECORD_HEADER_BYTES) {
            char reason[96];
            std::snprintf(reason, sizeof reason,
                          "its frame word claims %u payload bytes, the packet holds %u",
                          static_cast<unsigned>(word.length()),
                          static_cast<unsigned>(size - RECORD_HEADER_BYTES));
            return RefusePacket(index, reason);
        }
    }
    switch (AdmitPacket(index, run)) {
        case Admission::kIgnore:
            return 1;
        case Admission::kBusy:
            KAPL_LOG(KAPL_LOG_WARNING, index,
                     "a stream packet came while another packet of the stream was being handled: "
                     "dropped, the stream waits for the next key frame");
            return 1;
        case Admission::kHandle:
            break;
    }
    PlayerSlot& slot = g_players[index];
    if (!platform::Services().faultGuard->run(&HandlePacket, &run)) {
        RecoverAfterFault(slot);
        slot.waitKeyFrame.set(1);
        KAPL_LOG(KAPL_LOG_ERROR, index,
                 "a fault while handling a stream packet was survived: the packet is dropped, "
                 "the stream waits for the next key frame");
    }
    ReleasePacket(index, run);
    // A shutdown asked for from a callback, once this thread decodes no
    // player any more.
    FinishAskedLibraryRelease(/*selfCounted=*/false);
    return 1;
}

void CloseStream(int index) {
    PlayerSlot& slot = g_players[index];
    platform::MutexHolder hold(slot.control);
    if (slot.streamMode.get()) {
        // No more blocks come: the ring would repeat its last seconds.
        StopSoundRing(slot);
        slot.soundPlaying.set(0);
    }
    if (slot.streamMode.get() && slot.decoderActive.get()) CloseSlotDecoder(index);
    slot.streamMode.set(0);
    // From an application thread: once it returns, no callback of this
    // stream runs any more. On a decoding thread it only closes.
    if (!OnDecodingThread()) {
        slot.changed.waitUntil(slot.control, [&] { return slot.packetThread.get() == 0; });
    }
}

}  // namespace kapl
