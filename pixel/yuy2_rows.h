// Row packers of the YUY2 variants, shared by yuy2.cpp and the files of the
// instruction sets.
//
// The files compiled for an instruction set include only this header and the
// intrinsics: an inline function from a common header, compiled there with
// -mavx2, could be the copy the linker keeps for everyone and fault on a
// processor without AVX2. So nothing here is inline.
#pragma once

#include <cstdint>

namespace kapl::yuy2 {

// Packs `width` pixels of the two picture rows that share the chroma row
// (u, v). Reads width luma samples of each row and (width + 1) / 2 chroma
// samples; writes width * 2 bytes to each output row, for an odd width the
// last pixel as its Y and U only. width >= 1.
using RowPairFunction = void (*)(const uint8_t* upperY, const uint8_t* lowerY, const uint8_t* u,
                                 const uint8_t* v, uint8_t* upperOut, uint8_t* lowerOut,
                                 uint32_t width);

void PackRowPairScalar(const uint8_t* upperY, const uint8_t* lowerY, const uint8_t* u,
                       const uint8_t* v, uint8_t* upperOut, uint8_t* lowerOut, uint32_t width);

// One row of the scalar reference: the SIMD rows finish with it. width may
// be 0.
void PackRowScalar(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                   uint32_t width);

#if defined(__i386__) || defined(__x86_64__)
// 32-bit Windows callers keep the stack aligned to 4 bytes only, while GCC
// assumes 16 for its SSE spill slots: the SIMD entry points realign it.
#if !defined(KAPL_SIMD_ENTRY)
#if defined(__i386__)
#define KAPL_SIMD_ENTRY __attribute__((force_align_arg_pointer))
#else
#define KAPL_SIMD_ENTRY
#endif
#endif

// Need SSE2.
void PackRowPairSse2(const uint8_t* upperY, const uint8_t* lowerY, const uint8_t* u,
                     const uint8_t* v, uint8_t* upperOut, uint8_t* lowerOut, uint32_t width);
// Need AVX2.
void PackRowPairAvx2(const uint8_t* upperY, const uint8_t* lowerY, const uint8_t* u,
                     const uint8_t* v, uint8_t* upperOut, uint8_t* lowerOut, uint32_t width);
#endif

}  // namespace kapl::yuy2
