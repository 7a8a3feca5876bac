// AVX2 scan: 32 starting positions per block.
//
// The method is that of the SSE2 scan: the bytes at offsets 0..3 from each
// starting position are compared with 'K', 'A', 'P' and 0x04 by four loads
// shifted by one byte, 'K' and 0x04 first and the other two only for a step
// with candidates; the comparisons are combined and the lowest set lane is
// the first magic. A block reads 35 bytes; the last one is placed to end
// exactly at validBytes. Ranges of 19..34 bytes use 16-lane blocks the same
// way, shorter ones the reference.
#include <immintrin.h>

#include <cstddef>

#include "format/magic_scan.h"

namespace kapl::magic_scan {
namespace {

constexpr uint32_t BLOCK = 32;        // starting positions per block
constexpr uint32_t SPAN = BLOCK + 3;  // bytes a block reads
constexpr uint32_t SHORT_BLOCK = 16;  // the same for the short ranges
constexpr uint32_t SHORT_SPAN = SHORT_BLOCK + 3;

inline __m256i Load(const uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

inline __m256i Broadcast(uint8_t byte) {
    return _mm256_set1_epi8(static_cast<char>(byte));
}

struct Needle {
    __m256i k = Broadcast(MAGIC_BYTES[0]);
    __m256i a = Broadcast(MAGIC_BYTES[1]);
    __m256i p = Broadcast(MAGIC_BYTES[2]);
    __m256i last = Broadcast(MAGIC_BYTES[3]);
};

// Lane i is all ones when at + i holds the first and the last byte of the
// magic: the positions worth the other two comparisons.
inline __m256i Candidates(const uint8_t* at, const Needle& needle) {
    const __m256i k = _mm256_cmpeq_epi8(Load(at), needle.k);
    const __m256i last = _mm256_cmpeq_epi8(Load(at + 3), needle.last);
    return _mm256_and_si256(k, last);
}

// Lane i is all ones when the magic starts at at + i, given the block's
// candidates.
inline __m256i Confirm(const uint8_t* at, const Needle& needle, __m256i candidates) {
    const __m256i a = _mm256_cmpeq_epi8(Load(at + 1), needle.a);
    const __m256i p = _mm256_cmpeq_epi8(Load(at + 2), needle.p);
    return _mm256_and_si256(candidates, _mm256_and_si256(a, p));
}

inline __m256i Matches(const uint8_t* at, const Needle& needle) {
    return Confirm(at, needle, Candidates(at, needle));
}

inline uint32_t Bits(__m256i lanes) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(lanes));
}

// The lowest set bit of a nonzero mask.
inline uint32_t Lowest(uint32_t bits) {
    return static_cast<uint32_t>(__builtin_ctz(bits));
}

inline __m128i Load16(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Matches() for 16 positions.
inline uint32_t ShortBits(const uint8_t* at) {
    const __m128i k = _mm_cmpeq_epi8(Load16(at), _mm_set1_epi8(static_cast<char>(MAGIC_BYTES[0])));
    const __m128i a =
        _mm_cmpeq_epi8(Load16(at + 1), _mm_set1_epi8(static_cast<char>(MAGIC_BYTES[1])));
    const __m128i p =
        _mm_cmpeq_epi8(Load16(at + 2), _mm_set1_epi8(static_cast<char>(MAGIC_BYTES[2])));
    const __m128i last =
        _mm_cmpeq_epi8(Load16(at + 3), _mm_set1_epi8(static_cast<char>(MAGIC_BYTES[3])));
    return static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_and_si128(k, a), _mm_and_si128(p, last))));
}

// A range of SHORT_SPAN..SPAN - 1 bytes: two 16-lane blocks, the second
// ending at validBytes.
uint32_t FindInShortRange(const uint8_t* window, uint32_t from, uint32_t validBytes) {
    const uint32_t first = ShortBits(window + from);
    if (first != 0) return from + Lowest(first);
    const uint32_t lastStart = validBytes - SHORT_SPAN;
    const uint32_t last = ShortBits(window + lastStart);
    if (last != 0) return lastStart + Lowest(last);
    return MAGIC_NOT_FOUND;
}

}  // namespace

uint32_t FindMagicAvx2(const uint8_t* window, uint32_t from, uint32_t validBytes) {
    if (from > validBytes || validBytes - from < SHORT_SPAN) {
        return FindMagicReference(window, from, validBytes);
    }
    if (validBytes - from < SPAN) return FindInShortRange(window, from, validBytes);

    const Needle needle;
    const uint8_t* at = window + from;
    // The block whose last read is the last byte of the window.
    const uint8_t* const lastBlock = window + (validBytes - SPAN);

    // Four blocks per step, tested together and first for candidates only: on
    // bytes without the magic a step costs two loads and comparisons per
    // block and one branch. A step with candidates is confirmed once.
    while (lastBlock - at >= static_cast<ptrdiff_t>(3 * BLOCK)) {
        const __m256i c0 = Candidates(at, needle);
        const __m256i c1 = Candidates(at + BLOCK, needle);
        const __m256i c2 = Candidates(at + 2 * BLOCK, needle);
        const __m256i c3 = Candidates(at + 3 * BLOCK, needle);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(c0, c1), _mm256_or_si256(c2, c3));
        if (!_mm256_testz_si256(any, any)) {
            const uint32_t base = static_cast<uint32_t>(at - window);
            uint32_t bits = Bits(Confirm(at, needle, c0));
            if (bits != 0) return base + Lowest(bits);
            bits = Bits(Confirm(at + BLOCK, needle, c1));
            if (bits != 0) return base + BLOCK + Lowest(bits);
            bits = Bits(Confirm(at + 2 * BLOCK, needle, c2));
            if (bits != 0) return base + 2 * BLOCK + Lowest(bits);
            bits = Bits(Confirm(at + 3 * BLOCK, needle, c3));
            if (bits != 0) return base + 3 * BLOCK + Lowest(bits);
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
