// The scalar reference, the traversal of the picture that every variant
// shares, and the choice of variant.
//
// None of the variants uses MMX, so the x87 state needs no EMMS afterwards.
#include "pixel/rgb32.h"

#include <array>
#include <atomic>
#include <cstddef>

#include "pixel/cpu_features.h"
#include "pixel/rgb32_rows.h"

namespace kapl {
namespace rgb32 {
namespace {

uint8_t ClampToByte(int value) {
    return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

void ConvertRowScalar(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                      uint32_t width) {
    for (uint32_t column = 0; column < width; ++column) {
        const int cu = u[column / 2] - kChromaOffset;
        const int cv = v[column / 2] - kChromaOffset;
        const int luma = kLumaGain * (y[column] - kLumaOffset);
        // Plain int holds every sum exactly (the blue one reaches 34069, past
        // int16), and >> of a negative int is floor division by 64.
        out[4 * column + 0] = ClampToByte((luma + kUToBlue * cu) >> kFractionBits);
        out[4 * column + 1] =
            ClampToByte((luma - (kUToGreen * cu + kVToGreen * cv)) >> kFractionBits);
        out[4 * column + 2] = ClampToByte((luma + kVToRed * cv) >> kFractionBits);
        out[4 * column + 3] = 0;
    }
}

// Walks the picture: rows in pairs sharing a chroma row, the last row of an
// odd height alone with its own chroma row, destination rows top-down or
// bottom-up.
template <RowPairFunction kConvertRows>
void ConvertPicture(uint8_t* destination, int32_t destinationPitch, const uint8_t* planeY,
                    const uint8_t* planeU, const uint8_t* planeV, int32_t lumaPitch,
                    int32_t chromaPitch, uint32_t width, int32_t height, int32_t bottomUp) {
    if (width == 0 || height <= 0) return;
    uint8_t* firstRow = destination;
    ptrdiff_t rowStep = destinationPitch;
    if (bottomUp != 0) {
        firstRow = destination + static_cast<ptrdiff_t>(height - 1) * destinationPitch;
        rowStep = -rowStep;
    }
    int32_t row = 0;
    for (; row + 1 < height; row += 2) {
        const uint8_t* upperY = planeY + static_cast<ptrdiff_t>(row) * lumaPitch;
        const ptrdiff_t chromaOffset = static_cast<ptrdiff_t>(row / 2) * chromaPitch;
        uint8_t* upperOut = firstRow + row * rowStep;
        kConvertRows(upperY, upperY + lumaPitch, planeU + chromaOffset, planeV + chromaOffset,
                     upperOut, upperOut + rowStep, width);
    }
    if (row < height) {
        const ptrdiff_t chromaOffset = static_cast<ptrdiff_t>(row / 2) * chromaPitch;
        kConvertRows(planeY + static_cast<ptrdiff_t>(row) * lumaPitch, nullptr,
                     planeU + chromaOffset, planeV + chromaOffset, firstRow + row * rowStep,
                     nullptr, width);
    }
}

#if defined(__i386__) || defined(__x86_64__)
constexpr size_t kVariantCount = 3;
#else
constexpr size_t kVariantCount = 1;
#endif

std::array<Rgb32Variant, kVariantCount> MakeVariants() {
    [[maybe_unused]] const CpuFeatures& cpu = DetectedCpuFeatures();
    return {{
        {"scalar", &ConvertPicture<ConvertRowPairScalar>, true},
#if defined(__i386__) || defined(__x86_64__)
        {"sse2", &ConvertPicture<ConvertRowPairSse2>, cpu.sse2},
        {"avx2", &ConvertPicture<ConvertRowPairAvx2>, cpu.avx2},
#endif
    }};
}

}  // namespace

void ConvertRowPairScalar(const uint8_t* upperY, const uint8_t* lowerY, const uint8_t* u,
                          const uint8_t* v, uint8_t* upperOut, uint8_t* lowerOut, uint32_t width) {
    ConvertRowScalar(upperY, u, v, upperOut, width);
    if (lowerY != nullptr) ConvertRowScalar(lowerY, u, v, lowerOut, width);
}

}  // namespace rgb32

namespace {

// Made as the library is loaded, and the choice among them made once on
// first use without a guard (threads that choose at once choose the same).
const auto g_variants = rgb32::MakeVariants();
constinit std::atomic<Rgb32Function> g_best{nullptr};

Rgb32Function Best() {
    Rgb32Function best = g_best.load(std::memory_order_acquire);
    if (best == nullptr) {
        for (const Rgb32Variant& variant : g_variants) {
            if (variant.supported) best = variant.function;
        }
        g_best.store(best, std::memory_order_release);
    }
    return best;
}

}  // namespace

std::span<const Rgb32Variant> Rgb32Variants() {
    return g_variants;
}

void ConvertYuv420ToRgb32(uint8_t* destination, int32_t destinationPitch, const uint8_t* planeY,
                          const uint8_t* planeU, const uint8_t* planeV, int32_t lumaPitch,
                          int32_t chromaPitch, uint32_t width, int32_t height, int32_t bottomUp) {
    Best()(destination, destinationPitch, planeY, planeU, planeV, lumaPitch, chromaPitch, width,
         height, bottomUp);
}

}  // namespace kapl
