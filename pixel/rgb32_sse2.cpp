// SSE2 rows: 16 columns at a time, eight 16-bit lanes per register.
//
// The arithmetic is described with the bias constants in rgb32_rows.h.
#include <emmintrin.h>

#include <cstring>

#include "pixel/rgb32_rows.h"

namespace kapl::rgb32 {
namespace {

constexpr uint32_t kBlock = 16;  // columns per step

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
    const __m128i blue = _mm_add_epi16(Multiply(cu, kUToBlue), _mm_set1_epi16(kBlueBias));
    const __m128i green =
        _mm_sub_epi16(_mm_set1_epi16(kGreenBias),
                      _mm_add_epi16(Multiply(cu, kUToGreen), Multiply(cv, kVToGreen)));
    const __m128i red = _mm_add_epi16(Multiply(cv, kVToRed), _mm_set1_epi16(kRedBias));
    return {{_mm_unpacklo_epi16(blue, blue), _mm_unpacklo_epi16(green, green),
             _mm_unpacklo_epi16(red, red)},
            {_mm_unpackhi_epi16(blue, blue), _mm_unpackhi_epi16(green, green),
             _mm_unpackhi_epi16(red, red)}};
}

// Sixteen bytes of one channel from the scaled luma of columns 0..7 and
// 8..15 and their terms.
inline __m128i Channel(__m128i lumaLeft, __m128i lumaRight, __m128i termLeft, __m128i termRight) {
    const __m128i left = _mm_srai_epi16(_mm_adds_epi16(lumaLeft, termLeft), kFractionBits);
    const __m128i right = _mm_srai_epi16(_mm_adds_epi16(lumaRight, termRight), kFractionBits);
    return _mm_packus_epi16(left, right);
}

// Converts the 16 columns of one row of a block into 64 bytes.
inline void ConvertRowBlock(const uint8_t* y, const BlockTerms& terms, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    const __m128i left = Multiply(_mm_unpacklo_epi8(zero, luma), kLumaGain);
    const __m128i right = Multiply(_mm_unpackhi_epi8(zero, luma), kLumaGain);
    const __m128i blue = Channel(left, right, terms.left.blue, terms.right.blue);
    const __m128i green = Channel(left, right, terms.left.green, terms.right.green);
    const __m128i red = Channel(left, right, terms.left.red, terms.right.red);
    // Interleave into blue, green, red, 0.
    const __m128i blueGreenLeft = _mm_unpacklo_epi8(blue, green);
    const __m128i blueGreenRight = _mm_unpackhi_epi8(blue, green);
    const __m128i redZeroLeft = _mm_unpacklo_epi8(red, zero);
    const __m128i redZeroRight = _mm_unpackhi_epi8(red, zero);
    __m128i* pixels = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(pixels + 0, _mm_unpacklo_epi16(blueGreenLeft, redZeroLeft));
    _mm_storeu_si128(pixels + 1, _mm_unpackhi_epi16(blueGreenLeft, redZeroLeft));
    _mm_storeu_si128(pixels + 2, _mm_unpacklo_epi16(blueGreenRight, redZeroRight));
    _mm_storeu_si128(pixels + 3, _mm_unpackhi_epi16(blueGreenRight, redZeroRight));
}

template <bool kTwoRows>
void ConvertRows(const uint8_t* upperY, const uint8_t* lowerY, const uint8_t* u, const uint8_t* v,
                 uint8_t* upperOut, uint8_t* lowerOut, uint32_t width) {
    uint32_t x = 0;
    for (; width - x >= kBlock; x += kBlock) {
        const BlockTerms terms = ChromaTerms(u + x / 2, v + x / 2);
        ConvertRowBlock(upperY + x, terms, upperOut + 4 * x);
        if constexpr (kTwoRows) ConvertRowBlock(lowerY + x, terms, lowerOut + 4 * x);
    }
    if (x == width) return;

    // The last columns go through a block on the stack: only the samples of
    // the picture are copied in and only its pixels copied out, so nothing
    // past the row is read or written.
    const uint32_t columns = width - x;
    const uint32_t chroma = (columns + 1) / 2;
    uint8_t cu[kBlock / 2] = {}, cv[kBlock / 2] = {};
    std::memcpy(cu, u + x / 2, chroma);
    std::memcpy(cv, v + x / 2, chroma);
    const BlockTerms terms = ChromaTerms(cu, cv);
    uint8_t luma[kBlock] = {};
    uint8_t pixels[4 * kBlock];
    std::memcpy(luma, upperY + x, columns);
    ConvertRowBlock(luma, terms, pixels);
    std::memcpy(upperOut + 4 * x, pixels, 4 * columns);
    if constexpr (kTwoRows) {
        std::memcpy(luma, lowerY + x, columns);
        ConvertRowBlock(luma, terms, pixels);
        std::memcpy(lowerOut + 4 * x, pixels, 4 * columns);
    }
}

}  // namespace

KAPL_SIMD_ENTRY void ConvertRowPairSse2(const uint8_t* upperY, const uint8_t* lowerY,
                                        const uint8_t* u, const uint8_t* v, uint8_t* upperOut,
                                        uint8_t* lowerOut, uint32_t width) {
    if (lowerY != nullptr) {
        ConvertRows<true>(upperY, lowerY, u, v, upperOut, lowerOut, width);
    } else {
        ConvertRows<false>(upperY, nullptr, u, v, upperOut, nullptr, width);
    }
}

}  // namespace kapl::rgb32
