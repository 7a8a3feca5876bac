// SSE2 rows: 16 columns a step. Interleaving U and V gives the chroma pairs
// in column order; interleaving the luma with those pairs gives Y U Y V.
#include <emmintrin.h>

#include "pixel/kernels.h"

namespace kapl::yuy2 {
namespace {

constexpr uint32_t BLOCK = 16;  // columns per step

template <bool kStream>
inline void Store(uint8_t* out, __m128i pixels) {
    if constexpr (kStream) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(out), pixels);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pixels);
    }
}

// Eight chroma samples of each plane serve 16 columns, 32 bytes.
template <bool kStream>
KAPL_SIMD_ENTRY void PackRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                             uint32_t columns) {
    for (uint32_t x = 0; x < columns; x += BLOCK) {
        const __m128i uv =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2)));
        const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
        Store<kStream>(out + 2 * x, _mm_unpacklo_epi8(luma, uv));
        Store<kStream>(out + 2 * x + 16, _mm_unpackhi_epi8(luma, uv));
    }
}

}  // namespace
}  // namespace kapl::yuy2

namespace kapl::pixel {

const Yuy2Step kYuy2Sse2 = {yuy2::BLOCK, 16, &yuy2::PackRow<false>, &yuy2::PackRow<true>};

}  // namespace kapl::pixel
