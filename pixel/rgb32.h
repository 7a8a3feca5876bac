// Planar YUV 4:2:0 to 32-bit pixels (blue, green, red, 0), BT.601 studio
// range in fixed point.
#pragma once

#include <cstdint>

#include "pixel/destination.h"
#include "platform/cpu_features.h"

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
// from several threads at once are fine. The pixels may have been written
// with non-temporal stores; the call fences them before it returns, so they
// are ordered like ordinary stores for whoever is handed the picture next.
//
// The kernels of the highest instruction set level that the processor has
// and SetSimdLevelMask allows do the work (see platform/cpu_features.h).
//
// The stores follow what `where` tells of the destination (see
// destination.h); without it the destination is of unknown memory and
// working set.
void ConvertYuv420ToRgb32(uint8_t* destination, int32_t destinationPitch, const uint8_t* planeY,
                          const uint8_t* planeU, const uint8_t* planeV, int32_t lumaPitch,
                          int32_t chromaPitch, uint32_t width, int32_t height, int32_t bottomUp);
void ConvertYuv420ToRgb32(const Destination& where, uint8_t* destination, int32_t destinationPitch,
                          const uint8_t* planeY, const uint8_t* planeU, const uint8_t* planeV,
                          int32_t lumaPitch, int32_t chromaPitch, uint32_t width, int32_t height,
                          int32_t bottomUp);

// How a picture is walked. Every strategy writes the same bytes; they differ
// in speed only, depending on the size of the picture and on whether its
// destination is in the caches.
struct Rgb32Strategy {
    // The two rows of a pair block by block, with one chroma computation
    // for both (six memory streams), rather than one row after the other
    // (four streams).
    bool rowPairs = true;
    // Non-temporal stores for the destination: they skip reading it into
    // the caches first and leave the caches to the sources, which pays for
    // destinations that are large and not read back soon (display surfaces
    // are often write-combined memory). Used only where the destination rows
    // allow (aligned to 8 bytes) and the level has them.
    bool streamingStores = false;
    // Hints for the source rows a few rows ahead (see source_prefetch.h):
    // they pay for sources coming from memory and cost a little when the
    // sources are in the caches.
    bool prefetchSources = false;
};

// The strategy ConvertYuv420ToRgb32 takes for a picture into `where`, with
// a last-level cache of `cacheBytes`; the first form for a destination
// nobody described, on this machine.
Rgb32Strategy ChooseRgb32Strategy(uint32_t width, int32_t height, int32_t destinationPitch,
                                  int32_t bottomUp);
Rgb32Strategy ChooseRgb32Strategy(uint32_t width, int32_t height, int32_t destinationPitch,
                                  int32_t bottomUp, const Destination& where, size_t cacheBytes);

// ConvertYuv420ToRgb32 at one level (or the highest supported one below it)
// and with one strategy. For tests and benchmarks.
void ConvertYuv420ToRgb32At(SimdLevel level, Rgb32Strategy strategy, uint8_t* destination,
                            int32_t destinationPitch, const uint8_t* planeY, const uint8_t* planeU,
                            const uint8_t* planeV, int32_t lumaPitch, int32_t chromaPitch,
                            uint32_t width, int32_t height, int32_t bottomUp);

}  // namespace kapl
