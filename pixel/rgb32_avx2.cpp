// AVX2 rows: 32 columns a step, sixteen 16-bit lanes per register.
//
// The sums are those of the SSE2 rows (see the bias constants in
// rgb32_fixed_point.h): 74 Y plus a chroma term with the offsets folded in, in
// 16-bit lanes, added with saturation, which only the blue sum reaches and
// which still clamps to 255; then an arithmetic shift by 6 and packing with
// unsigned saturation. The products come from VPMADDUBSW (unsigned bytes
// times signed bytes, adjacent products summed), which the compiler leaves
// alone, where a 16-bit multiplication by a constant would be turned into
// shifts and additions:
//   - luma: each 16-bit lane holds two neighbouring luma samples, and the
//     weights (74, 0) and (0, 74) give 74 Y of the even and of the odd
//     column. Both columns share the chroma sample of the lane, so the terms
//     need no duplication.
//   - chroma: each lane holds (U - 128, V - 128) as signed bytes, and the
//     unsigned weights (129, 0), (25, 52) and (0, 102) give 129 u,
//     25 u + 52 v and 102 v directly (at most 16512 in magnitude, far from
//     the saturation of the instruction).
//
// AVX2 packs and unpacks within each 128-bit half of a register. So that the
// four 32-byte stores come out in column order without shuffling the output,
// the input is arranged instead: the 32 luma samples of a block, as eight
// groups of four columns q0..q7, become q0 q2 q4 q6 | q1 q3 q5 q7, and the
// (U, V) pairs of the 16 chroma samples, as eight groups of two, likewise.
// Packing, interleaving the channels and interleaving even and odd columns
// then put columns 0..7 in the first store, 8..15 in the second and so on.
#include <immintrin.h>

#include "pixel/kernels.h"
#include "pixel/rgb32_fixed_point.h"

namespace kapl::rgb32 {
namespace {

constexpr uint32_t BLOCK = 32;  // columns per step

// The order of 32-bit groups described above.
inline __m256i GroupOrder() {
    return _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
}

// Two byte weights for VPMADDUBSW: `first` multiplies the lower byte of each
// 16-bit lane, `second` the upper.
inline __m256i Weights(int first, int second) {
    return _mm256_set1_epi16(static_cast<int16_t>(first | second << 8));
}

// Chroma terms of the 16 chroma samples of a block, one per 16-bit lane, in
// the order of the lanes of the luma.
struct Terms {
    __m256i blue, green, red;
};

inline Terms ChromaTerms(const uint8_t* u, const uint8_t* v) {
    // U - 128 and V - 128 as signed bytes: flip the top bit.
    const __m128i flip = _mm_set1_epi8(-128);
    const __m128i cu = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u)), flip);
    const __m128i cv = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)), flip);
    const __m256i pairs = _mm256_permutevar8x32_epi32(
        _mm256_set_m128i(_mm_unpackhi_epi8(cu, cv), _mm_unpacklo_epi8(cu, cv)), GroupOrder());
    // The luma offset, 74 x 16, goes into the terms.
    const __m256i lumaOffset = _mm256_set1_epi16(LUMA_GAIN * LUMA_OFFSET);
    const __m256i blue = _mm256_maddubs_epi16(Weights(U_TO_BLUE, 0), pairs);
    const __m256i green = _mm256_maddubs_epi16(Weights(U_TO_GREEN, V_TO_GREEN), pairs);
    const __m256i red = _mm256_maddubs_epi16(Weights(0, V_TO_RED), pairs);
    return {_mm256_sub_epi16(blue, lumaOffset),
            _mm256_sub_epi16(_mm256_sub_epi16(_mm256_setzero_si256(), lumaOffset), green),
            _mm256_sub_epi16(red, lumaOffset)};
}

// One channel of the even and the odd columns, packed: per 128-bit half,
// eight bytes of even columns, then eight of odd ones.
inline __m256i Channel(__m256i even, __m256i odd, __m256i term) {
    const __m256i evenSum = _mm256_srai_epi16(_mm256_adds_epi16(even, term), FRACTION_BITS);
    const __m256i oddSum = _mm256_srai_epi16(_mm256_adds_epi16(odd, term), FRACTION_BITS);
    return _mm256_packus_epi16(evenSum, oddSum);
}

template <bool kStream>
inline void Store(uint8_t* out, __m256i pixels) {
    if constexpr (kStream) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out), pixels);
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pixels);
    }
}

// Converts the 32 columns of one row of a block into 128 bytes.
template <bool kStream>
inline void ConvertRowBlock(const uint8_t* y, const Terms& terms, uint8_t* out) {
    const __m256i luma = _mm256_permutevar8x32_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y)), GroupOrder());
    const __m256i even = _mm256_maddubs_epi16(luma, Weights(LUMA_GAIN, 0));
    const __m256i odd = _mm256_maddubs_epi16(luma, Weights(0, LUMA_GAIN));
    const __m256i blue = Channel(even, odd, terms.blue);
    const __m256i green = Channel(even, odd, terms.green);
    const __m256i red = Channel(even, odd, terms.red);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i blueGreenEven = _mm256_unpacklo_epi8(blue, green);
    const __m256i blueGreenOdd = _mm256_unpackhi_epi8(blue, green);
    const __m256i redZeroEven = _mm256_unpacklo_epi8(red, zero);
    const __m256i redZeroOdd = _mm256_unpackhi_epi8(red, zero);
    const __m256i evenLow = _mm256_unpacklo_epi16(blueGreenEven, redZeroEven);
    const __m256i evenHigh = _mm256_unpackhi_epi16(blueGreenEven, redZeroEven);
    const __m256i oddLow = _mm256_unpacklo_epi16(blueGreenOdd, redZeroOdd);
    const __m256i oddHigh = _mm256_unpackhi_epi16(blueGreenOdd, redZeroOdd);
    Store<kStream>(out + 0, _mm256_unpacklo_epi32(evenLow, oddLow));
    Store<kStream>(out + 32, _mm256_unpackhi_epi32(evenLow, oddLow));
    Store<kStream>(out + 64, _mm256_unpacklo_epi32(evenHigh, oddHigh));
    Store<kStream>(out + 96, _mm256_unpackhi_epi32(evenHigh, oddHigh));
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
        const Terms terms = ChromaTerms(u + x / 2, v + x / 2);
        ConvertRowBlock<kStream>(upperY + x, terms, upperOut + 4 * x);
        ConvertRowBlock<kStream>(lowerY + x, terms, lowerOut + 4 * x);
    }
}

}  // namespace
}  // namespace kapl::rgb32

namespace kapl::pixel {

const Rgb32Step kRgb32Avx2 = {rgb32::BLOCK,
                              32,
                              &rgb32::ConvertRow<false>,
                              &rgb32::ConvertRow<true>,
                              &rgb32::ConvertRowPair<false>,
                              &rgb32::ConvertRowPair<true>};

}  // namespace kapl::pixel
