// AVX-512 rows: 64 columns at a time, thirty-two 16-bit lanes per register.
//
// The arithmetic and the layout are those of the AVX2 rows (rgb32_avx2.cpp)
// over four 128-bit lanes instead of two: the 64 luma samples of a step, as
// sixteen groups of four columns q0..q15, are arranged so that 128-bit lane
// L holds q(L), q(L + 4), q(L + 8), q(L + 12). Packing, interleaving the
// channels and interleaving even and odd columns then put columns 0..15 in
// the first store, 16..31 in the second and so on.
//
// VPERMT2B (VBMI) interleaves the 32 U and 32 V samples of a step into
// (U, V) pairs and arranges them like the luma in one instruction.
// GCC 12 takes the undefined pass-through operand inside its own AVX-512
// intrinsics for an uninitialised variable: a false warning, off for this
// file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "pixel/kernels.h"
#include "pixel/rgb32_fixed_point.h"

namespace kapl::rgb32 {
namespace {

constexpr uint32_t BLOCK = 64;  // columns at a time
// Columns per step: where a row has 32 columns more than a multiple of 64,
// those go as half a block, so that a row of any multiple of 32 columns is
// one call.
constexpr uint32_t HALF_BLOCK = 32;

// The 32-bit group that goes to each position of a register.
inline __m512i GroupOrder() {
    return _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
}

// For VPERMT2B from U (first operand) and V (second, indices from 64): the
// 32-bit group at position i holds U[2g], V[2g], U[2g + 1], V[2g + 1] for the
// group g of GroupOrder at i, the two chroma samples of its four columns.
struct ByteOrder {
    alignas(64) uint8_t bytes[64];
};

constexpr ByteOrder MakeChromaPairOrder() {
    constexpr uint8_t GROUPS[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    ByteOrder order{};
    for (int i = 0; i < 16; ++i) {
        const int sample = 2 * GROUPS[i];
        order.bytes[4 * i + 0] = static_cast<uint8_t>(sample);
        order.bytes[4 * i + 1] = static_cast<uint8_t>(64 + sample);
        order.bytes[4 * i + 2] = static_cast<uint8_t>(sample + 1);
        order.bytes[4 * i + 3] = static_cast<uint8_t>(64 + sample + 1);
    }
    return order;
}

constexpr ByteOrder CHROMA_PAIR_ORDER = MakeChromaPairOrder();

inline __m512i Weights(int first, int second) {
    return _mm512_set1_epi16(static_cast<int16_t>(first | second << 8));
}

// The registers a row needs all along, made once per call.
struct Constants {
    __m512i groupOrder = GroupOrder();
    __m512i chromaPairOrder = _mm512_load_si512(CHROMA_PAIR_ORDER.bytes);
    __m512i flip = _mm512_set1_epi8(-128);
    __m512i lumaOffset = _mm512_set1_epi16(LUMA_GAIN * LUMA_OFFSET);
    __m512i evenLuma = Weights(LUMA_GAIN, 0);
    __m512i oddLuma = Weights(0, LUMA_GAIN);
    __m512i blueWeights = Weights(U_TO_BLUE, 0);
    __m512i greenWeights = Weights(U_TO_GREEN, V_TO_GREEN);
    __m512i redWeights = Weights(0, V_TO_RED);
};

struct Terms {
    __m512i blue, green, red;
};

// The chroma of a whole block (32 samples of each plane) or of half a block
// (16; the terms of the other half are then those of zero samples).
template <bool kHalf>
inline Terms ChromaTerms(const Constants& k, const uint8_t* u, const uint8_t* v) {
    __m512i cu, cv;
    if constexpr (kHalf) {
        cu = _mm512_zextsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u)));
        cv = _mm512_zextsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)));
    } else {
        cu = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(u)));
        cv = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v)));
    }
    // U - 128 and V - 128 as signed bytes: flip the top bit.
    const __m512i pairs =
        _mm512_xor_si512(_mm512_permutex2var_epi8(cu, k.chromaPairOrder, cv), k.flip);
    const __m512i blue = _mm512_maddubs_epi16(k.blueWeights, pairs);
    const __m512i green = _mm512_maddubs_epi16(k.greenWeights, pairs);
    const __m512i red = _mm512_maddubs_epi16(k.redWeights, pairs);
    return {_mm512_sub_epi16(blue, k.lumaOffset),
            _mm512_sub_epi16(_mm512_sub_epi16(_mm512_setzero_si512(), k.lumaOffset), green),
            _mm512_sub_epi16(red, k.lumaOffset)};
}

inline __m512i Channel(__m512i even, __m512i odd, __m512i term) {
    const __m512i evenSum = _mm512_srai_epi16(_mm512_adds_epi16(even, term), FRACTION_BITS);
    const __m512i oddSum = _mm512_srai_epi16(_mm512_adds_epi16(odd, term), FRACTION_BITS);
    return _mm512_packus_epi16(evenSum, oddSum);
}

template <bool kStream>
inline void Store(uint8_t* out, __m512i pixels) {
    if constexpr (kStream) {
        _mm512_stream_si512(reinterpret_cast<__m512i*>(out), pixels);
    } else {
        _mm512_storeu_si512(out, pixels);
    }
}

// Converts the 64 columns of one row of a block into 256 bytes, or half a
// block, the first 32 columns, into 128.
template <bool kStream, bool kHalf>
inline void ConvertRowBlock(const Constants& k, const uint8_t* y, const Terms& terms,
                            uint8_t* out) {
    const __m512i samples =
        kHalf ? _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y)))
              : _mm512_loadu_si512(y);
    const __m512i luma = _mm512_permutexvar_epi32(k.groupOrder, samples);
    const __m512i even = _mm512_maddubs_epi16(luma, k.evenLuma);
    const __m512i odd = _mm512_maddubs_epi16(luma, k.oddLuma);
    const __m512i blue = Channel(even, odd, terms.blue);
    const __m512i green = Channel(even, odd, terms.green);
    const __m512i red = Channel(even, odd, terms.red);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i blueGreenEven = _mm512_unpacklo_epi8(blue, green);
    const __m512i blueGreenOdd = _mm512_unpackhi_epi8(blue, green);
    const __m512i redZeroEven = _mm512_unpacklo_epi8(red, zero);
    const __m512i redZeroOdd = _mm512_unpackhi_epi8(red, zero);
    const __m512i evenLow = _mm512_unpacklo_epi16(blueGreenEven, redZeroEven);
    const __m512i evenHigh = _mm512_unpackhi_epi16(blueGreenEven, redZeroEven);
    const __m512i oddLow = _mm512_unpacklo_epi16(blueGreenOdd, redZeroOdd);
    const __m512i oddHigh = _mm512_unpackhi_epi16(blueGreenOdd, redZeroOdd);
    Store<kStream>(out + 0, _mm512_unpacklo_epi32(evenLow, oddLow));
    Store<kStream>(out + 64, _mm512_unpackhi_epi32(evenLow, oddLow));
    if constexpr (!kHalf) {
        Store<kStream>(out + 128, _mm512_unpacklo_epi32(evenHigh, oddHigh));
        Store<kStream>(out + 192, _mm512_unpackhi_epi32(evenHigh, oddHigh));
    }
}

template <bool kStream>
KAPL_SIMD_ENTRY void ConvertRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                                uint32_t columns) {
    const Constants k;
    uint32_t x = 0;
    for (; columns - x >= BLOCK; x += BLOCK) {
        ConvertRowBlock<kStream, false>(k, y + x, ChromaTerms<false>(k, u + x / 2, v + x / 2),
                                        out + 4 * x);
    }
    if (x != columns) {
        ConvertRowBlock<kStream, true>(k, y + x, ChromaTerms<true>(k, u + x / 2, v + x / 2),
                                       out + 4 * x);
    }
}

template <bool kStream>
KAPL_SIMD_ENTRY void ConvertRowPair(const uint8_t* upperY, const uint8_t* lowerY, const uint8_t* u,
                                    const uint8_t* v, uint8_t* upperOut, uint8_t* lowerOut,
                                    uint32_t columns) {
    const Constants k;
    uint32_t x = 0;
    for (; columns - x >= BLOCK; x += BLOCK) {
        const Terms terms = ChromaTerms<false>(k, u + x / 2, v + x / 2);
        ConvertRowBlock<kStream, false>(k, upperY + x, terms, upperOut + 4 * x);
        ConvertRowBlock<kStream, false>(k, lowerY + x, terms, lowerOut + 4 * x);
    }
    if (x != columns) {
        const Terms terms = ChromaTerms<true>(k, u + x / 2, v + x / 2);
        ConvertRowBlock<kStream, true>(k, upperY + x, terms, upperOut + 4 * x);
        ConvertRowBlock<kStream, true>(k, lowerY + x, terms, lowerOut + 4 * x);
    }
}

}  // namespace
}  // namespace kapl::rgb32

namespace kapl::pixel {

const Rgb32Step kRgb32Avx512 = {rgb32::HALF_BLOCK,
                                64,
                                &rgb32::ConvertRow<false>,
                                &rgb32::ConvertRow<true>,
                                &rgb32::ConvertRowPair<false>,
                                &rgb32::ConvertRowPair<true>};

}  // namespace kapl::pixel
