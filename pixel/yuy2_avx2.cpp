// AVX2 rows: 32 columns at a time, then one step each of 16 and 8 columns in
// 128-bit registers and the scalar row for the last columns.
//
// The packing is that of the SSE2 rows: U and V interleaved into chroma
// pairs, then the luma interleaved with the pairs. AVX2 unpacks within each
// 128-bit half of a register: with the 32 luma samples of a block as four
// groups of eight columns g0 g1 | g2 g3 and the 16 chroma pairs in order,
// the low unpack yields the pixels of g0 | g2 and the high one those of
// g1 | g3. Exchanging the middle halves puts them back in column order.
//
// The two rows of a pair are packed one after the other, each with its own
// interleaving of the chroma (which is in the L1 cache by then): that keeps
// four streams of memory going instead of six, which measured faster on
// large pictures than packing both rows block by block.
#include <immintrin.h>

#include "pixel/yuy2_blocks_sse2.h"
#include "pixel/yuy2_rows.h"

namespace kapl::yuy2 {
namespace {

// Sixteen chroma samples of each plane serve 32 columns, 64 bytes.
inline void PackBlock32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) {
    const __m128i cu = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
    const __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
    const __m256i uv = _mm256_set_m128i(_mm_unpackhi_epi8(cu, cv), _mm_unpacklo_epi8(cu, cv));
    const __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    const __m256i low = _mm256_unpacklo_epi8(luma, uv);   // columns 0..7 | 16..23
    const __m256i high = _mm256_unpackhi_epi8(luma, uv);  // columns 8..15 | 24..31
    __m256i* pixels = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(pixels + 0, _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(pixels + 1, _mm256_permute2x128_si256(low, high, 0x31));
}

inline void PackRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                    uint32_t width) {
    uint32_t x = 0;
    for (; width - x >= 32; x += 32) PackBlock32(y + x, u + x / 2, v + x / 2, out + 2 * x);
    if (width - x >= 16) {
        PackBlock16(y + x, u + x / 2, v + x / 2, out + 2 * x);
        x += 16;
    }
    if (width - x >= 8) {
        PackBlock8(y + x, u + x / 2, v + x / 2, out + 2 * x);
        x += 8;
    }
    // Fewer than 8 columns, possibly half a pair: exactly what is left.
    if (x != width) PackRowScalar(y + x, u + x / 2, v + x / 2, out + 2 * x, width - x);
}

}  // namespace

KAPL_SIMD_ENTRY void PackRowPairAvx2(const uint8_t* upperY, const uint8_t* lowerY, const uint8_t* u,
                                     const uint8_t* v, uint8_t* upperOut, uint8_t* lowerOut,
                                     uint32_t width) {
    PackRow(upperY, u, v, upperOut, width);
    PackRow(lowerY, u, v, lowerOut, width);
}

}  // namespace kapl::yuy2
