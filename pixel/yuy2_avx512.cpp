// AVX-512 rows: 64 columns at a time. One register holds the 32 U samples of
// the step in its lower half and the 32 V samples in its upper half; VPERMT2B
// (VBMI) picks Y U Y V for 32 columns from the luma and that register in one
// instruction, twice a step.
// GCC 12 takes the undefined pass-through operand inside its own AVX-512
// intrinsics for an uninitialised variable: a false warning, off for this
// file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "pixel/kernels.h"

namespace kapl::yuy2 {
namespace {

// Columns per step: the loop takes 64 at a time and, where a row has 32
// more, those as half a block, so that a row of any multiple of 32 columns
// is one call.
constexpr uint32_t HALF_BLOCK = 32;

// VPERMT2B indices: below 64 from the luma, from 64 on from the chroma (U
// at 64 + k, V at 96 + k). Pixel pair k of the step is bytes 4k .. 4k + 3.
struct ByteOrder {
    alignas(64) uint8_t bytes[64];
};

constexpr ByteOrder MakePixelOrder(int firstPair) {
    ByteOrder order{};
    for (int i = 0; i < 16; ++i) {
        const int k = firstPair + i;
        order.bytes[4 * i + 0] = static_cast<uint8_t>(2 * k);
        order.bytes[4 * i + 1] = static_cast<uint8_t>(64 + k);
        order.bytes[4 * i + 2] = static_cast<uint8_t>(2 * k + 1);
        order.bytes[4 * i + 3] = static_cast<uint8_t>(96 + k);
    }
    return order;
}

constexpr ByteOrder FIRST_HALF = MakePixelOrder(0);
constexpr ByteOrder SECOND_HALF = MakePixelOrder(16);

template <bool kStream>
inline void Store(uint8_t* out, __m512i pixels) {
    if constexpr (kStream) {
        _mm512_stream_si512(reinterpret_cast<__m512i*>(out), pixels);
    } else {
        _mm512_storeu_si512(out, pixels);
    }
}

template <bool kStream>
KAPL_SIMD_ENTRY void PackRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                             uint32_t columns) {
    const __m512i firstHalf = _mm512_load_si512(FIRST_HALF.bytes);
    const __m512i secondHalf = _mm512_load_si512(SECOND_HALF.bytes);
    uint32_t x = 0;
    for (; columns - x >= 2 * HALF_BLOCK; x += 2 * HALF_BLOCK) {
        const __m512i chroma = _mm512_inserti64x4(
            _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + x / 2))),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x / 2)), 1);
        const __m512i luma = _mm512_loadu_si512(y + x);
        Store<kStream>(out + 2 * x, _mm512_permutex2var_epi8(luma, firstHalf, chroma));
        Store<kStream>(out + 2 * x + 64, _mm512_permutex2var_epi8(luma, secondHalf, chroma));
    }
    if (x != columns) {
        // The last 32 columns: the first half of a step, from half the loads.
        const __m512i chroma = _mm512_inserti64x4(
            _mm512_zextsi256_si512(_mm256_zextsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2)))),
            _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2))),
            1);
        const __m512i luma =
            _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x)));
        Store<kStream>(out + 2 * x, _mm512_permutex2var_epi8(luma, firstHalf, chroma));
    }
}

}  // namespace
}  // namespace kapl::yuy2

namespace kapl::pixel {

const Yuy2Step kYuy2Avx512 = {yuy2::HALF_BLOCK, 64, &yuy2::PackRow<false>, &yuy2::PackRow<true>};

}  // namespace kapl::pixel
