// SSE2 rows: 16 columns at a time, then one step of 8 and the scalar row for
// the last columns.
//
// Interleaving U and V gives the chroma pairs in column order; interleaving
// the luma with those pairs gives Y U Y V. Both rows of a pair share the
// interleaved chroma.
#include <emmintrin.h>

#include <cstring>

#include "pixel/yuy2_rows.h"

namespace kapl::yuy2 {
namespace {

// Eight chroma samples of each plane serve 16 columns.
inline void PackBlock16(const uint8_t* upperY, const uint8_t* lowerY, const uint8_t* u,
                        const uint8_t* v, uint8_t* upperOut, uint8_t* lowerOut) {
    const __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)));
    const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upperY));
    const __m128i lower = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lowerY));
    __m128i* upperPixels = reinterpret_cast<__m128i*>(upperOut);
    __m128i* lowerPixels = reinterpret_cast<__m128i*>(lowerOut);
    _mm_storeu_si128(upperPixels + 0, _mm_unpacklo_epi8(upper, uv));
    _mm_storeu_si128(upperPixels + 1, _mm_unpackhi_epi8(upper, uv));
    _mm_storeu_si128(lowerPixels + 0, _mm_unpacklo_epi8(lower, uv));
    _mm_storeu_si128(lowerPixels + 1, _mm_unpackhi_epi8(lower, uv));
}

// Eight columns from four chroma samples of each plane, 16 bytes a row.
inline __m128i LoadFour(const uint8_t* samples) {
    int32_t four;
    std::memcpy(&four, samples, sizeof four);
    return _mm_cvtsi32_si128(four);
}

inline void PackBlock8(const uint8_t* upperY, const uint8_t* lowerY, const uint8_t* u,
                       const uint8_t* v, uint8_t* upperOut, uint8_t* lowerOut) {
    const __m128i uv = _mm_unpacklo_epi8(LoadFour(u), LoadFour(v));
    const __m128i upper = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(upperY));
    const __m128i lower = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lowerY));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(upperOut), _mm_unpacklo_epi8(upper, uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lowerOut), _mm_unpacklo_epi8(lower, uv));
}

}  // namespace

KAPL_SIMD_ENTRY void PackRowPairSse2(const uint8_t* upperY, const uint8_t* lowerY, const uint8_t* u,
                                     const uint8_t* v, uint8_t* upperOut, uint8_t* lowerOut,
                                     uint32_t width) {
    uint32_t x = 0;
    for (; width - x >= 16; x += 16) {
        PackBlock16(upperY + x, lowerY + x, u + x / 2, v + x / 2, upperOut + 2 * x,
                    lowerOut + 2 * x);
    }
    if (width - x >= 8) {
        PackBlock8(upperY + x, lowerY + x, u + x / 2, v + x / 2, upperOut + 2 * x,
                   lowerOut + 2 * x);
        x += 8;
    }
    // Fewer than 8 columns, possibly half a pair: exactly what is left.
    if (x == width) return;
    PackRowScalar(upperY + x, u + x / 2, v + x / 2, upperOut + 2 * x, width - x);
    PackRowScalar(lowerY + x, u + x / 2, v + x / 2, lowerOut + 2 * x, width - x);
}

}  // namespace kapl::yuy2
