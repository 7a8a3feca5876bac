// Planar YUV 4:2:0 to packed YUY2 (4:2:2): Y0 U Y1 V per pixel pair. The
// samples are copied as they are, without any arithmetic.
#pragma once

#include <cstdint>
#include <span>

namespace kapl {

// Packs a picture of `width` x `height` pixels.
//
// Source: luma row r starts at planeY + r * lumaPitch; chroma row j at
// planeU / planeV + j * chromaPitch. Chroma sample k of row j serves columns
// 2k and 2k + 1 of rows 2j and 2j + 1.
//
// Rows are packed in pairs, height / 2 of them, both rows of pair j with
// chroma row j. For an odd height the last row is not packed and its
// destination row keeps what it held; a height below 2 packs nothing.
//
// Destination: row r starts at destination + r * destinationPitch, picture
// row 0 first, and gets exactly width * 2 bytes: Y[2k], U[k], Y[2k + 1], V[k]
// for each pair of columns. For an odd width the last pixel is its Y and the
// U of its pair; the V of that pair would lie past width * 2 bytes and is
// not written. The bytes between rows are left alone.
//
// Exactly `width` luma samples and (width + 1) / 2 chroma samples are read
// from each row that is packed; nothing outside the rows is read or written.
// A width of 0 or a height below 2 touches no memory. Nothing else is
// checked, nothing is allocated and no state is kept: calls from several
// threads at once are fine. No variant uses MMX, so callers need no EMMS.
void PackYuv420ToYuy2(uint8_t* destination, int32_t destinationPitch, const uint8_t* planeY,
                      const uint8_t* planeU, const uint8_t* planeV, int32_t lumaPitch,
                      int32_t chromaPitch, uint32_t width, uint32_t height);

using Yuy2Function = void (*)(uint8_t* destination, int32_t destinationPitch, const uint8_t* planeY,
                              const uint8_t* planeU, const uint8_t* planeV, int32_t lumaPitch,
                              int32_t chromaPitch, uint32_t width, uint32_t height);

// One implementation of PackYuv420ToYuy2; all of them produce the same
// bytes. `function` may be called only when `supported` is true.
struct Yuy2Variant {
    const char* name;  // "scalar", "sse2", "avx2"
    Yuy2Function function;
    bool supported;  // this processor and OS can run it
};

// The variants built into this library, the scalar reference first and then
// in ascending order of preference. PackYuv420ToYuy2 runs the last supported
// one. For tests and benchmarks.
std::span<const Yuy2Variant> Yuy2Variants();

}  // namespace kapl
