// The 16- and 8-column YUY2 steps in 128-bit registers: the body of the SSE2
// rows and the tail of the AVX2 rows.
//
// Everything here has internal linkage on purpose: each file that includes
// it compiles its own copy with its own instruction set flags, so the linker
// never merges an AVX-encoded copy into the SSE2 path.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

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

}  // namespace
}  // namespace kapl::yuy2
