// What platform/sound.h promises whatever the backend, as the core relies
// on it: the table's first device that opens is the one used and a table
// without one opens nothing; a ring takes a block at any offset the core
// writes; a play position set while stopped stays; a playing ring moves on
// from it and a stopped one stays where it stopped; a lost ring takes
// blocks again once restored; rings of two players keep their own
// positions; stops from other threads meet the decoding thread's calls.
//
// Real devices are held to generous bounds only: the tests run on loaded
// machines, under sanitizers and under Wine.
#include "tests/contract/sound_contract.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kapl::testing {

namespace {

using platform::DEVICE_OK;
using platform::SoundRing;

constexpr uint32_t RING_BYTES = 32000;
constexpr uint32_t BLOCK = 320;

class SoundContract : public ::testing::TestWithParam<const SoundBackendUnderTest*> {
  protected:
    void SetUp() override {
        const platform::SoundBackend table[] = {backend().backend, platform::NO_SOUND};
        device_ = platform::OpenSound(table);
        if (device_ == nullptr) GTEST_SKIP() << backend().name << " opens no device here";
        if (backend().makeWindow != nullptr) window_ = backend().makeWindow();
    }
    void TearDown() override {
        for (SoundRing* ring : rings_) {
            ring->stop();
            ring->release();
        }
        if (device_ != nullptr) device_->close();
        if (window_ != nullptr) backend().destroyWindow(window_);
    }

    const SoundBackendUnderTest& backend() const { return *GetParam(); }

    SoundRing* make() {
        SoundRing* ring = device_->createRing(window_);
        if (ring != nullptr) rings_.push_back(ring);
        return ring;
    }

    // Waits (real time, generously) until the ring's play position is no
    // longer `from`.
    static bool MovesOnFrom(SoundRing& ring, uint32_t from) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (ring.playPosition() != from) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    platform::SoundDevice* device_ = nullptr;
    platform::Window window_ = nullptr;
    std::vector<SoundRing*> rings_;
};

TEST_P(SoundContract, TheTablesFirstDeviceIsUsedAndATableWithoutOneOpensNothing) {
    const platform::SoundBackend none[] = {platform::NO_SOUND};
    EXPECT_EQ(platform::OpenSound(none), nullptr);
    device_->close();
    device_ = nullptr;
    const platform::SoundBackend table[] = {platform::NO_SOUND, backend().backend,
                                            platform::NO_SOUND};
    device_ = platform::OpenSound(table);
    ASSERT_NE(device_, nullptr);
    SoundRing* ring = make();
    ASSERT_NE(ring, nullptr);
    const std::vector<uint8_t> block(BLOCK, 0x90);
    EXPECT_EQ(ring->write(0, block.data(), BLOCK), DEVICE_OK);
}

TEST_P(SoundContract, ARingTakesABlockAtEveryOffsetTheCoreWrites) {
    SoundRing* ring = make();
    ASSERT_NE(ring, nullptr);
    std::vector<uint8_t> block(BLOCK);
    for (uint32_t offset = 0; offset < RING_BYTES; offset += BLOCK) {
        std::fill(block.begin(), block.end(), static_cast<uint8_t>(0x80 + offset / BLOCK));
        ASSERT_EQ(ring->write(offset, block.data(), BLOCK), DEVICE_OK) << "offset " << offset;
    }
}

TEST_P(SoundContract, APlayingRingMovesOnAndAStoppedOneStaysWhereItStopped) {
    SoundRing* ring = make();
    ASSERT_NE(ring, nullptr);
    const std::vector<uint8_t> block(BLOCK, 0x90);
    for (uint32_t offset = 0; offset < 4 * BLOCK; offset += BLOCK)
        ASSERT_EQ(ring->write(offset, block.data(), BLOCK), DEVICE_OK);
    // Where the core puts it: the lead behind the write position.
    ring->setPlayPosition(RING_BYTES - 1280);
    EXPECT_EQ(ring->playPosition(), RING_BYTES - 1280);
    ring->setPlayPosition(0);
    EXPECT_EQ(ring->playPosition(), 0u);
    if (!backend().plays) {
        ring->playLooping();
        ring->stop();
        EXPECT_EQ(ring->playPosition(), 0u);
        return;
    }
    ring->playLooping();
    ASSERT_TRUE(MovesOnFrom(*ring, 0)) << "the playing ring's position never moved";
    ring->stop();
    const uint32_t stopped = ring->playPosition();
    EXPECT_LT(stopped, RING_BYTES);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ring->playPosition(), stopped);
    // Played again, from where it stopped on.
    ring->playLooping();
    EXPECT_TRUE(MovesOnFrom(*ring, stopped));
}

TEST_P(SoundContract, ALostRingTakesBlocksAgainOnceRestored) {
    SoundRing* ring = make();
    ASSERT_NE(ring, nullptr);
    const std::vector<uint8_t> block(BLOCK, 0x70);
    if (backend().loseNextWrite != nullptr) {
        backend().loseNextWrite();
        ASSERT_EQ(ring->write(640, block.data(), BLOCK), platform::BUFFER_LOST);
    }
    // Restoring a ring that is not lost does no harm either.
    ring->restore();
    EXPECT_EQ(ring->write(640, block.data(), BLOCK), DEVICE_OK);
}

TEST_P(SoundContract, RingsOfTwoPlayersKeepTheirOwnPositions) {
    SoundRing* first = make();
    SoundRing* second = make();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    first->setPlayPosition(3200);
    second->setPlayPosition(16000);
    EXPECT_EQ(first->playPosition(), 3200u);
    EXPECT_EQ(second->playPosition(), 16000u);
    if (backend().plays) {
        second->playLooping();
        ASSERT_TRUE(MovesOnFrom(*second, 16000));
        second->stop();
    }
    EXPECT_EQ(first->playPosition(), 3200u);
}

// The decoding thread writes, moves and starts the ring while application
// threads and the ring watch stop it; the last stop holds.
TEST_P(SoundContract, StopsFromOtherThreadsMeetTheWritersCalls) {
    SoundRing* ring = make();
    ASSERT_NE(ring, nullptr);
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        const std::vector<uint8_t> block(BLOCK, 0x88);
        for (uint32_t i = 0; i < 300; ++i) {
            const uint32_t offset = (i * BLOCK) % RING_BYTES;
            ring->write(offset, block.data(), BLOCK);
            if (i % 4 == 3) {
                ring->setPlayPosition((offset + RING_BYTES - 1280) % RING_BYTES);
                ring->playLooping();
            }
        }
        writing = false;
    });
    std::thread stopper([&] {
        while (writing) {
            ring->stop();
            std::this_thread::yield();
        }
    });
    writer.join();
    stopper.join();
    ring->stop();
    const uint32_t stopped = ring->playPosition();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ring->playPosition(), stopped);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(, SoundContract, ::testing::ValuesIn(SoundBackendsUnderTest()),
                         BackendName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SoundContract);

}  // namespace kapl::testing
