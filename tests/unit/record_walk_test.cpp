// The record walk over small crafted recordings held in memory: which records
// it reaches, which it passes over while it waits for a key frame, how it
// numbers them, and the gaps it reports, as a trace of one line per event.
#include "format/record_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "format/magic_scan.h"
#include "tests/fixtures/recording_builder.h"

namespace kapl {
namespace {

using testing::RecordingBuilder;

// A recording in memory that remembers the reads asked of it.
class MemorySource final : public RecordSource {
  public:
    explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    void seek(uint64_t offset) override { position_ = offset; }
    uint32_t read(uint8_t* destination, uint32_t bytes) override {
        asked_.push_back(bytes);
        if (position_ >= bytes_.size()) return 0;
        const uint32_t got =
            static_cast<uint32_t>(std::min<uint64_t>(bytes, bytes_.size() - position_));
        std::memcpy(destination, bytes_.data() + position_, got);
        position_ += got;
        return got;
    }

    const std::vector<uint32_t>& asked() const { return asked_; }

  private:
    std::vector<uint8_t> bytes_;
    uint64_t position_ = 0;
    std::vector<uint32_t> asked_;
};

constexpr uint32_t CAPACITY = 1048564;  // the fake decoder's input capacity

// One line per event, refills left out: a record by its type, its number and
// its payload's first byte ("key #1 x40", "delta #0 x41 skipped"); a gap by
// its kind and length, a cut-short one with the length its frame word claims.
std::string Describe(const WalkEvent& event) {
    char line[96];
    switch (event.kind) {
        case WalkEvent::Kind::kRecord: {
            const WalkRecord& record = event.record;
            const char* type = record.isKey() ? "key" : record.isVideo() ? "delta" : "audio";
            std::snprintf(line, sizeof line, "%s #%llu x%02x%s%s", type,
                          static_cast<unsigned long long>(record.number), record.payload[0],
                          record.skipped ? " skipped" : "", event.last ? " last" : "");
            return line;
        }
        case WalkEvent::Kind::kGap:
            std::snprintf(line, sizeof line, "%s %llu",
                          event.gap.kind == WalkGap::Kind::kDamaged ? "damaged" : "cut short",
                          static_cast<unsigned long long>(event.gap.length));
            if (event.gap.kind == WalkGap::Kind::kCutShort) {
                std::snprintf(line + std::strlen(line), sizeof line - std::strlen(line),
                              " of a %u-byte record",
                              static_cast<unsigned>(event.gap.recordLength));
            }
            if (event.last) std::strncat(line, " last", sizeof line - std::strlen(line) - 1);
            return line;
        case WalkEvent::Kind::kRefilled:
            return "refilled";
        case WalkEvent::Kind::kEnd:
            return "end";
        case WalkEvent::Kind::kStopped:
            return "stopped";
    }
    return "?";
}

// Steps `walk` to its end; the trace ends with "end". A walk that does not
// end within `limit` events fails the test.
std::vector<std::string> Trace(RecordWalk& walk, size_t limit = 1000) {
    std::vector<std::string> trace;
    for (size_t i = 0; i < limit; ++i) {
        const WalkEvent event = walk.next();
        if (event.kind == WalkEvent::Kind::kRefilled) continue;
        trace.push_back(Describe(event));
        if (event.kind == WalkEvent::Kind::kEnd) return trace;
    }
    ADD_FAILURE() << "the walk did not end";
    return trace;
}

struct Walked {
    std::unique_ptr<MemorySource> source;
    std::unique_ptr<uint8_t[]> window = std::make_unique<uint8_t[]>(READ_WINDOW_SIZE);
    std::unique_ptr<RecordWalk> walk;

    Walked(const std::vector<uint8_t>& bytes, uint32_t capacity = CAPACITY)
        : source(std::make_unique<MemorySource>(bytes)),
          walk(std::make_unique<RecordWalk>(*source, window.get(), capacity)) {}
};

std::vector<std::string> TraceFromTheStart(const RecordingBuilder& recording,
                                           uint32_t capacity = CAPACITY) {
    Walked walked(recording.build(), capacity);
    walked.walk->begin();
    return Trace(*walked.walk);
}

std::vector<uint8_t> Stray(size_t count) {
    return std::vector<uint8_t>(count, 0x5A);
}

struct WalkCase {
    const char* name;
    std::function<RecordingBuilder()> recording;
    std::vector<std::string> trace;
    uint32_t capacity = CAPACITY;
};

void PrintTo(const WalkCase& c, std::ostream* out) {
    *out << c.name;
}

class Walks : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Walks, FromTheStart) {
    const WalkCase& c = GetParam();
    EXPECT_EQ(TraceFromTheStart(c.recording(), c.capacity), c.trace);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, Walks,
    ::testing::Values(
        WalkCase{"Clean",
                 [] {
                     return std::move(
                         RecordingBuilder().delta(1).audio(0x81).key(2).audio(0x82).delta(3).key(
                             4));
                 },
                 {"delta #0 x01 skipped", "audio #0 x81 skipped", "key #1 x02", "audio #1 x82",
                  "delta #2 x03", "key #3 x04 last", "end"}},
        // The refused record is not counted; the walk waits for a key frame
        // again, and the records it passes over still are.
        WalkCase{"DamagedFrameWordMidFile",
                 [] {
                     RecordingBuilder r;
                     r.key(1).delta(2);
                     r.rawRecord(tools::MakeFrameWord(15, 4), {9, 9, 9, 9});
                     r.delta(3).audio(0x83).key(4).delta(5);
                     return r;
                 },
                 {"key #0 x01", "delta #1 x02", "damaged 12", "delta #2 x03 skipped",
                  "audio #0 x83 skipped", "key #3 x04", "delta #4 x05 last", "end"}},
        // A zero length, and a length above the decoder's capacity, are
        // damage like a bad type; the stray bytes before the next magic
        // belong to the gap.
        WalkCase{"ZeroLengthAndStrayBytesBeforeTheNextMagic",
                 [] {
                     RecordingBuilder r;
                     r.key(1);
                     r.rawRecord(tools::MakeFrameWord(tools::TYPE_DELTA, 0), {});
                     r.bytes(Stray(5)).key(2);
                     return r;
                 },
                 {"key #0 x01", "damaged 13", "key #1 x02 last", "end"}},
        WalkCase{"LengthAboveTheDecodersCapacity",
                 [] { return std::move(RecordingBuilder().key(1).delta(2, 101).key(3)); },
                 {"key #0 x01", "damaged 109", "key #1 x03 last", "end"},
                 100},
        WalkCase{"LengthAtTheDecodersCapacity",
                 [] { return std::move(RecordingBuilder().key(1).delta(2, 100).key(3)); },
                 {"key #0 x01", "delta #1 x02", "key #2 x03 last", "end"},
                 100},
        // The file ends inside the last record: a gap from its magic on.
        WalkCase{"CutShortTail",
                 [] { return std::move(RecordingBuilder().key(1).delta(2).key(3, 40).cut(5)); },
                 {"key #0 x01", "delta #1 x02", "cut short 43 of a 40-byte record last", "end"}},
        // Damage as the last thing in the file: the gap runs to its end.
        WalkCase{"DamageAtTheEnd",
                 [] {
                     RecordingBuilder r;
                     r.key(1).rawRecord(tools::MakeFrameWord(9, 3), {7, 7, 7});
                     return r;
                 },
                 {"key #0 x01", "damaged 11 last", "end"}},
        // A header and nothing else: there is no frame word to read.
        WalkCase{"EmptyRecording", [] { return RecordingBuilder(); }, {"damaged 0 last", "end"}},
        // Audio alone is never shown: the wait for a key frame never ends.
        WalkCase{
            "NoKeyFrame",
            [] { return std::move(RecordingBuilder().delta(1).audio(0x81).delta(2)); },
            {"delta #0 x01 skipped", "audio #0 x81 skipped", "delta #1 x02 skipped last", "end"}}),
    [](const auto& info) { return std::string(info.param.name); });

// 1..7 bytes after the last record cut it short: the record is whole but not
// reached. Eight bytes are read as the next frame word instead, and that is
// damage.
TEST(RecordWalk, StrayBytesAfterTheLastRecord) {
    for (size_t count = 1; count <= 8; ++count) {
        SCOPED_TRACE(count);
        RecordingBuilder recording;
        recording.key(1).delta(2).bytes(Stray(count));
        const std::string tail =
            count < 8 ? "cut short " + std::to_string(24 + count) + " of a 16-byte record last"
                      : "damaged 8 last";
        std::vector<std::string> expected{"key #0 x01"};
        if (count == 8) expected.push_back("delta #1 x02");
        expected.push_back(tail);
        expected.push_back("end");
        EXPECT_EQ(TraceFromTheStart(recording), expected);
    }
}

// The walk steps over records by their lengths: bytes inside a payload,
// magics and frame words included, change nothing but the payload.
TEST(RecordWalk, PayloadBytesDoNotChangeTheWalk) {
    const auto recording = [](bool damagedPayloads) {
        RecordingBuilder r;
        for (uint8_t value : {1, 2, 3, 4}) {
            std::vector<uint8_t> payload(24, value);
            if (damagedPayloads) {
                // A magic and a refused frame word behind the first byte.
                std::memcpy(payload.data() + 1, MAGIC_BYTES, 4);
                const uint32_t refused = tools::MakeFrameWord(15, 0xFFFFF);
                std::memcpy(payload.data() + 5, &refused, 4);
                std::memcpy(payload.data() + 13, MAGIC_BYTES, 4);
            }
            r.record(value == 2 ? tools::TYPE_KEY : tools::TYPE_DELTA, payload);
        }
        return r;
    };
    const std::vector<std::string> expected{"delta #0 x01 skipped", "key #1 x02", "delta #2 x03",
                                            "delta #3 x04 last", "end"};
    EXPECT_EQ(TraceFromTheStart(recording(false)), expected);
    EXPECT_EQ(TraceFromTheStart(recording(true)), expected);
}

// The window is READ_WINDOW_SIZE bytes and no read asks for more. A record of
// MAX_RECORD_PAYLOAD bytes still fits it with the next frame word (after a
// refill); one byte more is damage whatever the decoder's capacity.
TEST(RecordWalk, RecordsFitTheWindowUpToTheCap) {
    RecordingBuilder recording;
    recording.key(1).delta(2, MAX_RECORD_PAYLOAD).delta(3, MAX_RECORD_PAYLOAD + 1).key(4);
    Walked walked(recording.build(), MAX_PAYLOAD_LENGTH);
    walked.walk->begin();
    std::vector<std::string> trace;
    for (;;) {
        const WalkEvent event = walked.walk->next();
        trace.push_back(Describe(event));
        if (event.kind == WalkEvent::Kind::kEnd) break;
    }
    EXPECT_EQ(trace,
              (std::vector<std::string>{"key #0 x01", "refilled", "delta #1 x02",
                                        "damaged " + std::to_string(8 + MAX_RECORD_PAYLOAD + 1),
                                        "refilled", "key #2 x04 last", "end"}));
    const std::vector<uint32_t>& asked = walked.source->asked();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), READ_WINDOW_SIZE);
    EXPECT_LE(*std::max_element(asked.begin(), asked.end()), READ_WINDOW_SIZE);
}

// A restart goes to a record as a seek does: waiting for a key frame (unless
// told otherwise), numbered as asked, the record in hand forgotten.
TEST(RecordWalk, RestartsAtARecord) {
    RecordingBuilder recording;
    recording.key(1).delta(2);
    const uint64_t third = recording.offset();
    recording.delta(3).audio(0x83).key(4).delta(5);
    Walked walked(recording.build());
    RecordWalk& walk = *walked.walk;

    walk.restart(third, 10, 5);
    const WalkEvent first = walk.next();
    ASSERT_EQ(first.kind, WalkEvent::Kind::kRecord);
    EXPECT_EQ(first.record.offset, third);
    EXPECT_EQ(Describe(first), "delta #10 x03 skipped");
    EXPECT_EQ(Trace(walk), (std::vector<std::string>{"audio #5 x83 skipped", "key #11 x04",
                                                     "delta #12 x05 last", "end"}));

    // After the end, and without the wait.
    walk.restart(third);
    walk.setWaitingForKeyFrame(false);
    EXPECT_EQ(Describe(walk.next()), "delta #0 x03");

    // With a record in hand: the restart reads it again instead of stepping
    // over it.
    walk.restart(FIRST_RECORD_OFFSET);
    EXPECT_EQ(Describe(walk.next()), "key #0 x01");
    walk.restart(FIRST_RECORD_OFFSET);
    EXPECT_EQ(Describe(walk.next()), "key #0 x01");

    // A caller's own wait (a key-frame-only mode) passes over the deltas.
    walk.setWaitingForKeyFrame(true);
    EXPECT_EQ(Describe(walk.next()), "delta #1 x02 skipped");
}

// The keep-going check stops a long scan for the next magic; asked again,
// the walk scans on and reports the whole gap from the damage on.
TEST(RecordWalk, AStoppedScanGoesOn) {
    RecordingBuilder recording;
    recording.key(1).rawRecord(tools::MakeFrameWord(15, 4), {9, 9, 9, 9});
    const size_t garbage = READ_WINDOW_SIZE + READ_WINDOW_SIZE / 2;
    recording.bytes(Stray(garbage)).key(2);
    Walked walked(recording.build());
    RecordWalk& walk = *walked.walk;
    int asked = 0;
    bool stopOnce = true;
    struct Check {
        int* asked;
        bool* stopOnce;
    } check{&asked, &stopOnce};
    walk.setKeepGoing(
        [](const void* argument) {
            const auto* c = static_cast<const Check*>(argument);
            // The second window of the scan is stopped, once.
            if (++*c->asked == 2 && *c->stopOnce) {
                *c->stopOnce = false;
                return false;
            }
            return true;
        },
        &check);
    walk.begin();
    EXPECT_EQ(Describe(walk.next()), "key #0 x01");
    EXPECT_EQ(walk.next().kind, WalkEvent::Kind::kStopped);
    EXPECT_EQ(Trace(walk), (std::vector<std::string>{"damaged " + std::to_string(12 + garbage),
                                                     "key #1 x02 last", "end"}));
    EXPECT_GE(asked, 3);
}

}  // namespace
}  // namespace kapl
