// Planar YUV 4:2:0 to 32-bit pixels (blue, green, red, 0), BT.601 studio
// range in fixed point.
#pragma once

#include <cstdint>
#include <span>

namespace kapl {

// Converts a picture of `width` x `height` pixels.
//
// Source: luma row r starts at planeY + r * lumaPitch; chroma row j at
// planeU / planeV + j * chromaPitch. Chroma sample k of row j serves the 2x2
// block at columns 2k, 2k + 1 of rows 2j, 2j + 1, without interpolation; for
// an odd height the last row has a chroma row of its own, (height - 1) / 2.
// Exactly `width` luma samples and (width + 1) / 2 chroma samples are read
// from each row that the picture uses.
//
// Destination: row d starts at destination + d * destinationPitch and gets
// exactly width * 4 bytes, as blue, green, red, 0 per pixel (the 32-bit
// little-endian word 0x00RRGGBB); the bytes between rows are left alone.
// Picture row r goes to destination row r, or with bottomUp nonzero to
// destination row height - 1 - r. destinationPitch is what the caller has,
// positive for both orders.
//
// Each channel is clamp((74 * (Y - 16) + term) >> 6) to 0..255, with the
// blue term 129 * (U - 128), the red term 102 * (V - 128) and the green term
// -(25 * (U - 128) + 52 * (V - 128)); >> 6 rounds towards minus infinity.
//
// A width of 0 or a height <= 0 converts nothing and touches no memory.
// Nothing else is checked, nothing is allocated and no state is kept: calls
// from several threads at once are fine.
void ConvertYuv420ToRgb32(uint8_t* destination, int32_t destinationPitch, const uint8_t* planeY,
                          const uint8_t* planeU, const uint8_t* planeV, int32_t lumaPitch,
                          int32_t chromaPitch, uint32_t width, int32_t height, int32_t bottomUp);

using Rgb32Function = void (*)(uint8_t* destination, int32_t destinationPitch,
                               const uint8_t* planeY, const uint8_t* planeU, const uint8_t* planeV,
                               int32_t lumaPitch, int32_t chromaPitch, uint32_t width,
                               int32_t height, int32_t bottomUp);

// One implementation of ConvertYuv420ToRgb32; all of them produce the same
// bytes. `function` may be called only when `supported` is true.
struct Rgb32Variant {
    const char* name;  // "scalar", "sse2", "avx2"
    Rgb32Function function;
    bool supported;  // this processor and OS can run it
};

// The variants built into this library, the scalar reference first and then
// in ascending order of preference. ConvertYuv420ToRgb32 runs the last
// supported one. For tests and benchmarks.
std::span<const Rgb32Variant> Rgb32Variants();

}  // namespace kapl
