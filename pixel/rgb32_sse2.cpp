// SSE2 rows: 16 columns a step, eight 16-bit lanes per register.
//
// The arithmetic is described with the bias constants in
// rgb32_fixed_point.h.
#include <emmintrin.h>

#include "pixel/kernels.h"
#include "pixel/rgb32_fixed_point.h"

namespace kapl::rgb32 {
namespace {

constexpr uint32_t BLOCK = 16;  // columns per step

// The products are taken as the high half of sample x 256 times weight x
// 256, which is exactly sample x weight for these operands (at most 32895,
// within 16 unsigned bits). A plain 16-bit multiplication by a constant
// would be rewritten by the compiler into a chain of shifts and additions,
// several times slower here.
inline __m128i Multiply(__m128i samplesInHighBytes, int weight) {
    return _mm_mulhi_epu16(samplesInHighBytes, _mm_set1_epi16(static_cast<int16_t>(weight << 8)));
}

// Chroma terms of the eight pixels of one half of a block.
struct Terms {
    __m128i blue, green, red;
};

struct BlockTerms {
    Terms left, right;  // columns 0..7 and 8..15 of the block
};

// The terms of the eight chroma samples of a block, each one duplicated for
// the two columns it serves.
inline BlockTerms ChromaTerms(const uint8_t* u, const uint8_t* v) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i cu =
        _mm_unpacklo_epi8(zero, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)));
    const __m128i cv =
        _mm_unpacklo_epi8(zero, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)));
    const __m128i blue = _mm_add_epi16(Multiply(cu, U_TO_BLUE), _mm_set1_epi16(BLUE_BIAS));
    const __m128i green =
        _mm_sub_epi16(_mm_set1_epi16(GREEN_BIAS),
                      _mm_add_epi16(Multiply(cu, U_TO_GREEN), Multiply(cv, V_TO_GREEN)));
    const __m128i red = _mm_add_epi16(Multiply(cv, V_TO_RED), _mm_set1_epi16(RED_BIAS));
    return {{_mm_unpacklo_epi16(blue, blue), _mm_unpacklo_epi16(green, green),
             _mm_unpacklo_epi16(red, red)},
            {_mm_unpackhi_epi16(blue, blue), _mm_unpackhi_epi16(green, green),
             _mm_unpackhi_epi16(red, red)}};
}

// Sixteen bytes of one channel from the scaled luma of columns 0..7 and
// 8..15 and their terms.
inline __m128i Channel(__m128i lumaLeft, __m128i lumaRight, __m128i termLeft, __m128i termRight) {
    const __m128i left = _mm_srai_epi16(_mm_adds_epi16(lumaLeft, termLeft), FRACTION_BITS);
    const __m128i right = _mm_srai_epi16(_mm_adds_epi16(lumaRight, termRight), FRACTION_BITS);
    return _mm_packus_epi16(left, right);
}

template <bool kStream>
inline void Store(uint8_t* out, __m128i pixels) {
    if constexpr (kStream) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(out), pixels);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pixels);
    }
}

// Converts the 16 columns of one row of a block into 64 bytes.
template <bool kStream>
inline void ConvertRowBlock(const uint8_t* y, const BlockTerms& terms, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    const __m128i left = Multiply(_mm_unpacklo_epi8(zero, luma), LUMA_GAIN);
    const __m128i right = Multiply(_mm_unpackhi_epi8(zero, luma), LUMA_GAIN);
    const __m128i blue = Channel(left, right, terms.left.blue, terms.right.blue);
    const __m128i green = Channel(left, right, terms.left.green, terms.right.green);
    const __m128i red = Channel(left, right, terms.left.red, terms.right.red);
    // Interleave into blue, green, red, 0.
    const __m128i blueGreenLeft = _mm_unpacklo_epi8(blue, green);
    const __m128i blueGreenRight = _mm_unpackhi_epi8(blue, green);
    const __m128i redZeroLeft = _mm_unpacklo_epi8(red, zero);
    const __m128i redZeroRight = _mm_unpackhi_epi8(red, zero);
    Store<kStream>(out + 0, _mm_unpacklo_epi16(blueGreenLeft, redZeroLeft));
    Store<kStream>(out + 16, _mm_unpackhi_epi16(blueGreenLeft, redZeroLeft));
    Store<kStream>(out + 32, _mm_unpacklo_epi16(blueGreenRight, redZeroRight));
    Store<kStream>(out + 48, _mm_unpackhi_epi16(blueGreenRight, redZeroRight));
}

template <bool kStream>
KAPL_SIMD_ENTRY void ConvertRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                                uint32_t columns) {
    for (uint32_t x = 0; x < columns; x += BLOCK) {
        ConvertRowBlock<kStream>(y + x, ChromaTerms(u + x / 2, v + x / 2), out + 4 * x);
    }
}

template <bool kStream>
KAPL_SIMD_ENTRY void ConvertRowPair(const uint8_t* upperY, const uint8_t* lowerY, const uint8_t* u,
                                    const uint8_t* v, uint8_t* upperOut, uint8_t* lowerOut,
                                    uint32_t columns) {
    for (uint32_t x = 0; x < columns; x += BLOCK) {
        const BlockTerms terms = ChromaTerms(u + x / 2, v + x / 2);
        ConvertRowBlock<kStream>(upperY + x, terms, upperOut + 4 * x);
        ConvertRowBlock<kStream>(lowerY + x, terms, lowerOut + 4 * x);
    }
}

}  // namespace
}  // namespace kapl::rgb32

namespace kapl::pixel {

const Rgb32Step kRgb32Sse2 = {rgb32::BLOCK,
                              16,
                              &rgb32::ConvertRow<false>,
                              &rgb32::ConvertRow<true>,
                              &rgb32::ConvertRowPair<false>,
                              &rgb32::ConvertRowPair<true>};

void StoreFenceSse2() {
    _mm_sfence();
}

}  // namespace kapl::pixel
