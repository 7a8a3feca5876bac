// AVX2 rows: 32 columns a step.
//
// The packing is that of the SSE2 rows: U and V interleaved into chroma
// pairs, then the luma interleaved with the pairs. AVX2 unpacks within each
// 128-bit half of a register: with the 32 luma samples of a step as four
// groups of eight columns g0 g1 | g2 g3 and the 16 chroma pairs in order,
// the low unpack yields the pixels of g0 | g2 and the high one those of
// g1 | g3. Exchanging the middle halves puts them back in column order.
#include <immintrin.h>

#include "pixel/kernels.h"

namespace kapl::yuy2 {
namespace {

constexpr uint32_t BLOCK = 32;  // columns per step

template <bool kStream>
inline void Store(uint8_t* out, __m256i pixels) {
    if constexpr (kStream) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out), pixels);
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pixels);
    }
}

// Sixteen chroma samples of each plane serve 32 columns, 64 bytes.
template <bool kStream>
KAPL_SIMD_ENTRY void PackRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                             uint32_t columns) {
    for (uint32_t x = 0; x < columns; x += BLOCK) {
        const __m128i cu = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2));
        const __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2));
        const __m256i uv = _mm256_set_m128i(_mm_unpackhi_epi8(cu, cv), _mm_unpacklo_epi8(cu, cv));
        const __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x));
        const __m256i low = _mm256_unpacklo_epi8(luma, uv);   // columns 0..7 | 16..23
        const __m256i high = _mm256_unpackhi_epi8(luma, uv);  // columns 8..15 | 24..31
        Store<kStream>(out + 2 * x, _mm256_permute2x128_si256(low, high, 0x20));
        Store<kStream>(out + 2 * x + 32, _mm256_permute2x128_si256(low, high, 0x31));
    }
}

}  // namespace
}  // namespace kapl::yuy2

namespace kapl::pixel {

const Yuy2Step kYuy2Avx2 = {yuy2::BLOCK, 32, &yuy2::PackRow<false>, &yuy2::PackRow<true>};

}  // namespace kapl::pixel
