// Planar YUV 4:2:0 to packed YUY2 (4:2:2): Y0 U Y1 V per pixel pair. The
// samples are copied as they are, without any arithmetic.
#pragma once

#include <cstdint>

#include "pixel/destination.h"
#include "platform/cpu_features.h"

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
// threads at once are fine. No kernel uses MMX, so callers need no EMMS. The
// bytes may have been written with non-temporal stores; the call fences
// them before it returns.
//
// The kernels of the highest instruction set level that the processor has
// and SetSimdLevelMask allows do the work (see platform/cpu_features.h).
//
// The stores follow what `where` tells of the destination (see
// destination.h); without it the destination is of unknown memory and
// working set.
void PackYuv420ToYuy2(uint8_t* destination, int32_t destinationPitch, const uint8_t* planeY,
                      const uint8_t* planeU, const uint8_t* planeV, int32_t lumaPitch,
                      int32_t chromaPitch, uint32_t width, uint32_t height);
void PackYuv420ToYuy2(const Destination& where, uint8_t* destination, int32_t destinationPitch,
                      const uint8_t* planeY, const uint8_t* planeU, const uint8_t* planeV,
                      int32_t lumaPitch, int32_t chromaPitch, uint32_t width, uint32_t height);

// How a picture is packed; every strategy writes the same bytes.
struct Yuy2Strategy {
    // Non-temporal stores for the destination (see Rgb32Strategy). Used only
    // where the destination rows allow (aligned to 4 bytes) and the level
    // has them.
    bool streamingStores = false;
    // Hints for the source rows a few rows ahead (see Rgb32Strategy).
    bool prefetchSources = false;
};

// The strategy PackYuv420ToYuy2 takes for a picture into `where`, with a
// last-level cache of `cacheBytes`; the first form for a destination nobody
// described, on this machine.
Yuy2Strategy ChooseYuy2Strategy(uint32_t width, uint32_t height, int32_t destinationPitch);
Yuy2Strategy ChooseYuy2Strategy(uint32_t width, uint32_t height, int32_t destinationPitch,
                                const Destination& where, size_t cacheBytes);

// PackYuv420ToYuy2 at one level (or the highest supported one below it) and
// with one strategy. For tests and benchmarks.
void PackYuv420ToYuy2At(SimdLevel level, Yuy2Strategy strategy, uint8_t* destination,
                        int32_t destinationPitch, const uint8_t* planeY, const uint8_t* planeU,
                        const uint8_t* planeV, int32_t lumaPitch, int32_t chromaPitch,
                        uint32_t width, uint32_t height);

}  // namespace kapl
