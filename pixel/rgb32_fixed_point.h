// The fixed-point arithmetic of the RGB32 kernels, shared by the scalar
// reference and the files of the instruction sets. Constants only (see
// kernels.h on why these files share no functions).
#pragma once

#include <cstdint>

namespace kapl::rgb32 {

// Fixed-point BT.601 studio range: each weight is its coefficient x 64,
// rounded to a whole number, and results are shifted right by 6.
//   luma gain  1.164 x 64 = 74.5 -> 74   (applied to Y - 16)
//   U to blue  2.018 x 64 = 129.2 -> 129
//   U to green 0.391 x 64 = 25.0 -> 25   (subtracted)
//   V to green 0.813 x 64 = 52.0 -> 52   (subtracted)
//   V to red   1.596 x 64 = 102.1 -> 102
inline constexpr int LUMA_OFFSET = 16;
inline constexpr int CHROMA_OFFSET = 128;
inline constexpr int LUMA_GAIN = 74;
inline constexpr int U_TO_BLUE = 129;
inline constexpr int U_TO_GREEN = 25;
inline constexpr int V_TO_GREEN = 52;
inline constexpr int V_TO_RED = 102;
inline constexpr int FRACTION_BITS = 6;

// For the SIMD rows the offsets are folded into the chroma terms, so that a
// luma sample costs one multiplication (74 x 16 = 1184):
//   blue:  74 (Y - 16) + 129 (U - 128)                 = 74 Y + (129 U - 17696)
//   green: 74 (Y - 16) - (25 (U - 128) + 52 (V - 128)) = 74 Y + (8672 - 25 U - 52 V)
//   red:   74 (Y - 16) + 102 (V - 128)                 = 74 Y + (102 V - 14240)
// Every quantity fits a signed 16-bit lane: 74 Y is 0..18870 and the terms
// are -17696..15199, -10963..8672 and -14240..11770 (129 U reaches 32895 and
// wraps in the multiplication, but the wrapping addition of the bias lands
// on the exact term). Of the sums only blue can pass 32767 (up to 34069);
// a saturating addition stops it there, and 32767 >> 6 still clamps to 255
// like the exact sum, so the bytes equal those of exact arithmetic. An
// arithmetic shift is floor division by 64, and packing with unsigned
// saturation is the clamp to 0..255.
inline constexpr int16_t BLUE_BIAS = -(U_TO_BLUE * CHROMA_OFFSET + LUMA_GAIN * LUMA_OFFSET);
inline constexpr int16_t GREEN_BIAS =
    (U_TO_GREEN + V_TO_GREEN) * CHROMA_OFFSET - LUMA_GAIN * LUMA_OFFSET;
inline constexpr int16_t RED_BIAS = -(V_TO_RED * CHROMA_OFFSET + LUMA_GAIN * LUMA_OFFSET);
static_assert(BLUE_BIAS == -17696 && GREEN_BIAS == 8672 && RED_BIAS == -14240);

}  // namespace kapl::rgb32
