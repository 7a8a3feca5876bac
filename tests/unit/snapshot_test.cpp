// Snapshots: where requests are served, what the buffer holds, the notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kadclib/encoder.h"
#include "pixel/rgb32.h"
#include "tests/fixtures/guarded_buffer.h"
#include "tests/unit/playback_fixture.h"
#include "tests/unit/slot_snapshot.h"

namespace kapl::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Places snapshot requests through the public calls and checks which decoded picture ends up in
// the caller's buffer. A request sets the slot's snapshotPending, and the next picture, or the
// last one of a held player, takes it, fills the buffer and posts a notice. Buffers start as 0xEE,
// so an untouched one can be told from a written one. Most tests use the fake decoder, whose
// pictures are flat in one value, so the bytes name the frame they came from; the layout tests at
// the end use the real decoder to check row order and exact extent.
class Snapshot : public PlaybackTest {
  protected:
    size_t SnapshotNotices() const {
        size_t count = 0;
        // Each comparison adds 0 or 1. A refusal posts another lParam, so it is not counted here.
        for (const Notice& n : fake_.notifier.notices()) count += n.lParam == NOTIFY_SNAPSHOT_READY;
        return count;
    }
    // A stream player of 32 x 16 pictures.
    static int OpenStreamPlayer() {
        const int player = KAPL_CreatePlayer();
        const HeaderData header{KAPL_MAGIC, 32, 16, 0, 0, 0};
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a function
        // returning int does not allow.
        EXPECT_EQ(KAPL_OpenStream(player, &header, 0), 1);
        return player;
    }
    int Send(int player, uint32_t type, uint8_t value) {
        // The packet is gone when this helper returns, so the library must have finished with its
        // bytes within the call.
        const Bytes packet = tools::EncodeRecord(type, Bytes(16, value));
        return KAPL_WriteToStreamOneFrame(player,
                                          reinterpret_cast<const StreamPacket*>(packet.data()), 0);
    }
    // The bytes of a snapshot of a flat fake picture of `value`.
    static Bytes FlatBitmap(uint8_t value, int width, int height) {
        const Bytes y(static_cast<size_t>(width) * height, value);
        // Chroma is halved with rounding up, so an odd edge still has a sample. At 32 x 16 that is
        // 512 luma bytes, 128 per chroma plane and 2048 bytes of output.
        const Bytes c(static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2), value);
        Bytes out(static_cast<size_t>(width) * height * 4);
        // The expected bytes come from the conversion routine itself, so comparisons with them
        // show which picture was served and where it lies, not that the colours are right.
        // SixteenByTwoIsBottomUp checks literal bytes.
        ConvertYuv420ToRgb32(out.data(), width * 4, y.data(), c.data(), c.data(), width,
                             (width + 1) / 2, width, height, 1);
        return out;
    }
};

TEST_F(Snapshot, PlayingPlayerIsServedByTheNextFrameAfterItsCallback) {
    RecordingBuilder recording({32, 16, 0, 0, 0});
    recording.key(1).delta(2).delta(3);
    const int player = OpenPlayer(recording);
    Bytes buffer(32 * 16 * 4, 0xEE);
    std::vector<int> pendingInCallback;
    FrameLog::onFrame = [&](const Delivered& d) {
        // Read before the request is placed. The first 0 only means that nothing was asked yet;
        // the second shows the request was already served when frame 2 called back. Service one
        // frame later would give 1 there.
        pendingInCallback.push_back(g_players[player].snapshotPending.get());
        if (d.value == 1) KAPL_GetBitmap(player, buffer.data());
    };
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForEnd(player));
    // Placed in the callback of 1: frame 1 serves it right after that callback.
    EXPECT_EQ(pendingInCallback, (std::vector<int>{0, 0, 0}));
    // The value 1 shows that the frame whose callback placed the request filled the buffer, not
    // the one after it.
    EXPECT_EQ(buffer, FlatBitmap(1, 32, 16));
    ASSERT_EQ(SnapshotNotices(), 1u);
    const Notice notice = fake_.notifier.notices().front();
    EXPECT_EQ(notice.wParam, static_cast<uintptr_t>(player));
    EXPECT_EQ(notice.lParam, NOTIFY_SNAPSHOT_READY);
}

TEST_F(Snapshot, HeldPlayerIsServedFromItsLastPicture) {
    RecordingBuilder recording({32, 16, 0, 0, 0});
    recording.key(1).delta(2).delta(3);
    const int player = OpenPlayer(recording);
    FrameLog::onFrame = [player](const Delivered& d) {
        if (d.value == 2) KAPL_Pause(player);
    };
    ASSERT_EQ(KAPL_Play(player), 1);
    // The request must come after the hold. Otherwise a frame still on its way could serve it, and
    // the held case would not be tested.
    ASSERT_TRUE(WaitForHold(player));
    Bytes buffer(32 * 16 * 4, 0xEE);
    ASSERT_EQ(KAPL_GetBitmap(player, buffer.data()), 1);
    // GetBitmap only places the request. The buffer may be compared once the notice has come,
    // because the notice follows the write.
    ASSERT_TRUE(WaitUntil([&] { return SnapshotNotices() == 1; }));
    EXPECT_EQ(buffer, FlatBitmap(2, 32, 16));
    // Serving the request did not move the player on: frame 3 was never delivered.
    EXPECT_EQ(FrameLog::Values(), (Bytes{1, 2}));
}

TEST_F(Snapshot, HeldPlayerWithoutAPictureYetKeepsTheRequestWaiting) {
    RecordingBuilder recording({32, 16, 0, 0, 0});
    recording.key(FakeDecoder::FAIL_BYTE).delta(2).key(3);
    const int player = OpenPlayer(recording);
    // Held right after the first key frame, whose decode fails.
    fake_.decoder.onDecode = [&](const FakeDecoder::Decode& d) {
        playbackThread_ = d.thread;
        if (d.firstByte == FakeDecoder::FAIL_BYTE) KAPL_Pause(player);
    };
    Bytes buffer(32 * 16 * 4, 0xEE);
    // Placed before Play, so the request is already waiting when the first decode fails.
    KAPL_GetBitmap(player, buffer.data());
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForHold(player, 10));
    // Still pending, so untouched: serving takes the request before it writes.
    EXPECT_EQ(g_players[player].snapshotPending.get(), 1);
    EXPECT_EQ(SnapshotNotices(), 0u);
    // Play ends the hold. Frame 2 then decodes and serves the request that was left waiting.
    KAPL_Play(player);
    ASSERT_TRUE(WaitForEnd(player));
    EXPECT_EQ(buffer, FlatBitmap(2, 32, 16));  // the first picture made
}

TEST_F(Snapshot, StreamPlayerIsServedInsideTheCallThatDecodes) {
    const int player = OpenStreamPlayer();
    Bytes buffer(32 * 16 * 4, 0xEE);
    KAPL_GetBitmap(player, buffer.data());
    Send(player, tools::TYPE_DELTA, 1);  // dropped: no picture, no service
    EXPECT_EQ(g_players[player].snapshotPending.get(), 1);
    // Nothing waits after this call: the flag, the buffer and the notice are checked at once,
    // which works only because decoding and serving both finish before it returns.
    Send(player, tools::TYPE_KEY, 5);
    EXPECT_EQ(g_players[player].snapshotPending.get(), 0);
    EXPECT_EQ(buffer, FlatBitmap(5, 32, 16));
    EXPECT_EQ(SnapshotNotices(), 1u);
}

TEST_F(Snapshot, TwoRequestsBeforeOnePictureFillOnlyTheSecondBuffer) {
    const int player = OpenStreamPlayer();
    Bytes first(32 * 16 * 4, 0xEE), second(32 * 16 * 4, 0xEE);
    KAPL_GetBitmap(player, first.data());
    // A player holds one request, so this one replaces the first. The first buffer is never
    // written and gets no notice of its own.
    KAPL_GetBitmap(player, second.data());
    Send(player, tools::TYPE_KEY, 7);
    EXPECT_EQ(first, Bytes(first.size(), 0xEE));
    EXPECT_EQ(second, FlatBitmap(7, 32, 16));
    EXPECT_EQ(SnapshotNotices(), 1u);
}

TEST_F(Snapshot, WithoutANoticeWindowTheBufferIsFilledAllTheSame) {
    // A null window leaves nowhere to post to. Filling the buffer must not depend on the notice.
    KAPL_RegisterNotify(nullptr, NOTICE_MESSAGE);
    const int player = OpenStreamPlayer();
    Bytes buffer(32 * 16 * 4, 0xEE);
    KAPL_GetBitmap(player, buffer.data());
    Send(player, tools::TYPE_KEY, 9);
    EXPECT_EQ(buffer, FlatBitmap(9, 32, 16));
    EXPECT_TRUE(fake_.notifier.notices().empty());
}

TEST_F(Snapshot, RequestLeftAcrossStopAndPlayIsServedAfterTheRestart) {
    RecordingBuilder recording({32, 16, 0, 0, 0});
    recording.key(1).delta(2).delta(3);
    const int player = OpenPlayer(recording);
    FrameLog::onFrame = [player](const Delivered& d) {
        if (d.value == 1) KAPL_Pause(player);
    };
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForHold(player));
    KAPL_Stop(player);
    Bytes buffer(32 * 16 * 4, 0xEE);
    KAPL_GetBitmap(player, buffer.data());
    // Without this the callback would pause at frame 1 again after the restart, and WaitForEnd
    // would not see the end.
    FrameLog::onFrame = nullptr;
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForEnd(player));
    // The stopped player starts again from its first frame, so the request gets picture 1.
    EXPECT_EQ(buffer, FlatBitmap(1, 32, 16));
}

TEST_F(Snapshot, NullBufferIsRefusedAndRefusedIndexesChangeNothing) {
    const int player = KAPL_CreatePlayer();
    EXPECT_EQ(KAPL_GetBitmap(player, nullptr), 0);
    EXPECT_EQ(g_players[player].snapshotPending.get(), 0);
    // Starting at -1 shows that the zeros below were written by the call. A player with nothing
    // open succeeds with a size of 0 x 0.
    int width = -1, height = -1;
    EXPECT_EQ(KAPL_GetBitmapSize(player, &width, &height), 1);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    const auto before = TableSnapshot();
    uint8_t buffer[64];
    width = height = 5;
    // The indexes just outside the valid range 0 to 31. The outputs keep their 5, and the whole
    // player table must stay as it was.
    for (int index : {-1, 32}) {
        EXPECT_EQ(KAPL_GetBitmap(index, buffer), 0);
        EXPECT_EQ(KAPL_GetBitmapSize(index, &width, &height), 0);
    }
    EXPECT_EQ(width, 5);
    EXPECT_EQ(height, 5);
    EXPECT_EQ(TableSnapshot(), before);
}

// ---- Requests that tell their buffer's size.

std::string LastErrorText() {
    // Zeroed, so the result is an empty string if the call writes nothing.
    char text[256] = {};
    KAPL_GetLastErrorText(text, sizeof text);
    return text;
}

size_t Notices(const RecordingNotifier& notifier, int code) {
    size_t count = 0;
    for (const Notice& n : notifier.notices()) count += n.lParam == code;
    return count;
}

// The application sized its buffer for 32 x 16; another thread opened the
// player again at 64 x 32 before the request was placed. The request is
// refused with the size it needs; the picture at the new size writes nothing.
TEST_F(Snapshot, SizedRequestForAPictureLargerThanTheBufferIsRefused) {
    const int player = OpenStreamPlayer();
    int width = 0, height = 0;
    // Gives 32 x 16, so the buffer gets 32 * 16 * 4 = 2048 bytes. After the reopening a picture
    // takes 64 * 32 * 4 = 8192, the two numbers expected in the error text.
    KAPL_GetBitmapSize(player, &width, &height);
    GuardedBuffer buffer(static_cast<size_t>(width) * height * 4, GuardedBuffer::Edge::kEnd);
    std::memset(buffer.data(), 0xEE, buffer.size());
    const HeaderData larger{KAPL_MAGIC, 64, 32, 0, 0, 0};
    ASSERT_EQ(KAPL_OpenStream(player, &larger, 0), 1);
    EXPECT_EQ(KAPL_GetBitmapSized(player, buffer.data(), static_cast<int>(buffer.size())), 0);
    EXPECT_NE(LastErrorText().find("needs 8192 bytes; the buffer has 2048"), std::string::npos)
        << LastErrorText();
    EXPECT_EQ(g_players[player].snapshotPending.get(), 0);
    // A picture at the new size must find no request left over from the refused call.
    Send(player, tools::TYPE_KEY, 5);
    EXPECT_EQ(Bytes(buffer.data(), buffer.data() + buffer.size()), Bytes(buffer.size(), 0xEE));
    EXPECT_EQ(SnapshotNotices(), 0u);
}

// Placed while it fitted, the request meets a picture of another size: nothing
// is written, and the notice says it was refused.
TEST_F(Snapshot, SizedRequestMetByAPictureOfAnotherSizeIsRefusedWithANotice) {
    const int player = OpenStreamPlayer();
    GuardedBuffer buffer(32 * 16 * 4, GuardedBuffer::Edge::kEnd);
    std::memset(buffer.data(), 0xEE, buffer.size());
    const HeaderData own{KAPL_MAGIC, 32, 16, 0, 0, 0};
    // One size above and one below. A 16 x 8 picture needs only 512 bytes and would fit into the
    // 2048, yet it is refused too: the picture must have the size the request was placed for, not
    // merely fit.
    for (const HeaderData& other :
         {HeaderData{KAPL_MAGIC, 64, 32, 0, 0, 0}, HeaderData{KAPL_MAGIC, 16, 8, 0, 0, 0}}) {
        // Back to 32 x 16 first, since the pass before left the stream at another size.
        ASSERT_EQ(KAPL_OpenStream(player, &own, 0), 1);
        ASSERT_EQ(KAPL_GetBitmapSized(player, buffer.data(), static_cast<int>(buffer.size())), 1);
        // Opening again does not serve the request; it is settled when the key frame below is
        // decoded.
        ASSERT_EQ(KAPL_OpenStream(player, &other, 0), 1);
        Send(player, tools::TYPE_KEY, 5);
        EXPECT_EQ(Bytes(buffer.data(), buffer.data() + buffer.size()), Bytes(buffer.size(), 0xEE));
        EXPECT_EQ(g_players[player].snapshotPending.get(), 0);
    }
    // One refusal for each of the two passes.
    EXPECT_EQ(Notices(fake_.notifier, KAPL_NOTIFY_SNAPSHOT_REFUSED), 2u);
    EXPECT_EQ(SnapshotNotices(), 0u);
    // At its own size it is served, exactly into the buffer.
    ASSERT_EQ(KAPL_OpenStream(player, &own, 0), 1);
    // Earlier refusals do not keep the player from taking and serving a new request.
    ASSERT_EQ(KAPL_GetBitmapSized(player, buffer.data(), static_cast<int>(buffer.size())), 1);
    Send(player, tools::TYPE_KEY, 7);
    EXPECT_EQ(Bytes(buffer.data(), buffer.data() + buffer.size()), FlatBitmap(7, 32, 16));
    EXPECT_EQ(SnapshotNotices(), 1u);
}

// The unsized form never tells of a refusal: its callers know only the
// notice of a written picture.
TEST_F(Snapshot, UnsizedRequestMetByAnotherSizeIsDroppedWithoutANotice) {
    const int player = OpenStreamPlayer();
    // Room for the larger picture, 8192 bytes. That it stays untouched shows the request is
    // dropped for the changed size, not for lack of space.
    Bytes buffer(64 * 32 * 4, 0xEE);
    ASSERT_EQ(KAPL_GetBitmap(player, buffer.data()), 1);
    const HeaderData larger{KAPL_MAGIC, 64, 32, 0, 0, 0};
    ASSERT_EQ(KAPL_OpenStream(player, &larger, 0), 1);
    Send(player, tools::TYPE_KEY, 5);
    EXPECT_EQ(buffer, Bytes(buffer.size(), 0xEE));
    EXPECT_TRUE(fake_.notifier.notices().empty());
}

TEST_F(Snapshot, SizedRequestRefusals) {
    const int player = OpenStreamPlayer();
    uint8_t buffer[32 * 16 * 4];
    EXPECT_EQ(KAPL_GetBitmapSized(player, nullptr, sizeof buffer), 0);
    EXPECT_EQ(KAPL_GetBitmapSized(player, buffer, -1), 0);
    // 2047 bytes, one short of the 2048 a 32 x 16 picture takes.
    EXPECT_EQ(KAPL_GetBitmapSized(player, buffer, sizeof buffer - 1), 0);
    EXPECT_EQ(g_players[player].snapshotPending.get(), 0);
    const auto before = TableSnapshot();
    // The buffer and size are valid here, so only the index can be the reason for the refusal.
    for (int index : {-1, 32}) EXPECT_EQ(KAPL_GetBitmapSized(index, buffer, sizeof buffer), 0);
    EXPECT_EQ(TableSnapshot(), before);
}

// With the real decoder: a 16 x 2 picture whose rows differ.
class SnapshotLayout : public Snapshot {
  protected:
    // The fake decoder's flat pictures look the same whichever way up they are written, so row
    // order needs real decoding.
    bool useRealDecoder() const override { return true; }
};

TEST_F(SnapshotLayout, SixteenByTwoIsBottomUp) {
    kadc::Encoder encoder(16, 2);
    kadc::Picture picture(16, 2);
    std::fill(picture.y.begin(), picture.y.begin() + 16, 16);  // row 0 black
    std::fill(picture.y.begin() + 16, picture.y.end(), 235);   // row 1 white
    // Chroma of 128 is neutral, so the rows differ in brightness alone.
    std::fill(picture.u.begin(), picture.u.end(), 128);
    std::fill(picture.v.begin(), picture.v.end(), 128);
    const Bytes payload = *encoder.encode(picture.view(), true);

    const int player = KAPL_CreatePlayer();
    HeaderData header{KAPL_MAGIC, 16, 2, 0, 0, 0};
    ASSERT_EQ(KAPL_OpenStream(player, &header, 0), 1);
    int width = 0, height = 0;
    KAPL_GetBitmapSize(player, &width, &height);
    Bytes buffer(static_cast<size_t>(width) * height * 4 + 16, 0xEE);  // guard bytes after it
    ASSERT_EQ(buffer.size(), 128u + 16u);
    KAPL_GetBitmap(player, buffer.data());
    const Bytes packet = tools::EncodeRecord(tools::TYPE_KEY, payload);
    KAPL_WriteToStreamOneFrame(player, reinterpret_cast<const StreamPacket*>(packet.data()), 0);
    // A row is 16 pixels of 4 bytes, 64 bytes. For i = 15 the checks cover bytes 60 to 63 and 124
    // to 127, the last of each row. The fourth byte of a pixel is 0, not an opaque alpha of 255.
    for (int i = 0; i < 16; ++i) {
        // Bytes 0..63: picture row 1 (white); 64..127: row 0 (black).
        EXPECT_EQ(Bytes(buffer.begin() + 4 * i, buffer.begin() + 4 * i + 4),
                  (Bytes{253, 253, 253, 0}));
        EXPECT_EQ(Bytes(buffer.begin() + 64 + 4 * i, buffer.begin() + 68 + 4 * i),
                  (Bytes{0, 0, 0, 0}));
    }
    // The 16 bytes after the 128 of the picture must keep their filler.
    EXPECT_EQ(Bytes(buffer.begin() + 128, buffer.end()), Bytes(16, 0xEE));
}

TEST_F(SnapshotLayout, OddSizesFillExactlyTheirBuffer) {
    // Sizes that are not even both ways, down to a single pixel. They take 204, 4 and 1120 bytes.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{17, 3}, {1, 1}, {40, 7}}) {
        // A fresh start for each size, so no player or request carries over from the size before.
        KAPL_ReleaseSDK();
        KAPL_InitSDK();
        kadc::Encoder encoder(w, h);
        kadc::Picture picture(w, h);
        // The luma wraps at 256, for instance i = 37 gives 259, stored as 3, so neighbouring
        // pixels differ.
        for (size_t i = 0; i < picture.y.size(); ++i) picture.y[i] = static_cast<uint8_t>(i * 7);
        const Bytes packet =
            tools::EncodeRecord(tools::TYPE_KEY, *encoder.encode(picture.view(), true));
        const int player = KAPL_CreatePlayer();
        HeaderData header{KAPL_MAGIC, w, h, 0, 0, 0};
        ASSERT_EQ(KAPL_OpenStream(player, &header, 0), 1);
        Bytes buffer(static_cast<size_t>(w) * h * 4 + 32, 0xEE);
        KAPL_GetBitmap(player, buffer.data());
        KAPL_WriteToStreamOneFrame(player, reinterpret_cast<const StreamPacket*>(packet.data()), 0);
        EXPECT_EQ(g_players[player].snapshotPending.get(), 0) << w << "x" << h;
        EXPECT_EQ(Bytes(buffer.end() - 32, buffer.end()), Bytes(32, 0xEE)) << w << "x" << h;
        // Every fourth byte changed from 0xEE to 0, so each pixel up to the last was written. At
        // 17 x 3 this checks bytes 3 to 203, 51 pixels, while the 32 bytes behind them stay
        // untouched.
        for (size_t i = 3; i < buffer.size() - 32; i += 4) ASSERT_EQ(buffer[i], 0);
    }
}

}  // namespace
}  // namespace kapl::testing
