// The scalar reference, the walk over the picture that every level shares,
// and the choice of strategy.
#include "pixel/rgb32.h"

#include <cstddef>

#include "pixel/kernels.h"
#include "pixel/rgb32_fixed_point.h"
#include "pixel/row_span.h"
#include "pixel/source_prefetch.h"

namespace kapl {
namespace rgb32 {
namespace {

uint8_t ClampToByte(int value) {
    return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// Any number of columns, also odd ones.
void ConvertRowScalar(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                      uint32_t columns) {
    for (uint32_t column = 0; column < columns; ++column) {
        const int cu = u[column / 2] - CHROMA_OFFSET;
        const int cv = v[column / 2] - CHROMA_OFFSET;
        const int luma = LUMA_GAIN * (y[column] - LUMA_OFFSET);
        // Plain int holds every sum exactly (the blue one reaches 34069, past
        // int16), and >> of a negative int is floor division by 64.
        out[4 * column + 0] = ClampToByte((luma + U_TO_BLUE * cu) >> FRACTION_BITS);
        out[4 * column + 1] =
            ClampToByte((luma - (U_TO_GREEN * cu + V_TO_GREEN * cv)) >> FRACTION_BITS);
        out[4 * column + 2] = ClampToByte((luma + V_TO_RED * cv) >> FRACTION_BITS);
        out[4 * column + 3] = 0;
    }
}

void ConvertRowPairScalar(const uint8_t* upperY, const uint8_t* lowerY, const uint8_t* u,
                          const uint8_t* v, uint8_t* upperOut, uint8_t* lowerOut,
                          uint32_t columns) {
    ConvertRowScalar(upperY, u, v, upperOut, columns);
    ConvertRowScalar(lowerY, u, v, lowerOut, columns);
}

constexpr uint32_t BYTES_PER_PIXEL = 4;

// Destinations of unknown working set from this size on (a CIF picture is
// 396 KiB) are written with streaming stores and their sources prefetched. Measured on CIF, D1
// and 1080p pictures: with the pictures coming from memory, streaming
// stores were 1.4 to 2 times as fast as ordinary ones; with the pictures in
// the caches they were 1.3 to 1.6 times slower, but still well ahead of
// libyuv there. Smaller pictures are more likely to stay in the caches.
// Where the caller tells the working set, the stores follow it
// (destination.h).
constexpr size_t STREAMING_BYTES = size_t{256} << 10;

// Destinations written with streaming stores with rows from this size on
// are converted row by row (see ChooseRgb32Strategy).
constexpr uint32_t ROWS_FROM_BYTES = 2048;

}  // namespace
}  // namespace rgb32

namespace pixel {
const Rgb32Step kRgb32Scalar = {
    1, 0, &rgb32::ConvertRowScalar, nullptr, &rgb32::ConvertRowPairScalar, nullptr};
}  // namespace pixel

// Both row orders take the same strategy.
Rgb32Strategy ChooseRgb32Strategy(uint32_t width, int32_t height, int32_t destinationPitch,
                                  int32_t /*bottomUp*/, const Destination& where,
                                  size_t cacheBytes) {
    const size_t rows = static_cast<size_t>(height > 0 ? height : 0);
    const size_t luma = static_cast<size_t>(width) * rows;
    const PictureBytes bytes{
        rows * static_cast<size_t>(destinationPitch > 0 ? destinationPitch : 0), luma + luma / 2,
        rgb32::STREAMING_BYTES};
    Rgb32Strategy strategy;
    strategy.streamingStores = width != 0 && StreamingStoresFor(where, bytes, cacheBytes);
    strategy.prefetchSources = strategy.streamingStores;
    // With ordinary stores, top-down row pairs keep six streams of misses
    // open and were slower than rows on pictures coming from memory. With
    // streaming stores the destination streams miss no more: pairs, which
    // convert each chroma row once, were as fast as rows or faster on rows
    // below 2 KiB (CIF), but on destination rows of 2 KiB and more (D1,
    // 1080p) rows were faster in both orders (1080p top-down by a sixth).
    strategy.rowPairs =
        !(strategy.streamingStores && width * rgb32::BYTES_PER_PIXEL >= rgb32::ROWS_FROM_BYTES);
    return strategy;
}

namespace rgb32 {
namespace {

pixel::RowKernel RowKernelOf(const pixel::Rgb32Step& step, bool streaming) {
    return streaming ? step.rowStream : step.row;
}

pixel::RowPairKernel PairKernelOf(const pixel::Rgb32Step& step, bool streaming) {
    return streaming ? step.pairStream : step.pair;
}

}  // namespace
}  // namespace rgb32

void ConvertYuv420ToRgb32At(SimdLevel level, Rgb32Strategy strategy, uint8_t* destination,
                            int32_t destinationPitch, const uint8_t* planeY, const uint8_t* planeU,
                            const uint8_t* planeV, int32_t lumaPitch, int32_t chromaPitch,
                            uint32_t width, int32_t height, int32_t bottomUp) {
    using pixel::PrefetchRow;
    constexpr uint32_t BYTES = rgb32::BYTES_PER_PIXEL;
    if (width == 0 || height <= 0) return;
    const pixel::PixelKernels& kernels = pixel::PixelKernelsAt(level);
    const pixel::StepChain<pixel::Rgb32Step>& chain = kernels.rgb32;

    uint8_t* firstRow = destination;
    ptrdiff_t rowStep = destinationPitch;
    if (bottomUp != 0) {
        firstRow = destination + static_cast<ptrdiff_t>(height - 1) * destinationPitch;
        rowStep = -rowStep;
    }
    // Streaming stores need whole pixel pairs aligned in every row, and row
    // pairs need both rows aligned alike.
    constexpr int32_t PAIR_BYTES = 2 * BYTES;
    const bool stream = strategy.streamingStores && chain.steps[0].rowStream != nullptr &&
                        reinterpret_cast<uintptr_t>(destination) % PAIR_BYTES == 0 &&
                        destinationPitch % PAIR_BYTES == 0;
    const bool pairs =
        strategy.rowPairs &&
        (!stream || destinationPitch % static_cast<int32_t>(chain.steps[0].vectorBytes) == 0);
    const auto lumaRow = [&](int32_t row) {
        return planeY + static_cast<ptrdiff_t>(row) * lumaPitch;
    };
    const auto chromaOffset = [&](int32_t row) {
        return static_cast<ptrdiff_t>(row / 2) * chromaPitch;
    };
    const uint32_t chromaBytes = (width + 1) / 2;

    int32_t row = 0;
    if (pairs) {
        pixel::RowPlanner<BYTES, pixel::Rgb32Step, pixel::RowPairKernel> planner(
            chain, stream, width, &rgb32::PairKernelOf);
        for (; row + 1 < height; row += 2) {
            const int32_t ahead = row + 2 * pixel::PREFETCH_ROW_PAIRS;
            if (strategy.prefetchSources && ahead + 1 < height) {
                PrefetchRow(lumaRow(ahead), width);
                PrefetchRow(lumaRow(ahead + 1), width);
                PrefetchRow(planeU + chromaOffset(ahead), chromaBytes);
                PrefetchRow(planeV + chromaOffset(ahead), chromaBytes);
            }
            uint8_t* upperOut = firstRow + row * rowStep;
            pixel::RunRowPair<BYTES>(planner.For(upperOut), lumaRow(row), lumaRow(row + 1),
                                     planeU + chromaOffset(row), planeV + chromaOffset(row),
                                     upperOut, upperOut + rowStep);
        }
    }
    // The rows one by one, or the last row of an odd height after the pairs.
    pixel::RowPlanner<BYTES, pixel::Rgb32Step, pixel::RowKernel> planner(chain, stream, width,
                                                                         &rgb32::RowKernelOf);
    for (; row < height; ++row) {
        const int32_t ahead = row + 2 * pixel::PREFETCH_ROW_PAIRS;
        if (strategy.prefetchSources && ahead < height) {
            PrefetchRow(lumaRow(ahead), width);
            if (ahead % 2 == 0) {
                PrefetchRow(planeU + chromaOffset(ahead), chromaBytes);
                PrefetchRow(planeV + chromaOffset(ahead), chromaBytes);
            }
        }
        uint8_t* out = firstRow + row * rowStep;
        pixel::RunRow<BYTES>(planner.For(out), lumaRow(row), planeU + chromaOffset(row),
                             planeV + chromaOffset(row), out);
    }
    if (stream) kernels.storeFence();
}

Rgb32Strategy ChooseRgb32Strategy(uint32_t width, int32_t height, int32_t destinationPitch,
                                  int32_t bottomUp) {
    return ChooseRgb32Strategy(width, height, destinationPitch, bottomUp, Destination{},
                               LastLevelCacheBytes());
}

void ConvertYuv420ToRgb32(const Destination& where, uint8_t* destination, int32_t destinationPitch,
                          const uint8_t* planeY, const uint8_t* planeU, const uint8_t* planeV,
                          int32_t lumaPitch, int32_t chromaPitch, uint32_t width, int32_t height,
                          int32_t bottomUp) {
    ConvertYuv420ToRgb32At(ActiveSimdLevel(),
                           ChooseRgb32Strategy(width, height, destinationPitch, bottomUp, where,
                                               LastLevelCacheBytes()),
                           destination, destinationPitch, planeY, planeU, planeV, lumaPitch,
                           chromaPitch, width, height, bottomUp);
}

void ConvertYuv420ToRgb32(uint8_t* destination, int32_t destinationPitch, const uint8_t* planeY,
                          const uint8_t* planeU, const uint8_t* planeV, int32_t lumaPitch,
                          int32_t chromaPitch, uint32_t width, int32_t height, int32_t bottomUp) {
    ConvertYuv420ToRgb32(Destination{}, destination, destinationPitch, planeY, planeU, planeV,
                         lumaPitch, chromaPitch, width, height, bottomUp);
}

}  // namespace kapl
