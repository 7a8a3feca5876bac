// The scalar reference, the walk over the picture that every level shares,
// and the choice of strategy.
#include "pixel/yuy2.h"

#include <cstddef>

#include "pixel/kernels.h"
#include "pixel/row_span.h"
#include "pixel/source_prefetch.h"

namespace kapl {
namespace yuy2 {
namespace {

// Any number of columns; for an odd number the last pixel is its Y and the
// U of its pair.
void PackRowScalar(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                   uint32_t columns) {
    const uint32_t pairs = columns / 2;
    for (uint32_t k = 0; k < pairs; ++k) {
        out[4 * k + 0] = y[2 * k];
        out[4 * k + 1] = u[k];
        out[4 * k + 2] = y[2 * k + 1];
        out[4 * k + 3] = v[k];
    }
    if (columns % 2 != 0) {
        // Half a pair: its V would be byte 2 * columns, past the row.
        out[4 * pairs + 0] = y[2 * pairs];
        out[4 * pairs + 1] = u[pairs];
    }
}

constexpr uint32_t BYTES_PER_PIXEL = 2;

// Destinations of unknown working set from this size on (a D1 picture is
// 792 KiB, a CIF one 198 KiB) are written with streaming stores. The packer
// does no arithmetic, so it runs at the speed of the memory system. Measured
// on D1 and 1080p pictures coming from memory, streaming stores were 1.4 to
// 1.8 times as fast as ordinary ones, and only they were ahead of swscale
// and libyuv there; with the pictures in the caches they were 1.3 to 1.5
// times slower, where ordinary stores keep level with libyuv (both run at
// the speed of the caches, as fast as a memcpy of the output). So where the
// caller tells the working set, the stores follow it (destination.h). Source
// prefetching did not pay for the packer at any size. Measured again on a
// Zen 5 core, it gained a few percent on CIF pictures coming from memory,
// lost on D1 and 1080p ones (up to a seventh), and cost 4 % in the playback
// of 32 CIF players, whose planes come from the caches: it stays off.
constexpr size_t STREAMING_BYTES = size_t{512} << 10;

}  // namespace
}  // namespace yuy2

namespace pixel {
const Yuy2Step kYuy2Scalar = {1, 0, &yuy2::PackRowScalar, nullptr};
}  // namespace pixel

Yuy2Strategy ChooseYuy2Strategy(uint32_t width, uint32_t height, int32_t destinationPitch,
                                const Destination& where, size_t cacheBytes) {
    const size_t pitch = static_cast<size_t>(destinationPitch > 0 ? destinationPitch : 0);
    const size_t luma = static_cast<size_t>(width) * height;
    const PictureBytes bytes{pitch * height, luma + luma / 2, yuy2::STREAMING_BYTES};
    Yuy2Strategy strategy;
    strategy.streamingStores = width != 0 && StreamingStoresFor(where, bytes, cacheBytes);
    return strategy;
}

Yuy2Strategy ChooseYuy2Strategy(uint32_t width, uint32_t height, int32_t destinationPitch) {
    return ChooseYuy2Strategy(width, height, destinationPitch, Destination{},
                              LastLevelCacheBytes());
}

namespace yuy2 {
namespace {

pixel::RowKernel RowKernelOf(const pixel::Yuy2Step& step, bool streaming) {
    return streaming ? step.rowStream : step.row;
}

}  // namespace
}  // namespace yuy2

// The two rows of a pair are packed one after the other, each reading the
// chroma row again (from the L1 cache by then): that keeps four streams of
// memory going instead of six, which measured faster on large pictures.
void PackYuv420ToYuy2At(SimdLevel level, Yuy2Strategy strategy, uint8_t* destination,
                        int32_t destinationPitch, const uint8_t* planeY, const uint8_t* planeU,
                        const uint8_t* planeV, int32_t lumaPitch, int32_t chromaPitch,
                        uint32_t width, uint32_t height) {
    using pixel::PrefetchRow;
    constexpr uint32_t BYTES = yuy2::BYTES_PER_PIXEL;
    if (width == 0 || height < 2) return;
    const pixel::PixelKernels& kernels = pixel::PixelKernelsAt(level);
    const pixel::StepChain<pixel::Yuy2Step>& chain = kernels.yuy2;
    constexpr int32_t PAIR_BYTES = 2 * BYTES;
    const bool stream = strategy.streamingStores && chain.steps[0].rowStream != nullptr &&
                        reinterpret_cast<uintptr_t>(destination) % PAIR_BYTES == 0 &&
                        destinationPitch % PAIR_BYTES == 0;
    pixel::RowPlanner<BYTES, pixel::Yuy2Step, pixel::RowKernel> planner(chain, stream, width,
                                                                        &yuy2::RowKernelOf);
    const uint32_t rows = height - height % 2;
    const uint32_t chromaBytes = (width + 1) / 2;
    for (uint32_t row = 0; row < rows; ++row) {
        const uint32_t ahead = row + 2 * pixel::PREFETCH_ROW_PAIRS;
        if (strategy.prefetchSources && ahead < rows) {
            PrefetchRow(planeY + static_cast<ptrdiff_t>(ahead) * lumaPitch, width);
            if (ahead % 2 == 0) {
                const ptrdiff_t chroma = static_cast<ptrdiff_t>(ahead / 2) * chromaPitch;
                PrefetchRow(planeU + chroma, chromaBytes);
                PrefetchRow(planeV + chroma, chromaBytes);
            }
        }
        const ptrdiff_t chromaOffset = static_cast<ptrdiff_t>(row / 2) * chromaPitch;
        uint8_t* out = destination + static_cast<ptrdiff_t>(row) * destinationPitch;
        pixel::RunRow<BYTES>(planner.For(out), planeY + static_cast<ptrdiff_t>(row) * lumaPitch,
                             planeU + chromaOffset, planeV + chromaOffset, out);
    }
    if (stream) kernels.storeFence();
}

void PackYuv420ToYuy2(const Destination& where, uint8_t* destination, int32_t destinationPitch,
                      const uint8_t* planeY, const uint8_t* planeU, const uint8_t* planeV,
                      int32_t lumaPitch, int32_t chromaPitch, uint32_t width, uint32_t height) {
    PackYuv420ToYuy2At(
        ActiveSimdLevel(),
        ChooseYuy2Strategy(width, height, destinationPitch, where, LastLevelCacheBytes()),
        destination, destinationPitch, planeY, planeU, planeV, lumaPitch, chromaPitch, width,
        height);
}

void PackYuv420ToYuy2(uint8_t* destination, int32_t destinationPitch, const uint8_t* planeY,
                      const uint8_t* planeU, const uint8_t* planeV, int32_t lumaPitch,
                      int32_t chromaPitch, uint32_t width, uint32_t height) {
    PackYuv420ToYuy2(Destination{}, destination, destinationPitch, planeY, planeU, planeV,
                     lumaPitch, chromaPitch, width, height);
}

}  // namespace kapl
