// SSE2 rows: 16 columns at a time, then one step of 8 and the scalar row for
// the last columns.
//
// Interleaving U and V gives the chroma pairs in column order; interleaving
// the luma with those pairs gives Y U Y V. The two rows of a pair are packed
// one after the other, each with its own interleaving of the chroma (which
// is in the L1 cache by then): that keeps four streams of memory going
// instead of six.
#include <emmintrin.h>

#include <cstring>

#include "pixel/yuy2_rows.h"

namespace kapl::yuy2 {
namespace {

// Eight chroma samples of each plane serve 16 columns, 32 bytes.
inline void PackBlock16(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) {
    const __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)));
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    __m128i* pixels = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(pixels + 0, _mm_unpacklo_epi8(luma, uv));
    _mm_storeu_si128(pixels + 1, _mm_unpackhi_epi8(luma, uv));
}

inline __m128i LoadFour(const uint8_t* samples) {
    int32_t four;
    std::memcpy(&four, samples, sizeof four);
    return _mm_cvtsi32_si128(four);
}

// Four chroma samples of each plane serve 8 columns, 16 bytes.
inline void PackBlock8(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) {
    const __m128i uv = _mm_unpacklo_epi8(LoadFour(u), LoadFour(v));
    const __m128i luma = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(luma, uv));
}

inline void PackRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                    uint32_t width) {
    uint32_t x = 0;
    for (; width - x >= 16; x += 16) PackBlock16(y + x, u + x / 2, v + x / 2, out + 2 * x);
    if (width - x >= 8) {
        PackBlock8(y + x, u + x / 2, v + x / 2, out + 2 * x);
        x += 8;
    }
    // Fewer than 8 columns, possibly half a pair: exactly what is left.
    if (x != width) PackRowScalar(y + x, u + x / 2, v + x / 2, out + 2 * x, width - x);
}

}  // namespace

KAPL_SIMD_ENTRY void PackRowPairSse2(const uint8_t* upperY, const uint8_t* lowerY, const uint8_t* u,
                                     const uint8_t* v, uint8_t* upperOut, uint8_t* lowerOut,
                                     uint32_t width) {
    PackRow(upperY, u, v, upperOut, width);
    PackRow(lowerY, u, v, lowerOut, width);
}

}  // namespace kapl::yuy2
