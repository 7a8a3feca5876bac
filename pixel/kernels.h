// The dispatch table of the pixel kernels: per level, the row kernels of each
// instruction set up to that level, filled once, the C++ reference first
// and then each instruction set in ascending order. The picture walks in
// rgb32.cpp and yuy2.cpp run rows through it (see row_span.h).
//
// The files compiled for an instruction set include only this header and
// the intrinsics, and this header defines no function: an inline function
// compiled there with, say, -mavx2 could be the copy the linker keeps for
// everyone and fault on a processor without AVX2. They hand their kernels
// over as constant data (the steps below) instead.
#pragma once

#include <cstdint>

#include "platform/cpu_features.h"

namespace kapl::pixel {

// A row kernel converts `columns` columns of one picture row: `columns` is a
// whole number of its step's columns, and the first column is even. It reads
// `columns` luma samples from y and columns / 2 chroma samples from u and v
// (the scalar ones, whose step is one column, (columns + 1) / 2), and writes
// exactly columns x (bytes per pixel) bytes to out.
using RowKernel = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                           uint32_t columns);
// The same for the two picture rows that share the chroma row (u, v), each
// chroma sample read once for both.
using RowPairKernel = void (*)(const uint8_t* upperY, const uint8_t* lowerY, const uint8_t* u,
                               const uint8_t* v, uint8_t* upperOut, uint8_t* lowerOut,
                               uint32_t columns);

// The kernels of one instruction set. The stream kernels write with
// non-temporal stores, which do not bring the destination into the caches:
// their out must be aligned to vectorBytes, and after them the picture walk
// calls the table's storeFence before anyone else may read the pixels.
// The scalar steps have no stream kernels (nullptr).
struct Rgb32Step {
    uint32_t columns;      // per step
    uint32_t vectorBytes;  // the width of its stores
    RowKernel row;
    RowKernel rowStream;
    RowPairKernel pair;
    RowPairKernel pairStream;
};

struct Yuy2Step {
    uint32_t columns;
    uint32_t vectorBytes;
    RowKernel row;
    RowKernel rowStream;
};

// The steps of a kernel at one level, widest first. A row goes through as
// many whole steps of each as fit, and what is left below the narrowest
// through the shared tail. The scalar step (one column) is in the chain only
// at the scalar level.
template <typename Step>
struct StepChain {
    Step steps[SIMD_LEVEL_COUNT];
    uint32_t count;
};

struct PixelKernels {
    SimdLevel level;
    StepChain<Rgb32Step> rgb32;
    StepChain<Yuy2Step> yuy2;
    void (*storeFence)();  // orders the stream kernels' stores; nullptr at the scalar level
};

// The table of a level, or of the highest supported level below it. The
// entry points take the table of ActiveSimdLevel().
const PixelKernels& PixelKernelsAt(SimdLevel level);

// The steps of each instruction set, each defined in its own file.
extern const Rgb32Step kRgb32Scalar;
extern const Yuy2Step kYuy2Scalar;

#if defined(__i386__) || defined(__x86_64__)
extern const Rgb32Step kRgb32Sse2;
extern const Rgb32Step kRgb32Avx2;
extern const Rgb32Step kRgb32Avx512;
extern const Yuy2Step kYuy2Sse2;
extern const Yuy2Step kYuy2Avx2;
extern const Yuy2Step kYuy2Avx512;
void StoreFenceSse2();

// 32-bit Windows callers keep the stack aligned to 4 bytes only, while GCC
// assumes 16 for its SSE spill slots: the SIMD kernels realign it.
#if defined(__i386__)
#define KAPL_SIMD_ENTRY __attribute__((force_align_arg_pointer))
#else
#define KAPL_SIMD_ENTRY
#endif
#endif

}  // namespace kapl::pixel
