// Live streams: opening, packet handling on the caller's thread, closing.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "playback/lifecycle.h"
#include "playback/stream.h"
#include "tests/fixtures/guarded_buffer.h"
#include "tests/unit/playback_fixture.h"
#include "tests/unit/slot_snapshot.h"

namespace kapl::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Drives live streams through the public KAPL calls and checks the outcome in the fakes, in the
// player's slot in g_players and in FrameLog. Each payload is filled with one byte value, which
// FrameLog reports for a delivered frame, so a list such as {1, 4, 6} tells which packets got
// through and in what order. Packets are handled before the sending call returns, so the tests can
// check results straight after Send without waiting.
class Stream : public PlaybackTest {
  protected:
    // Creates a player and opens a stream on it. The open is checked with EXPECT, so the player
    // number comes back even when opening fails. `extra` ends up in the slot's headerExtra, which
    // the reopen tests use to tell whose header was taken.
    int OpenStreamPlayer(int32_t width = 352, int32_t height = 288, int32_t extra = 0) {
        const int player = KAPL_CreatePlayer();
        header_ = HeaderData{KAPL_MAGIC, width, height, 0, 0, extra};
        EXPECT_EQ(KAPL_OpenStream(player, &header_, 0), 1);
        return player;
    }
    // Hands over one packet of `type` whose payload is `length` bytes of `value`.
    int Send(int player, uint32_t type, uint8_t value, uint32_t length = 16) {
        // The encoded record is a temporary that lives until SendRaw returns, which is long enough
        // because the packet is handled within the call.
        return SendRaw(player, tools::EncodeRecord(type, Bytes(length, value)));
    }
    int SendRaw(int player, const Bytes& packet) {
        return KAPL_WriteToStreamOneFrame(player,
                                          reinterpret_cast<const StreamPacket*>(packet.data()), 0);
    }
    // Plants a ring directly in the slot and marks audio as on, so sound tests need no audio
    // preview call. The ring is returned so that a test can read its bytes back.
    platform::SoundRing* GiveSoundRing(int player) {
        platform::SoundRing* ring = fake_.sound.createRing(nullptr);
        g_players[player].soundBuffer.set(ring);
        g_players[player].audioOn.set(1);
        return ring;
    }

    // Kept as a member so that a test can reopen the stream with the very header it was first
    // opened with.
    HeaderData header_{};
};

// The audio packet and delta 1 come before any key frame and are dropped, yet both calls return 1,
// so the return value does not tell whether a packet was used. Key 2 ends the wait, and from then
// on delta 3 and the type 4 packet are decoded too.
TEST_F(Stream, DropsPacketsUntilAKeyFrameThenDecodesOnTheCallersThread) {
    const int player = OpenStreamPlayer();
    EXPECT_EQ(Send(player, tools::TYPE_AUDIO, 0x80, 320), 1);
    EXPECT_EQ(Send(player, tools::TYPE_DELTA, 1), 1);
    EXPECT_EQ(Send(player, tools::TYPE_KEY, 2), 1);
    EXPECT_EQ(Send(player, tools::TYPE_DELTA, 3), 1);
    EXPECT_EQ(Send(player, 4, 4), 1);
    EXPECT_EQ(FrameLog::Values(), (Bytes{2, 3, 4}));
    for (const FakeDecoder::Decode& d : fake_.decoder.decodes())
        EXPECT_EQ(d.thread, fake_.threads.currentThread());
    // A stream counts no frames and keeps no key-frame position.
    EXPECT_EQ(g_players[player].frameNumber.get(), 0);
    // No library thread is started for a stream, which is why the decodes above must carry the
    // caller's thread.
    EXPECT_EQ(fake_.threads.started.load(), 0);
}

// The empty key frame does not reach the decoder: the single decode counted is that of delta 5.
// That delta would have been dropped had the empty key frame not ended the wait.
TEST_F(Stream, KeyFrameOfLengthZeroEndsTheWaitAndIsDropped) {
    const int player = OpenStreamPlayer();
    Send(player, tools::TYPE_KEY, 0, 0);
    Send(player, tools::TYPE_DELTA, 5);
    EXPECT_EQ(FrameLog::Values(), (Bytes{5}));
    EXPECT_EQ(fake_.decoder.decodes().size(), 1u);
}

// In the unsized form a refusal leaves the stream running. The closing delta 2 is sent without a
// new key frame and must still be decoded, which proves that none of the refusals before it
// restarted the wait.
TEST_F(Stream, RefusedPacketsAreDroppedAndEveryCallReturnsOne) {
    const int player = OpenStreamPlayer();
    Send(player, tools::TYPE_KEY, 1);
    EXPECT_EQ(SendRaw(player, tools::EncodeRecord(5, Bytes(16, 9))), 1);  // type 5
    fake_.decoder.inputCapacity = 1048564;
    Bytes tooLong = tools::EncodeRecord(tools::TYPE_DELTA, Bytes(16, 9));
    // Claims 1048565 bytes, one more than the input capacity set above, while the packet really
    // carries 16. The frame word sits at offset 4, behind the four bytes at the start of the
    // record, so it can be patched in place.
    const uint32_t word = tools::MakeFrameWord(tools::TYPE_DELTA, 1048565);
    std::memcpy(&tooLong[4], &word, 4);
    EXPECT_EQ(SendRaw(player, tooLong), 1);  // longer than the input capacity
    Bytes noMagic = tools::EncodeRecord(tools::TYPE_DELTA, Bytes(16, 9));
    noMagic[0] = 'X';
    EXPECT_EQ(SendRaw(player, noMagic), 1);
    EXPECT_EQ(KAPL_WriteToStreamOneFrame(player, nullptr, 0), 1);
    // Player numbers -1 and 32 lie outside the table. Comparing snapshots shows that such a call
    // changes no slot, which the return value of 1 would not reveal.
    const auto before = TableSnapshot();
    EXPECT_EQ(Send(-1, tools::TYPE_KEY, 9), 1);
    EXPECT_EQ(Send(32, tools::TYPE_KEY, 9), 1);
    EXPECT_EQ(TableSnapshot(), before);
    Send(player, tools::TYPE_DELTA, 2);
    EXPECT_EQ(FrameLog::Values(), (Bytes{1, 2}));
}

// ---- Packets that carry their size.

std::string LastErrorText() {
    // Zero-filled so that the result is a valid, empty string if the call writes nothing.
    char text[256] = {};
    KAPL_GetLastErrorText(text, sizeof text);
    return text;
}

// Takes the size apart from the vector's own length, so a test can state a size that is smaller
// than the bytes present, or even negative.
int SendSized(int player, const Bytes& packet, int size) {
    return KAPL_WriteToStreamOneFrameSized(
        player, reinterpret_cast<const StreamPacket*>(packet.data()), size);
}

// One packet and the size stated for it. A record is 8 bytes ahead of its payload, so 16 payload
// bytes make 24: an adjustment of -1 states 23, -16 states 8 (nothing but the head), -17 states 7,
// and -1000 states -976.
struct SizedCase {
    const char* name;
    uint32_t payload;    // bytes of payload the packet has
    int sizeAdjustment;  // added to the packet's real size
    bool breakMagic;
    int result;
    const char* reason;  // in the failure text when refused
};

class StreamSized : public Stream, public ::testing::WithParamInterface<SizedCase> {};

// A refused packet is never decoded, and the stream, which lost a frame,
// waits for its next key frame; a taken one decodes as the unsized form does.
TEST_P(StreamSized, TakesOrRefusesThePacketBySize) {
    const SizedCase& c = GetParam();
    const int player = OpenStreamPlayer();
    ASSERT_EQ(Send(player, tools::TYPE_KEY, 1), 1);
    Bytes packet = tools::EncodeRecord(tools::TYPE_DELTA, Bytes(c.payload, 2));
    if (c.breakMagic) packet[0] = 'X';
    const int size = static_cast<int>(packet.size()) + c.sizeAdjustment;
    // Grows the buffer when the stated size exceeds the record, so that RoomToSpare's 124 bytes
    // really exist; the 0xEE filler differs from the payload value 2. The buffer is not shrunk for
    // short sizes. The clamp to 0 must come before the cast, since a negative int would turn into
    // a huge size_t.
    packet.resize(std::max<size_t>(packet.size(), static_cast<size_t>(std::max(size, 0))), 0xEE);
    EXPECT_EQ(SendSized(player, packet, size), c.result);
    if (c.result == 0) {
        EXPECT_NE(LastErrorText().find(c.reason), std::string::npos) << LastErrorText();
    }
    // Delta 3 is the probe: it is delivered if the packet was taken and dropped if the stream is
    // waiting again. Key 4 then shows that the stream recovers in either case.
    Send(player, tools::TYPE_DELTA, 3);
    Send(player, tools::TYPE_KEY, 4);
    EXPECT_EQ(FrameLog::Values(), c.result ? (Bytes{1, 2, 3, 4}) : (Bytes{1, 4})) << c.name;
}

// The last argument turns each case's name into part of the test name, so names must be unique and
// made of letters and digits, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamSized,
    ::testing::Values(SizedCase{"Exact", 16, 0, false, 1, ""},
                      SizedCase{"RoomToSpare", 16, 100, false, 1, ""},
                      SizedCase{"OneByteShort", 16, -1, false, 0, "claims 16 payload bytes"},
                      SizedCase{"OnlyTheFrameWord", 16, -16, false, 0, "the packet holds 0"},
                      SizedCase{"ShorterThanTheFrameWord", 16, -17, false, 0, "shorter than"},
                      SizedCase{"NegativeSize", 16, -1000, false, 0, "shorter than"},
                      SizedCase{"NoMagic", 16, 0, true, 0, "no record magic"}),
    [](const auto& info) { return std::string(info.param.name); });

// A frame word that claims more than the packet holds is caught before a
// byte beyond the packet is read: the packet ends at an inaccessible page.
TEST_F(Stream, SizedPacketIsNeverReadBeyondItsSize) {
    const int player = OpenStreamPlayer();
    Send(player, tools::TYPE_KEY, 1);
    // Both kinds of packet are tried. When the audio packet arrives, the refused delta has already
    // set the stream waiting for a key frame, and the call must still answer 0: the size is judged
    // even while packets are being dropped.
    for (const uint32_t type : {tools::TYPE_DELTA, tools::TYPE_AUDIO}) {
        Bytes claim = tools::EncodeRecord(type, Bytes(320, 0x90));
        // Cuts the record to 24 bytes after encoding, so its frame word still says 320.
        claim.resize(8 + 16);  // 16 bytes of payload given, 320 claimed
        // The end of the packet lies directly against the inaccessible page, so touching byte 24
        // would fault instead of quietly reading neighbouring memory.
        GuardedBuffer packet(claim.size(), GuardedBuffer::Edge::kEnd);
        std::memcpy(packet.data(), claim.data(), claim.size());
        EXPECT_EQ(KAPL_WriteToStreamOneFrameSized(
                      player, reinterpret_cast<const StreamPacket*>(packet.data()),
                      static_cast<int>(claim.size())),
                  0);
    }
    EXPECT_EQ(fake_.decoder.decodes().size(), 1u);
}

// Covers refusals that stem from the arguments and not from the record. Unlike the unsized form,
// which returns 1 for a null packet or a player number outside the table, the sized form returns 0
// for both.
TEST_F(Stream, SizedRefusalsOfTheCallItself) {
    const int player = OpenStreamPlayer();
    EXPECT_EQ(KAPL_WriteToStreamOneFrameSized(player, nullptr, 100), 0);
    EXPECT_NE(LastErrorText().find("no packet given"), std::string::npos);
    const Bytes key = tools::EncodeRecord(tools::TYPE_KEY, Bytes(16, 1));
    const auto before = TableSnapshot();
    for (int index : {-1, 32}) EXPECT_EQ(SendSized(index, key, static_cast<int>(key.size())), 0);
    EXPECT_EQ(TableSnapshot(), before);
    // A player without a stream takes the packet and drops it, as the
    // unsized form does.
    const int idle = KAPL_CreatePlayer();
    EXPECT_EQ(SendSized(idle, key, static_cast<int>(key.size())), 1);
    EXPECT_TRUE(FrameLog::Values().empty());
}

TEST_F(Stream, FaultWhileHandlingAPacketWaitsForTheNextKeyFrame) {
    const int player = OpenStreamPlayer();
    Send(player, tools::TYPE_KEY, 1);
    // The decoder faults on this payload, but the call still returns 1 and the test process goes
    // on. The faulted frame is not logged, and the wait for a key frame begins again.
    EXPECT_EQ(Send(player, tools::TYPE_DELTA, FakeDecoder::FAULT_BYTE), 1);
    Send(player, tools::TYPE_DELTA, 3);  // dropped
    // Moves the fault from the decoder to the application's callback. Frame 4 is in the log
    // because it is recorded before this hook runs, but delta 5 is dropped just as after a decoder
    // fault.
    FrameLog::onFrame = [](const Delivered& d) {
        if (d.value == 4) {
            RaiseAccessViolation();  // in the application's callback
        }
    };
    Send(player, tools::TYPE_KEY, 4);
    Send(player, tools::TYPE_DELTA, 5);  // dropped
    Send(player, tools::TYPE_KEY, 6);
    EXPECT_EQ(FrameLog::Values(), (Bytes{1, 4, 6}));
}

// The fault handlers that the packets' guard installed go back at shutdown:
// what the application had before is in force again, and nothing points
// into a library that may be unloaded next.
TEST_F(Stream, ShutdownGivesTheFaultSignalsBack) {
    // Must come before `before` is read; otherwise that could record the guard's own handler as
    // the application's, and the later comparisons would mean nothing.
    fake_.faultGuard.releaseHandlers();  // a guard of an earlier test may hold them
    struct sigaction before {};
    // With a null new action, sigaction just reports the installed one and changes nothing.
    sigaction(SIGSEGV, nullptr, &before);
    const int player = OpenStreamPlayer();
    Send(player, tools::TYPE_KEY, 1);
    struct sigaction during {};
    sigaction(SIGSEGV, nullptr, &during);
    // The handler is in place after the first packet has been handled and stays there between
    // packets, so it is shutdown that has to give it back.
    EXPECT_NE(during.sa_sigaction, before.sa_sigaction);
    EXPECT_EQ(KAPL_ReleaseSDK(), 1);
    struct sigaction after {};
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
    // (The C library adds a flag of its own, SA_RESTORER, to every action it
    // installs, so the kind of handler is what is compared.)
    EXPECT_EQ(after.sa_flags & SA_SIGINFO, before.sa_flags & SA_SIGINFO);
    // Started again, the next packet's guard takes them and survives a
    // fault in the decoder as before.
    ASSERT_EQ(KAPL_InitSDK(), 1);
    // A restarted library has no stream left, so a new player is opened and sent a key frame
    // first. Without it the faulting delta would be dropped before reaching the decoder.
    const int again = OpenStreamPlayer();
    Send(again, tools::TYPE_KEY, 2);
    EXPECT_EQ(Send(again, tools::TYPE_DELTA, FakeDecoder::FAULT_BYTE), 1);
    struct sigaction restarted {};
    sigaction(SIGSEGV, nullptr, &restarted);
    EXPECT_EQ(restarted.sa_sigaction, during.sa_sigaction);
}

// Never called: the application's fault handler, installed once the library
// is shut down.
void ApplicationFaultHandler(int, siginfo_t*, void*) {}

// After shutdown a packet is ignored and takes no fault signal: the handler
// that the application installed then stays the installed one.
TEST_F(Stream, PacketAfterShutdownLeavesTheApplicationsFaultHandler) {
    const int player = OpenStreamPlayer();
    Send(player, tools::TYPE_KEY, 1);  // the packets' guard takes the signals
    EXPECT_EQ(KAPL_ReleaseSDK(), 1);
    struct sigaction application {};
    application.sa_sigaction = ApplicationFaultHandler;
    // SA_SIGINFO selects the three-argument handler form, which is the one stored in sa_sigaction.
    application.sa_flags = SA_SIGINFO;
    sigemptyset(&application.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGSEGV, &application, &saved), 0);
    // Counted after shutdown, so the comparison below covers exactly the three packets sent next.
    const size_t decodes = fake_.decoder.decodes().size();
    for (const uint32_t type : {tools::TYPE_KEY, tools::TYPE_DELTA, tools::TYPE_AUDIO})
        EXPECT_EQ(Send(player, type, 2), 1);
    struct sigaction after {};
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_TRUE(after.sa_flags & SA_SIGINFO);
    EXPECT_EQ(after.sa_sigaction, ApplicationFaultHandler);
    EXPECT_EQ(fake_.decoder.decodes().size(), decodes);
    EXPECT_EQ(FrameLog::Values(), (Bytes{1}));
    // Puts back what was installed before, so that later tests do not inherit this handler. The
    // checks above are EXPECTs, which carry on after a failure, so this line is still reached.
    sigaction(SIGSEGV, &saved, nullptr);
}

// Reopening at 352 x 288 keeps the one decoder already open, and the slot keeps headerExtra 11
// from the first header instead of taking 22. The wait for a key frame does start over, so delta 2
// is lost.
TEST_F(Stream, SameSizeReopenKeepsTheDecoderAndWaitsForAKeyFrameAgain) {
    const int player = OpenStreamPlayer(352, 288, 11);
    Send(player, tools::TYPE_KEY, 1);
    HeaderData again{KAPL_MAGIC, 352, 288, 0, 0, 22};
    EXPECT_EQ(KAPL_OpenStream(player, &again, 0), 1);
    EXPECT_EQ(fake_.decoder.opens(), 1);
    EXPECT_EQ(g_players[player].headerExtra.get(), 11);
    Send(player, tools::TYPE_DELTA, 2);  // dropped: waiting again
    Send(player, tools::TYPE_KEY, 3);
    EXPECT_EQ(FrameLog::Values(), (Bytes{1, 3}));
}

TEST_F(Stream, SizeChangeReopensTheDecoderAndReleasesTheSurface) {
    const int player = OpenStreamPlayer(352, 288);
    PlayerSlot& slot = g_players[player];
    // The surface and a partial source rectangle are planted by hand, giving the reopen something
    // of the old size to get rid of.
    slot.surface.set(g_display.get()->createSurface(platform::SurfaceFormat::kYuy2, 352, 288));
    slot.srcRect.set({10, 10, 20, 20});
    HeaderData bigger{KAPL_MAGIC, 704, 576, 0, 0, 3};
    EXPECT_EQ(KAPL_OpenStream(player, &bigger, 0), 1);
    EXPECT_EQ(fake_.decoder.opens(), 2);
    // Two opens but one live context: the old decoder was closed and not leaked. The source
    // rectangle goes back to the whole new picture, since one chosen for the old size need not
    // suit the new one.
    EXPECT_EQ(fake_.decoder.liveContexts(), 1);
    EXPECT_EQ(fake_.decoder.lastOpenSize(), (std::pair<int32_t, int32_t>{704, 576}));
    EXPECT_EQ(slot.surface.get(), nullptr);
    EXPECT_EQ(slot.srcRect.get(), (platform::Rect{0, 0, 704, 576}));
    EXPECT_EQ(slot.headerExtra.get(), 3);
}

// Each refusal has to leave the table as it was: a recording already open, a player number outside
// the table, and a header whose magic is wrong.
TEST_F(Stream, RefusedWhileARecordingIsOpen) {
    const int player = OpenPlayer(RecordingBuilder().key(1));
    HeaderData header{KAPL_MAGIC, 704, 576, 0, 0, 0};
    const auto before = TableSnapshot();
    EXPECT_EQ(KAPL_OpenStream(player, &header, 0), 0);
    EXPECT_EQ(KAPL_OpenStream(-1, &header, 0), 0);
    EXPECT_EQ(KAPL_OpenStream(32, &header, 0), 0);
    header.magic = 0;
    EXPECT_EQ(KAPL_OpenStream(KAPL_CreatePlayer(), &header, 0), 0);
    // An id of -1 marks a free slot. The snapshot was taken before the extra player existed, and
    // this relies on CreatePlayer having handed out the slot right after `player`.
    g_players[player + 1].id.set(-1);  // undo the CreatePlayer above for the comparison
    EXPECT_EQ(TableSnapshot(), before);
}

// A failed open is not rolled back: it returns 0, yet streamMode is 1 while decoderActive is 0.
// Code that wants to know whether packets can be decoded must therefore look at decoderActive.
// Opening again with the same header does try the decoder again, although the size has not
// changed.
TEST_F(Stream, DecoderRefusedLeavesStreamModeWithoutDecoderUntilTriedAgain) {
    fake_.decoder.refuseOpen = true;
    const int player = KAPL_CreatePlayer();
    HeaderData header{KAPL_MAGIC, 352, 288, 0, 0, 0};
    EXPECT_EQ(KAPL_OpenStream(player, &header, 0), 0);
    EXPECT_EQ(g_players[player].streamMode.get(), 1);
    EXPECT_EQ(g_players[player].decoderActive.get(), 0);
    Send(player, tools::TYPE_KEY, 1);  // ignored
    fake_.decoder.refuseOpen = false;
    EXPECT_EQ(KAPL_OpenStream(player, &header, 0), 1);
    Send(player, tools::TYPE_KEY, 2);
    EXPECT_EQ(FrameLog::Values(), (Bytes{2}));
}

// After the close, key 2 is ignored even though it is a key frame, and the stream accepts frames
// again once reopened.
TEST_F(Stream, CloseThenPacketsAreIgnoredUntilReopened) {
    const int player = OpenStreamPlayer();
    Send(player, tools::TYPE_KEY, 1);
    EXPECT_EQ(KAPL_CloseStream(player), 1);
    EXPECT_EQ(fake_.decoder.liveContexts(), 0);
    EXPECT_EQ(g_players[player].streamMode.get(), 0);
    Send(player, tools::TYPE_KEY, 2);
    EXPECT_EQ(KAPL_OpenStream(player, &header_, 0), 1);
    Send(player, tools::TYPE_KEY, 3);
    EXPECT_EQ(FrameLog::Values(), (Bytes{1, 3}));
    // Closing is harmless where there is nothing to close: numbers outside the table and a player
    // that had no stream opened also get 1.
    EXPECT_EQ(KAPL_CloseStream(-1), 1);
    EXPECT_EQ(KAPL_CloseStream(32), 1);
    EXPECT_EQ(KAPL_CloseStream(KAPL_CreatePlayer()), 1);
}

// CloseStream returns 1 here as well but must not touch the recording's playback, so all five
// frames still arrive in order.
TEST_F(Stream, CloseStreamLeavesAPlayingRecordingAlone) {
    RecordingBuilder recording;
    for (int i = 0; i < 5; ++i) recording.key(static_cast<uint8_t>(i + 1));
    const int player = OpenPlayer(recording);
    ASSERT_EQ(KAPL_Play(player), 1);
    EXPECT_EQ(KAPL_CloseStream(player), 1);
    ASSERT_TRUE(WaitForEnd(player));
    EXPECT_EQ(FrameLog::Values(), (Bytes{1, 2, 3, 4, 5}));
}

// Opening a stream stores the header's size and extra value but not its frame count or rate. The
// slot still holds 2 frames and rate flag 1 from the recording, so the 999 and 0 in the stream's
// header do not show up.
TEST_F(Stream, HeaderDataReportsTheStreamWithTheSlotsEarlierCountAndRate) {
    const int player = OpenPlayer(RecordingBuilder({176, 144, 1, 0, 0}).key(1).key(2));
    KAPL_ReleasePlayer(player);
    // The test depends on getting the same slot back, since the earlier values live there; an
    // ASSERT stops it if another one is handed out.
    ASSERT_EQ(KAPL_CreatePlayer(), player);
    HeaderData header{KAPL_MAGIC, 352, 288, 999, 0, 7};
    ASSERT_EQ(KAPL_OpenStream(player, &header, 0), 1);
    HeaderData out{};
    EXPECT_EQ(KAPL_GetHeaderData(player, &out), 1);
    EXPECT_EQ(out.width, 352);
    EXPECT_EQ(out.height, 288);
    EXPECT_EQ(out.headerExtra, 7);
    EXPECT_EQ(out.totalFrames, 2);
    EXPECT_EQ(out.frameRateFlag, 1);
}

// Traces the count of video packets since the last audio: the key and three deltas make 4, audio
// resets it to 0, four deltas make 4 again, the refused type 5 leaves it at 4, and the failing
// delta makes 5, which stops the ring.
TEST_F(Stream, FiveVideoPacketsWithoutAudioStopTheSoundRing) {
    const int player = OpenStreamPlayer();
    GiveSoundRing(player);
    Send(player, tools::TYPE_KEY, 1);
    for (int i = 0; i < 3; ++i) Send(player, tools::TYPE_DELTA, 2);
    Send(player, tools::TYPE_AUDIO, 0x80, 320);  // back to 0
    for (int i = 0; i < 4; ++i) Send(player, tools::TYPE_DELTA, 2);
    // Forgets the sound calls made so far, so that the list below holds just what the fifth packet
    // causes.
    fake_.sound.clearCalls();
    Send(player, 5, 2);  // refused before decoding: not counted
    Send(player, tools::TYPE_DELTA, FakeDecoder::FAIL_BYTE);  // counted although it fails
    EXPECT_EQ(fake_.sound.calls(), (std::vector<std::string>{"stop ring#1"}));
    EXPECT_EQ(g_players[player].soundPlaying.get(), 0);
    Send(player, tools::TYPE_DELTA, 2);  // the count goes on without further stops
    EXPECT_EQ(fake_.sound.calls().size(), 1u);
}

// The sound of a closed stream stops at once: the ring does not repeat its
// last seconds until audio preview is switched off.
TEST_F(Stream, CloseStreamStopsItsSound) {
    const int player = OpenStreamPlayer();
    GiveSoundRing(player);
    Send(player, tools::TYPE_KEY, 1);
    for (int i = 0; i < 6; ++i) Send(player, tools::TYPE_AUDIO, 0x80, 320);
    // Makes sure the ring is really playing after the six audio packets; without that, the stop
    // expected from CloseStream would prove nothing.
    ASSERT_EQ(g_players[player].soundPlaying.get(), 1);
    fake_.sound.clearCalls();
    EXPECT_EQ(KAPL_CloseStream(player), 1);
    EXPECT_EQ(fake_.sound.calls(), (std::vector<std::string>{"stop ring#1"}));
    EXPECT_EQ(g_players[player].soundPlaying.get(), 0);
}

TEST_F(Stream, ShortAudioPacketIsPlayedAndPaddedWithSilence) {
    const int player = OpenStreamPlayer();
    platform::SoundRing* ring = GiveSoundRing(player);
    // Starts in the middle of the ring so that a write at the wrong position would show. The 100
    // bytes go to 640 to 739, silence of value 128 fills 740 to 959, and the position moves by the
    // full 320 to 960.
    g_players[player].ringWritePos.set(640);
    Send(player, tools::TYPE_KEY, 1);
    Send(player, tools::TYPE_AUDIO, 0x11, 100);
    const Bytes bytes = fake_.sound.ringBytes(ring);
    EXPECT_EQ(Bytes(bytes.begin() + 640, bytes.begin() + 740), Bytes(100, 0x11));
    EXPECT_EQ(Bytes(bytes.begin() + 740, bytes.begin() + 960), Bytes(220, 128));
    EXPECT_EQ(g_players[player].ringWritePos.get(), 960);
}

// Both calls in the callback are put off until the packet is finished: the bitmap request is
// served first, then the decoder is closed, and both are done when Send returns. Key 2 finds the
// stream closed and does not reach the callback again.
TEST_F(Stream, ClosingFromTheFrameCallbackWaitsForThePacketToBeDone) {
    const int player = OpenStreamPlayer();
    // Four bytes for each pixel of the 352 x 288 picture. It must outlive the callback, because it
    // is filled after the callback has returned.
    uint8_t snapshot[352 * 288 * 4];
    FrameLog::onFrame = [&](const Delivered&) {
        KAPL_GetBitmap(player, snapshot);  // served after the callback, from the same picture
        KAPL_CloseStream(player);
    };
    Send(player, tools::TYPE_KEY, 1);
    EXPECT_EQ(fake_.decoder.liveContexts(), 0);
    EXPECT_EQ(snapshot[0], snapshot[4]);
    EXPECT_EQ(g_players[player].snapshotPending.get(), 0);
    Send(player, tools::TYPE_KEY, 2);
    EXPECT_EQ(FrameLog::Values(), (Bytes{1}));
}

// Runs the same deferral for the two larger releases. Releasing the player from its own callback
// frees the slot and the decoder by the time Send returns; releasing the whole library also has to
// close the stream's decoder before the decoder library itself.
TEST_F(Stream, ReleasesFromTheFrameCallbackWaitForThePacket) {
    const int first = OpenStreamPlayer();
    FrameLog::onFrame = [&](const Delivered&) { KAPL_ReleasePlayer(first); };
    Send(first, tools::TYPE_KEY, 1);
    EXPECT_EQ(g_players[first].id.get(), -1);
    EXPECT_EQ(fake_.decoder.liveContexts(), 0);

    const int second = OpenStreamPlayer();
    int releaseResult = -1;
    FrameLog::onFrame = [&](const Delivered&) { releaseResult = KAPL_ReleaseSDK(); };
    Send(second, tools::TYPE_KEY, 2);
    // The call inside the callback already reports success, though the actual release waits for
    // the packet. The checks that follow show it was completed and is no longer pending.
    EXPECT_EQ(releaseResult, 1);
    EXPECT_EQ(fake_.decoder.liveContexts(), 0);
    EXPECT_EQ(fake_.decoder.releases(), 1);  // after the stream's decoder was closed
    EXPECT_FALSE(LibraryReleasePending());
    EXPECT_EQ(fake_.display.liveObjects(), 0);
    // Removed before the library is started again, because the hook would release it once more on
    // the next frame and refers to locals of this test.
    FrameLog::onFrame = nullptr;
    EXPECT_EQ(KAPL_InitSDK(), 1);
}

// Stop leaves the stream open and its decoder active, so a key frame sent afterwards is decoded
// without reopening.
TEST_F(Stream, StopOnAStreamPlayerReturnsAtOnceAndKeepsItsDecoder) {
    const int player = OpenStreamPlayer();
    EXPECT_EQ(KAPL_Stop(player), 1);
    EXPECT_EQ(g_players[player].decoderActive.get(), 1);
    Send(player, tools::TYPE_KEY, 1);
    EXPECT_EQ(FrameLog::Values(), (Bytes{1}));
}

TEST_F(Stream, OpenFileClosesTheStream) {
    const int player = OpenStreamPlayer();
    // The builder and whatever write() returns are temporaries that last until the end of this
    // full expression, so the c_str() pointer is valid throughout the call.
    EXPECT_EQ(KAPL_OpenFile(player, RecordingBuilder().key(1).write().c_str()), 1);
    EXPECT_EQ(g_players[player].streamMode.get(), 0);
    EXPECT_EQ(fake_.decoder.liveContexts(), 0);
}

// With two streams open, releasing one closes its own decoder and leaves the other's alive;
// ReleaseSDK then closes that one. The released slot keeps streamMode 1, so this field alone does
// not show that a slot is in use.
TEST_F(Stream, ReleasePlayerAndReleaseSdkCloseTheDecoder) {
    const int a = OpenStreamPlayer();
    const int b = OpenStreamPlayer();
    EXPECT_EQ(KAPL_ReleasePlayer(a), 1);
    EXPECT_EQ(fake_.decoder.liveContexts(), 1);
    EXPECT_EQ(g_players[a].streamMode.get(), 1);  // left as it was
    (void)b;
    KAPL_ReleaseSDK();
    EXPECT_EQ(fake_.decoder.liveContexts(), 0);
}

}  // namespace
}  // namespace kapl::testing
