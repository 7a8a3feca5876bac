// Magic scan: every variant, and FindMagic as dispatched, against positions
// known by construction and against a plain substring search; windows that
// end or start at an inaccessible page catch any read outside
// [from, validBytes). FindMagic runs the variant of the SIMD level held for
// the run (simd_level_environment.cpp), and each level once more here.
#include "format/magic_scan.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "format/records.h"
#include "platform/cpu_features.h"
#include "tests/fixtures/simd_levels.h"

namespace kapl {
namespace {

// Runs one parameterised suite over the table of scan variants and over FindMagic itself.
// Scanners() turns both into test parameters, SetUp() skips the ones this machine cannot run, and
// Find() calls the function under test. NearMisses() supplies a background without a magic and
// Plant() writes magics into it, so the expected position follows from where they went; where
// plants may overlap or bytes are arbitrary, SearchMagic() decides instead. GuardedBytes lays the
// range against inaccessible pages, which turns a stray read into a fault.
constexpr uint32_t NOT_FOUND = MAGIC_NOT_FOUND;
const std::string MAGIC = "KAP\x04";

// The oracle: the first whole magic in [from, validBytes).
uint32_t SearchMagic(const uint8_t* window, uint32_t from, uint32_t validBytes) {
    // Without this test a from beyond validBytes would give std::search a start past its end.
    // Equality needs no case of its own: the range is empty and the search returns end.
    if (from > validBytes) return NOT_FOUND;
    const uint8_t* end = window + validBytes;
    const uint8_t* found = std::search(window + from, end, MAGIC_BYTES, MAGIC_BYTES + 4);
    // A match needs four bytes before end, so found == end can only mean that there is none. The
    // result counts from window, not from `from`.
    return found == end ? NOT_FOUND : static_cast<uint32_t>(found - window);
}

// Overwrites four bytes without a bounds check, so at + 4 must not exceed the size of the vector.
void Plant(std::vector<uint8_t>& bytes, size_t at) {
    std::memcpy(bytes.data() + at, MAGIC_BYTES, 4);
}

// Bytes drawn from the magic's own bytes and a near miss of its last one, so
// that partial matches are everywhere, with no whole magic. The magic has no
// prefix that is also its suffix, so one magic planted afterwards is the
// only one.
std::vector<uint8_t> NearMisses(size_t size, uint32_t seed) {
    // K fills three of the eight entries, so about three bytes in eight look like the start of a
    // magic.
    static constexpr uint8_t ALPHABET[] = {'K', 'A', 'P', 0x04, 0x05, 'K', 'K', 0x00};
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> pick(0, sizeof ALPHABET - 1);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes) byte = ALPHABET[pick(random)];
    // The 0x05 written here occurs nowhere in the magic, so breaking one match cannot complete
    // another at a position already passed. Writing the bound as p + 4 <= size keeps sizes below 4
    // from wrapping.
    for (size_t p = 0; p + 4 <= size; ++p) {
        if (std::memcmp(bytes.data() + p, MAGIC_BYTES, 4) == 0) bytes[p + 3] = 0x05;
    }
    return bytes;
}

// Results are compared as text so that a failure prints "not found" and not the bare value of the
// constant.
std::string Shown(uint32_t value) {
    return value == NOT_FOUND ? std::string("not found") : std::to_string(value);
}

// ---------------------------------------------------------------------------
// The variant table.

bool Supported(SimdLevel level) {
    return (SupportedSimdLevels() & SimdLevelBit(level)) != 0;
}

TEST(MagicScanVariants, ReferenceFirstThenUpgradesInOrder) {
    const auto variants = MagicScanVariants();
    std::vector<std::string> names;
    std::vector<SimdLevel> levels;
    for (const auto& variant : variants) {
        names.emplace_back(variant.name);
        levels.push_back(variant.level);
    }
#if defined(__i386__) || defined(__x86_64__)
    EXPECT_EQ(names, (std::vector<std::string>{"reference", "memchr", "sse2", "avx2"}));
    EXPECT_EQ(levels, (std::vector<SimdLevel>{SimdLevel::kScalar, SimdLevel::kScalar,
                                              SimdLevel::kSse2, SimdLevel::kAvx2}));
    EXPECT_EQ(Supported(variants[2].level), DetectedCpuFeatures().sse2);
    EXPECT_EQ(Supported(variants[3].level), DetectedCpuFeatures().avx2);
#else
    EXPECT_EQ(names, (std::vector<std::string>{"reference", "memchr"}));
    EXPECT_EQ(levels, (std::vector<SimdLevel>{SimdLevel::kScalar, SimdLevel::kScalar}));
#endif
}

// The level mask that holds the pixel kernels holds the scan too: at each
// level the machine runs, FindMagic's variant is that level's and finds what
// the reference finds. A level without a scan of its own runs the one below.
TEST(MagicScanLevels, TheLevelMaskChoosesTheScan) {
    const struct {
        SimdLevel level;
        const char* variant;
    } cases[] = {
        {SimdLevel::kScalar, "memchr"},
        {SimdLevel::kSse2, "sse2"},
        {SimdLevel::kAvx2, "avx2"},
        {SimdLevel::kAvx512, "avx2"},
    };
    std::mt19937 random(7);
    for (const auto& c : cases) {
        if (!Supported(c.level)) continue;
        const testing::ScopedSimdLevel held(c.level);
        EXPECT_STREQ(MagicScanVariantAt(ActiveSimdLevel()).name, c.variant)
            << SimdLevelName(c.level);
        for (int round = 0; round < 200; ++round) {
            const auto size = std::uniform_int_distribution<uint32_t>(0, 600)(random);
            std::vector<uint8_t> window = NearMisses(size, random());
            if (size >= 4 && round % 2 == 0) {
                Plant(window, std::uniform_int_distribution<uint32_t>(0, size - 4)(random));
            }
            for (uint32_t from = 0; from <= size; from += 1 + from / 4) {
                ASSERT_EQ(Shown(FindMagic(window.data(), from, size)),
                          Shown(magic_scan::FindMagicReference(window.data(), from, size)))
                    << SimdLevelName(c.level) << ", size " << size << ", from " << from;
            }
        }
    }
}

// A level that the machine does not run gives the scan of the highest level
// below it that it does.
TEST(MagicScanLevels, AnUnsupportedLevelFallsBackToTheHighestBelow) {
    for (uint32_t i = 0; i < SIMD_LEVEL_COUNT; ++i) {
        const auto level = static_cast<SimdLevel>(i);
        const MagicScanVariant& variant = MagicScanVariantAt(level);
        EXPECT_TRUE(Supported(variant.level)) << SimdLevelName(level);
        EXPECT_LE(variant.level, level) << SimdLevelName(level);
        EXPECT_EQ(&variant, &MagicScanVariantAt(SupportedSimdLevelAtMost(level)))
            << SimdLevelName(level);
    }
}

// Unheld, the scan runs the most preferred variant the machine runs, as it
// always has (SimdLevels: the per-level runs hold the mask).
TEST(SimdLevels, TheScanRunsTheLastSupportedVariantByDefault) {
    const MagicScanVariant* last = nullptr;
    for (const auto& variant : MagicScanVariants()) {
        if (Supported(variant.level)) last = &variant;
    }
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(&MagicScanVariantAt(ActiveSimdLevel()), last);
}

TEST(MagicScanVariants, MagicIsTheRecordMagic) {
    // The scan compares bytes while a record's magic is a word constant; loading the bytes as a
    // word shows that the two agree.
    EXPECT_EQ(LoadWord(MAGIC_BYTES), RECORD_MAGIC);
}

// ---------------------------------------------------------------------------
// Every variant.

struct Scanner {
    std::string name;
    MagicScanFunction function;
    bool supported;
};

// GoogleTest finds this by argument-dependent lookup and prints the name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const Scanner& scanner, std::ostream* out) {
    *out << scanner.name;
}

std::vector<Scanner> Scanners() {
    std::vector<Scanner> scanners;
    for (const auto& variant : MagicScanVariants()) {
        scanners.push_back({variant.name, variant.function, Supported(variant.level)});
    }
    scanners.push_back({"dispatched", &FindMagic, true});
    return scanners;
}

class MagicScan : public ::testing::TestWithParam<Scanner> {
  protected:
    // Which level "dispatched" runs, in every failure message.
    const ::testing::ScopedTrace level_{
        __FILE__, __LINE__, std::string("SIMD level ") + SimdLevelName(ActiveSimdLevel())};

    void SetUp() override {
        // A skip in SetUp() keeps the test body from running, so a variant's instructions are not
        // executed on a CPU that lacks them.
        if (!GetParam().supported) GTEST_SKIP() << GetParam().name << " is not supported here";
    }
    uint32_t Find(const uint8_t* window, uint32_t from, uint32_t validBytes) const {
        return GetParam().function(window, from, validBytes);
    }
    // validBytes may be smaller than the vector, which is how the tests place magic bytes just
    // past the range. For an empty vector data() may be null; RandomWindows can draw size 0 and
    // then passes such a window with validBytes 0.
    uint32_t Find(const std::vector<uint8_t>& window, uint32_t from, uint32_t validBytes) const {
        return Find(window.data(), from, validBytes);
    }
};

struct Case {
    const char* what;
    std::string bytes;
    uint32_t from;
    uint32_t validBytes;
    uint32_t expected;
};

TEST_P(MagicScan, SmallCases) {
    // Forty K and then AP 04 make 43 bytes whose magic starts at the last K, position 39. With
    // validBytes 42 its final byte lies outside and nothing may be found.
    const std::string k40(40, 'K');
    // The partial matches check where a scan resumes: in K A P K A P 04 the match from 0 fails at
    // position 3, which is itself the start of the magic, so resuming at 4 would miss it. The
    // 0xFFFFFFFF cases check the range arithmetic: from + 4 wraps to 3 in 32 bits and would pass
    // for a range that fits.
    const Case cases[] = {
        {"magic at the start", MAGIC, 0, 4, 0},
        {"window one byte short", MAGIC, 0, 3, NOT_FOUND},
        {"empty window", MAGIC, 0, 0, NOT_FOUND},
        {"magic ends at validBytes", "xy" + MAGIC, 0, 6, 2},
        {"last byte past validBytes", "xy" + MAGIC, 0, 5, NOT_FOUND},
        {"three bytes past validBytes", "xy" + MAGIC, 0, 3, NOT_FOUND},
        {"KAPK then magic",
         "KAPK"
         "AP\x04",
         0, 7, 3},
        {"KK then AP 04", "KKAP\x04", 0, 5, 1},
        {"KAKAP 04", "KAKAP\x04", 0, 6, 2},
        {"KAP 05 then magic", "KAP\x05" + MAGIC, 0, 8, 4},
        {"04 then magic", "\x04" + MAGIC, 0, 5, 1},
        {"reversed", "\x04PAK", 0, 4, NOT_FOUND},
        {"only the magic's bytes, never in order", "KAPPAK\x04K\x04KAAP", 0, 13, NOT_FOUND},
        {"from skips an earlier magic", MAGIC + MAGIC, 1, 8, 4},
        {"from at the second magic", MAGIC + MAGIC, 4, 8, 4},
        {"from past the last magic", MAGIC + MAGIC, 5, 8, NOT_FOUND},
        {"from inside the only magic", MAGIC + "abcd", 1, 8, NOT_FOUND},
        {"from == validBytes", MAGIC + MAGIC, 4, 4, NOT_FOUND},
        {"from > validBytes", MAGIC + MAGIC, 6, 4, NOT_FOUND},
        {"from far past validBytes", MAGIC, 0xFFFFFFFFu, 4, NOT_FOUND},
        {"from == validBytes, both maximal", MAGIC, 0xFFFFFFFFu, 0xFFFFFFFFu, NOT_FOUND},
        {"all K", k40, 0, 40, NOT_FOUND},
        {"all K, then AP 04", k40 + "AP\x04", 0, 43, 39},
        {"all K, AP 04 past validBytes", k40 + "AP\x04", 0, 42, NOT_FOUND},
    };
    for (const Case& c : cases) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(Shown(Find(bytes, c.from, c.validBytes)), Shown(c.expected)) << c.what;
    }
}

// One magic at every position of a window of a few hundred bytes, and just
// past its end, seen from before, at and after it.
TEST_P(MagicScan, OneMagicAtEveryPosition) {
    constexpr uint32_t VALID = 400;
    // Three bytes beyond VALID let a magic start inside the range and end outside it.
    const std::vector<uint8_t> background = NearMisses(VALID + 3, 1);
    for (uint32_t p = 0; p + 4 <= VALID + 3; ++p) {
        std::vector<uint8_t> window = background;
        Plant(window, p);
        // The last position found is 396, since 396 + 4 = 400. At 397, 398 and 399 the magic runs
        // past the range and must be reported as absent.
        const uint32_t expected = p + 4 <= VALID ? p : NOT_FOUND;
        ASSERT_EQ(Shown(Find(window, 0, VALID)), Shown(expected)) << "magic at " << p;
        ASSERT_EQ(Shown(Find(window, p, VALID)), Shown(expected)) << "magic at " << p;
        // Starting one byte into the magic loses its K. For p = 399 this also makes the range
        // empty.
        ASSERT_EQ(Shown(Find(window, p + 1, VALID)), Shown(NOT_FOUND)) << "magic at " << p;
        if (p > 0) {
            ASSERT_EQ(Shown(Find(window, p - 1, VALID)), Shown(expected)) << "magic at " << p;
        }
    }
}

// Every range [from, validBytes) of a short window, which takes each variant
// through all its ways of covering a range and its end, with the magic near
// either end of the range, straddling its end, or absent.
TEST_P(MagicScan, EveryShortRange) {
    constexpr uint32_t SIZE = 160;
    const std::vector<uint8_t> background = NearMisses(SIZE, 2);
    for (uint32_t validBytes = 0; validBytes <= SIZE; ++validBytes) {
        for (uint32_t from = 0; from <= validBytes; ++from) {
            ASSERT_EQ(Shown(Find(background, from, validBytes)), Shown(NOT_FOUND))
                << "no magic, from " << from << ", validBytes " << validBytes;
            // Signed 64-bit values hold the places that fall below zero, such as from - 1 for from
            // 0, which the loop then skips. For from 10 and validBytes 20 the places are 9, 10,
            // 11, 15, 15, 16, 17 and 19: the magics at 10 to 16 are whole, 9 starts too early, 17
            // and 19 end too late.
            const int64_t places[] = {int64_t{from} - 1,
                                      from,
                                      from + 1,
                                      (from + validBytes) / 2,
                                      int64_t{validBytes} - 5,
                                      int64_t{validBytes} - 4,
                                      int64_t{validBytes} - 3,
                                      int64_t{validBytes} - 1};
            for (const int64_t place : places) {
                if (place < 0 || place + 4 > SIZE) continue;
                const auto p = static_cast<uint32_t>(place);
                // A fresh copy for this place, or magics planted earlier would still be there to
                // be found.
                std::vector<uint8_t> window = background;
                Plant(window, p);
                const uint32_t expected = p >= from && p + 4 <= validBytes ? p : NOT_FOUND;
                ASSERT_EQ(Shown(Find(window, from, validBytes)), Shown(expected))
                    << "magic at " << p << ", from " << from << ", validBytes " << validBytes;
            }
        }
    }
}

// Random windows with magics planted at random positions; every magic is
// found in turn by scanning on from just after the previous one.
TEST_P(MagicScan, RandomWindows) {
    // The fixed seed repeats the same sequence in each run, so the round number printed by a
    // failure is enough to get back to its window.
    std::mt19937 random(20240601);
    for (int round = 0; round < 1500; ++round) {
        const auto size = std::uniform_int_distribution<uint32_t>(0, 3000)(random);
        std::vector<uint8_t> window = NearMisses(size, random());
        // Arbitrary bytes can hold a magic by chance, so the expected values below come from the
        // oracle and not from the planting.
        if (round % 4 == 0) {  // every byte value, sparse partial matches
            for (uint8_t& byte : window) byte = static_cast<uint8_t>(random());
        }
        const auto magics = std::uniform_int_distribution<int>(0, 4)(random);
        // size - 4 would wrap for a window shorter than a magic. Two plants may overlap and
        // destroy the earlier one, which the oracle takes into account.
        for (int m = 0; m < magics && size >= 4; ++m) {
            Plant(window, std::uniform_int_distribution<uint32_t>(0, size - 4)(random));
        }
        const uint32_t validBytes =
            round % 3 == 0 ? size : std::uniform_int_distribution<uint32_t>(0, size)(random);
        uint32_t from =
            std::uniform_int_distribution<uint32_t>(0, std::min(validBytes, 64u))(random);
        for (;;) {
            const uint32_t expected = SearchMagic(window.data(), from, validBytes);
            ASSERT_EQ(Shown(Find(window, from, validBytes)), Shown(expected))
                << "round " << round << ", from " << from << ", validBytes " << validBytes;
            if (expected == NOT_FOUND) break;
            // from grows with each hit and a hit lies at least four bytes before validBytes, so
            // the walk ends.
            from = expected + 1;
        }
        ASSERT_EQ(Find(window, validBytes + 1, validBytes), NOT_FOUND);
    }
}

TEST_P(MagicScan, AllKBytes) {
    // Sizes 19, 35, 67, 99 and 131 put the magic at 15, 31, 63, 95 and 127, the last byte of a
    // 16-byte block, so that its other three bytes fall in the next block.
    for (const uint32_t size : {5u, 19u, 35u, 64u, 67u, 99u, 131u, 65536u}) {
        std::vector<uint8_t> window(size, 'K');
        EXPECT_EQ(Shown(Find(window, 0, size)), Shown(NOT_FOUND)) << size;
        // Replaces the last three K, so the K at size - 4 becomes the start of the magic: size 5
        // gives K K A P 04 and position 1.
        std::memcpy(window.data() + size - 3, "AP\x04", 3);
        EXPECT_EQ(Shown(Find(window, 0, size)), Shown(size - 4)) << size;
        EXPECT_EQ(Shown(Find(window, 0, size - 1)), Shown(NOT_FOUND)) << size;
    }
}

// A full read window with a magic every 64 KiB, off any alignment.
TEST_P(MagicScan, WalksAReadWindow) {
    constexpr uint32_t WINDOW = 1u << 20;
    constexpr uint32_t STRIDE = 1u << 16;
    std::vector<uint8_t> window = NearMisses(WINDOW, 3);
    std::vector<uint32_t> planted;
    // The stride is a multiple of 16, so each magic starts at 13 within a 16-byte block and its
    // fourth byte opens the next one. Sixteen of them fit in the window.
    for (uint32_t p = 13; p + 4 <= WINDOW; p += STRIDE) {
        Plant(window, p);
        planted.push_back(p);
    }
    std::vector<uint32_t> found;
    for (uint32_t from = 0;;) {
        const uint32_t p = Find(window, from, WINDOW);
        if (p == NOT_FOUND) break;
        found.push_back(p);
        from = p + 1;
    }
    // Comparing the whole lists catches a magic missed, reported twice or reported where none was
    // planted.
    EXPECT_EQ(found, planted);
}

// ---------------------------------------------------------------------------
// No read outside [from, validBytes).

size_t PageSize() {
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// `size` accessible bytes between two inaccessible pages, either ending right
// at the second one or starting right after the first.
class GuardedBytes {
  public:
    // kEnd makes a read after the last byte fault and kStart a read before the first. Unless size
    // fills whole pages, one edge covers one side, so the test goes through both.
    enum class Edge { kStart, kEnd };

    GuardedBytes(size_t size, Edge edge) {
        const size_t page = PageSize();
        // Rounds up to whole pages but keeps at least one for size 0. With 4096-byte pages, 8229
        // bytes take three data pages and five with the guards.
        const size_t dataPages = std::max<size_t>(1, (size + page - 1) / page);
        mappingSize_ = (dataPages + 2) * page;
        void* mapping =
            mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(mapping, MAP_FAILED);
        mapping_ = static_cast<uint8_t*>(mapping);
        EXPECT_EQ(mprotect(mapping_, page, PROT_NONE), 0);
        EXPECT_EQ(mprotect(mapping_ + (dataPages + 1) * page, page, PROT_NONE), 0);
        // For size 0 at the end edge data_ is the start of the inaccessible page itself, so
        // reading a single byte there faults.
        data_ = edge == Edge::kStart ? mapping_ + page : mapping_ + (dataPages + 1) * page - size;
    }
    ~GuardedBytes() { munmap(mapping_, mappingSize_); }
    // A copy would unmap the same pages a second time.
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    uint8_t* data() { return data_; }

  private:
    uint8_t* mapping_ = nullptr;
    size_t mappingSize_ = 0;
    uint8_t* data_ = nullptr;
};

// The range [from, validBytes) is exactly the accessible bytes at one edge;
// `window` itself may point into the inaccessible page before them. Any read
// past that edge faults.
TEST_P(MagicScan, ReadsNothingOutsideTheRange) {
    const size_t page = PageSize();
    std::vector<uint32_t> lengths;
    for (uint32_t length = 0; length <= 160; ++length) lengths.push_back(length);
    // Long enough to cross page boundaries and not a whole number of pages, beside the short
    // lengths above.
    lengths.push_back(static_cast<uint32_t>(2 * page + 37));
    enum class Content { kNone, kFirst, kLast, kSplit, kAllK };
    for (const auto edge : {GuardedBytes::Edge::kEnd, GuardedBytes::Edge::kStart}) {
        for (const uint32_t from : {0u, 1u, 7u, 100u}) {
            for (const uint32_t length : lengths) {
                for (const auto content : {Content::kNone, Content::kFirst, Content::kLast,
                                           Content::kSplit, Content::kAllK}) {
                    GuardedBytes guarded(length, edge);
                    std::vector<uint8_t> bytes = NearMisses(length, length);
                    // Stays "not found" for lengths too short to hold the planted content.
                    uint32_t expected = NOT_FOUND;
                    if (content == Content::kFirst && length >= 4) {
                        Plant(bytes, 0);
                        expected = from;
                    } else if (content == Content::kLast && length >= 4) {
                        Plant(bytes, length - 4);
                        // Positions count from window, which lies `from` bytes before the data:
                        // from 7 and length 10 plant at byte 6 and expect 13.
                        expected = from + length - 4;
                    } else if (content == Content::kSplit && length >= 3) {
                        // The rest of the magic would be the first byte past the range.
                        std::memcpy(bytes.data() + length - 3, MAGIC_BYTES, 3);
                    } else if (content == Content::kAllK) {
                        std::fill(bytes.begin(), bytes.end(), 'K');
                    }
                    // With length 0 the vector's data may be null and the guarded pointer may lie
                    // on an inaccessible page, so nothing is copied.
                    if (length > 0) std::memcpy(guarded.data(), bytes.data(), length);
                    const uint8_t* window = guarded.data() - from;
                    ASSERT_EQ(Shown(Find(window, from, from + length)), Shown(expected))
                        << (edge == GuardedBytes::Edge::kEnd ? "end" : "start") << " edge, from "
                        << from << ", length " << length << ", content "
                        << static_cast<int>(content);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, MagicScan, ::testing::ValuesIn(Scanners()),
                         [](const ::testing::TestParamInfo<Scanner>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace kapl
