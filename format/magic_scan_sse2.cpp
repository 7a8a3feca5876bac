// SSE2 scan: 16 starting positions per block.
//
// A block compares the 16 bytes at its start with 'K', the 16 bytes one
// further on with 'A', then 'P' and 0x04 likewise; a lane that is set in all
// four comparisons is a magic at that position, and the lowest one is the
// first. The first and the last comparison come first: where they find no
// candidate, as in almost every block of a damaged stretch, the other two
// are skipped. Either way a block costs a bounded amount of work and reads
// its 19 bytes at most four times each. The last block is placed to end
// exactly at validBytes, overlapping positions already tested, so that
// nothing past the window is read. Ranges shorter than one block go to the
// reference.
#include <emmintrin.h>

#include <cstddef>

#include "format/magic_scan.h"

namespace kapl::magic_scan {
namespace {

constexpr uint32_t BLOCK = 16;        // starting positions per block
constexpr uint32_t SPAN = BLOCK + 3;  // bytes a block reads

struct Needle {
    __m128i k, a, p, last;
};

inline Needle MakeNeedle() {
    return {_mm_set1_epi8(static_cast<char>(MAGIC_BYTES[0])),
            _mm_set1_epi8(static_cast<char>(MAGIC_BYTES[1])),
            _mm_set1_epi8(static_cast<char>(MAGIC_BYTES[2])),
            _mm_set1_epi8(static_cast<char>(MAGIC_BYTES[3]))};
}

inline __m128i Load(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Lane i is all ones when at + i holds the first and the last byte of the
// magic: the positions worth the other two comparisons.
inline __m128i Candidates(const uint8_t* at, const Needle& needle) {
    const __m128i k = _mm_cmpeq_epi8(Load(at), needle.k);
    const __m128i last = _mm_cmpeq_epi8(Load(at + 3), needle.last);
    return _mm_and_si128(k, last);
}

// Lane i is all ones when the magic starts at at + i, given the block's
// candidates.
inline __m128i Confirm(const uint8_t* at, const Needle& needle, __m128i candidates) {
    const __m128i a = _mm_cmpeq_epi8(Load(at + 1), needle.a);
    const __m128i p = _mm_cmpeq_epi8(Load(at + 2), needle.p);
    return _mm_and_si128(candidates, _mm_and_si128(a, p));
}

inline __m128i Matches(const uint8_t* at, const Needle& needle) {
    return Confirm(at, needle, Candidates(at, needle));
}

inline uint32_t Bits(__m128i lanes) {
    return static_cast<uint32_t>(_mm_movemask_epi8(lanes));
}

// The lowest set bit of a nonzero mask.
inline uint32_t Lowest(uint32_t bits) {
    return static_cast<uint32_t>(__builtin_ctz(bits));
}

}  // namespace

uint32_t FindMagicSse2(const uint8_t* window, uint32_t from, uint32_t validBytes) {
    if (from > validBytes || validBytes - from < SPAN) {
        return FindMagicReference(window, from, validBytes);
    }
    const Needle needle = MakeNeedle();
    const uint8_t* at = window + from;
    // The block whose last read is the last byte of the window.
    const uint8_t* const lastBlock = window + (validBytes - SPAN);

    // Four blocks per step, tested together and first for candidates only: on
    // bytes without the magic a step costs two loads and comparisons per
    // block and one branch. A step with candidates is confirmed once.
    while (lastBlock - at >= static_cast<ptrdiff_t>(3 * BLOCK)) {
        const __m128i c0 = Candidates(at, needle);
        const __m128i c1 = Candidates(at + BLOCK, needle);
        const __m128i c2 = Candidates(at + 2 * BLOCK, needle);
        const __m128i c3 = Candidates(at + 3 * BLOCK, needle);
        if (Bits(_mm_or_si128(_mm_or_si128(c0, c1), _mm_or_si128(c2, c3))) != 0) {
            const uint32_t base = static_cast<uint32_t>(at - window);
            const uint32_t low =
                Bits(Confirm(at, needle, c0)) | (Bits(Confirm(at + BLOCK, needle, c1)) << 16);
            if (low != 0) return base + Lowest(low);
            const uint32_t high = Bits(Confirm(at + 2 * BLOCK, needle, c2)) |
                                  (Bits(Confirm(at + 3 * BLOCK, needle, c3)) << 16);
            if (high != 0) return base + 2 * BLOCK + Lowest(high);
        }
        at += 4 * BLOCK;
    }
    while (at < lastBlock) {
        const uint32_t bits = Bits(Matches(at, needle));
        if (bits != 0) return static_cast<uint32_t>(at - window) + Lowest(bits);
        at += BLOCK;
    }
    // Positions before `at` hold no magic, so the lowest lane of the last
    // block is the answer even where it overlaps them.
    const uint32_t bits = Bits(Matches(lastBlock, needle));
    if (bits != 0) {
        return static_cast<uint32_t>(lastBlock - window) + Lowest(bits);
    }
    return MAGIC_NOT_FOUND;
}

}  // namespace kapl::magic_scan
