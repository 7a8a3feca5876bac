// The exports added in 1.2, on the real KAPLSDK.dll under Wine: a snapshot
// request and a stream packet that carry their buffer's size, against
// buffers that end at an inaccessible page.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "kadclib/encoder.h"
#include "tests/fixtures/guarded_buffer.h"
#include "tests/win/flat_recordings.h"
#include "tests/win/sdk_library.h"
#include "tools/recording_writer.h"

namespace kapl::wintest {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::GuardedBuffer;

std::string LastFailure() {
    char text[512];
    LoadSdk().GetLastErrorText(text, sizeof text);
    return text;
}

// A key frame of a flat w x h picture, as a stream packet.
Bytes KeyPacket(int width, int height, uint8_t luma) {
    kadc::Encoder encoder(width, height);
    return tools::EncodeRecord(tools::TYPE_KEY, FlatFrame(encoder, luma, true));
}

struct Notices {
    std::vector<int> codes;  // on the calling thread: stream packets decode there
};

void KAPL_CALLBACK OnNotice(int, int code, void* user) {
    static_cast<Notices*>(user)->codes.push_back(code);
}

class DllSized : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(sdk_.InitSDK(), 1);
        sdk_.SetNotifyCallback(&OnNotice, &notices_);
        player_ = sdk_.CreatePlayer();
        ASSERT_GE(player_, 0);
    }
    void TearDown() override {
        sdk_.ReleaseSDK();
        sdk_.SetNotifyCallback(nullptr, nullptr);
    }
    void OpenStream(int width, int height) {
        const KAPL_HeaderData header{KAPL_MAGIC, width, height, 0, 0, 0};
        ASSERT_EQ(sdk_.OpenStream(player_, &header, 0), 1);
    }
    int Write(const uint8_t* packet, size_t size) {
        return sdk_.WriteToStreamOneFrameSized(
            player_, reinterpret_cast<const KAPL_StreamPacket*>(packet), static_cast<int>(size));
    }
    const Sdk& sdk_ = LoadSdk();
    Notices notices_;
    int player_ = -1;
};

// The application sized its buffer for 32 x 32; the player was opened at
// 64 x 64 before the request: nothing is ever written beyond the buffer.
TEST_F(DllSized, SnapshotNeverWritesBeyondTheBuffer) {
    OpenStream(32, 32);
    int width = 0, height = 0;
    sdk_.GetBitmapSize(player_, &width, &height);
    GuardedBuffer bitmap(static_cast<size_t>(width) * height * 4, GuardedBuffer::Edge::kEnd);
    std::memset(bitmap.data(), 0xEE, bitmap.size());
    const int size = static_cast<int>(bitmap.size());

    OpenStream(64, 64);
    EXPECT_EQ(sdk_.GetBitmapSized(player_, bitmap.data(), size), 0);
    EXPECT_NE(LastFailure().find("needs 16384 bytes; the buffer has 4096"), std::string::npos)
        << LastFailure();

    // Placed at 32 x 32, met by a 64 x 64 picture: refused with a notice.
    OpenStream(32, 32);
    ASSERT_EQ(sdk_.GetBitmapSized(player_, bitmap.data(), size), 1);
    OpenStream(64, 64);
    const Bytes large = KeyPacket(64, 64, 200);
    EXPECT_EQ(Write(large.data(), large.size()), 1);
    EXPECT_EQ(notices_.codes, std::vector<int>{KAPL_NOTIFY_SNAPSHOT_REFUSED});
    EXPECT_EQ(Bytes(bitmap.data(), bitmap.data() + bitmap.size()), Bytes(bitmap.size(), 0xEE));

    // At its own size it fills the buffer to its last byte.
    OpenStream(32, 32);
    ASSERT_EQ(sdk_.GetBitmapSized(player_, bitmap.data(), size), 1);
    const Bytes own = KeyPacket(32, 32, 235);
    EXPECT_EQ(Write(own.data(), own.size()), 1);
    EXPECT_EQ(notices_.codes,
              (std::vector<int>{KAPL_NOTIFY_SNAPSHOT_REFUSED, KAPL_NOTIFY_SNAPSHOT_READY}));
    EXPECT_EQ(bitmap.data()[bitmap.size() - 4], 253);  // white, bottom-up
}

// A packet whose frame word claims more than it holds is refused before a
// byte beyond it is read; the stream then waits for its next key frame.
TEST_F(DllSized, StreamPacketIsNeverReadBeyondItsSize) {
    OpenStream(32, 32);
    const Bytes key = KeyPacket(32, 32, 100);
    GuardedBuffer exact(key.size(), GuardedBuffer::Edge::kEnd);
    std::memcpy(exact.data(), key.data(), key.size());
    EXPECT_EQ(Write(exact.data(), key.size()), 1);

    const size_t cut = key.size() - 10;
    GuardedBuffer shortened(cut, GuardedBuffer::Edge::kEnd);
    std::memcpy(shortened.data(), key.data(), cut);
    EXPECT_EQ(Write(shortened.data(), cut), 0);
    EXPECT_NE(LastFailure().find("its frame word claims"), std::string::npos) << LastFailure();
    EXPECT_EQ(Write(shortened.data(), 7), 0);
    EXPECT_EQ(sdk_.WriteToStreamOneFrameSized(player_, nullptr, 100), 0);
    EXPECT_EQ(sdk_.WriteToStreamOneFrameSized(KAPL_MAX_PLAYERS, nullptr, 100), 0);

    // The stream decodes on at its next key frame.
    std::vector<uint8_t> bitmap(32 * 32 * 4, 0xEE);
    ASSERT_EQ(sdk_.GetBitmapSized(player_, bitmap.data(), static_cast<int>(bitmap.size())), 1);
    const Bytes next = KeyPacket(32, 32, 235);
    EXPECT_EQ(Write(next.data(), next.size()), 1);
    EXPECT_EQ(bitmap[0], 253);
}

}  // namespace
}  // namespace kapl::wintest
