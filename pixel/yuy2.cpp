// The scalar reference, the traversal of the picture that every variant
// shares, and the choice of variant.
//
// None of the variants uses MMX, so the x87 state needs no EMMS afterwards.
#include "pixel/yuy2.h"

#include <array>
#include <atomic>
#include <cstddef>

#include "pixel/cpu_features.h"
#include "pixel/yuy2_rows.h"

namespace kapl {
namespace yuy2 {
namespace {

// Walks the picture in pairs of rows sharing a chroma row; the last row of
// an odd height has no partner and is left out.
template <RowPairFunction kPackRows>
void PackPicture(uint8_t* destination, int32_t destinationPitch, const uint8_t* planeY,
                 const uint8_t* planeU, const uint8_t* planeV, int32_t lumaPitch,
                 int32_t chromaPitch, uint32_t width, uint32_t height) {
    if (width == 0) return;
    const uint32_t pairs = height / 2;
    for (uint32_t pair = 0; pair < pairs; ++pair) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(2 * pair);
        const uint8_t* upperY = planeY + row * lumaPitch;
        const ptrdiff_t chromaOffset = static_cast<ptrdiff_t>(pair) * chromaPitch;
        uint8_t* upperOut = destination + row * destinationPitch;
        kPackRows(upperY, upperY + lumaPitch, planeU + chromaOffset, planeV + chromaOffset,
                  upperOut, upperOut + destinationPitch, width);
    }
}

#if defined(__i386__) || defined(__x86_64__)
constexpr size_t kVariantCount = 3;
#else
constexpr size_t kVariantCount = 1;
#endif

std::array<Yuy2Variant, kVariantCount> MakeVariants() {
    [[maybe_unused]] const CpuFeatures& cpu = DetectedCpuFeatures();
    return {{
        {"scalar", &PackPicture<PackRowPairScalar>, true},
#if defined(__i386__) || defined(__x86_64__)
        {"sse2", &PackPicture<PackRowPairSse2>, cpu.sse2},
        {"avx2", &PackPicture<PackRowPairAvx2>, cpu.avx2},
#endif
    }};
}

}  // namespace

void PackRowScalar(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                   uint32_t width) {
    const uint32_t pairs = width / 2;
    for (uint32_t k = 0; k < pairs; ++k) {
        out[4 * k + 0] = y[2 * k];
        out[4 * k + 1] = u[k];
        out[4 * k + 2] = y[2 * k + 1];
        out[4 * k + 3] = v[k];
    }
    if (width % 2 != 0) {
        // Half a pair: its V would be byte 2 * width, past the row.
        out[4 * pairs + 0] = y[2 * pairs];
        out[4 * pairs + 1] = u[pairs];
    }
}

void PackRowPairScalar(const uint8_t* upperY, const uint8_t* lowerY, const uint8_t* u,
                       const uint8_t* v, uint8_t* upperOut, uint8_t* lowerOut, uint32_t width) {
    PackRowScalar(upperY, u, v, upperOut, width);
    PackRowScalar(lowerY, u, v, lowerOut, width);
}

}  // namespace yuy2

namespace {

// Made as the library is loaded, and the choice among them made once on
// first use without a guard (threads that choose at once choose the same).
const auto g_variants = yuy2::MakeVariants();
constinit std::atomic<Yuy2Function> g_best{nullptr};

Yuy2Function Best() {
    Yuy2Function best = g_best.load(std::memory_order_acquire);
    if (best == nullptr) {
        for (const Yuy2Variant& variant : g_variants) {
            if (variant.supported) best = variant.function;
        }
        g_best.store(best, std::memory_order_release);
    }
    return best;
}

}  // namespace

std::span<const Yuy2Variant> Yuy2Variants() {
    return g_variants;
}

void PackYuv420ToYuy2(uint8_t* destination, int32_t destinationPitch, const uint8_t* planeY,
                      const uint8_t* planeU, const uint8_t* planeV, int32_t lumaPitch,
                      int32_t chromaPitch, uint32_t width, uint32_t height) {
    Best()(destination, destinationPitch, planeY, planeU, planeV, lumaPitch, chromaPitch, width,
         height);
}

}  // namespace kapl
