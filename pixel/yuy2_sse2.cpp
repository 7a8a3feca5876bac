// SSE2 rows: 16 columns at a time, then one step of 8 and the scalar row for
// the last columns.
//
// Interleaving U and V gives the chroma pairs in column order; interleaving
// the luma with those pairs gives Y U Y V. The two rows of a pair are packed
// one after the other, each with its own interleaving of the chroma (which
// is in the L1 cache by then): that keeps four streams of memory going
// instead of six.
#include "pixel/yuy2_blocks_sse2.h"
#include "pixel/yuy2_rows.h"

namespace kapl::yuy2 {
namespace {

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
