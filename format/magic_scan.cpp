// The byte-by-byte reference, the memchr variant and the choice of variant.
#include "format/magic_scan.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "platform/cpu_features.h"

namespace kapl {
namespace magic_scan {

uint32_t FindMagicReference(const uint8_t* window, uint32_t from, uint32_t validBytes) {
    if (from > validBytes || validBytes - from < 4) return MAGIC_NOT_FOUND;
    // The last position whose four bytes lie inside the window; p never
    // passes it, so p + 3 never overflows.
    const uint32_t last = validBytes - 4;
    for (uint32_t p = from; p <= last; ++p) {
        if (window[p] == MAGIC_BYTES[0] && window[p + 1] == MAGIC_BYTES[1] &&
            window[p + 2] == MAGIC_BYTES[2] && window[p + 3] == MAGIC_BYTES[3]) {
            return p;
        }
    }
    return MAGIC_NOT_FOUND;
}

// memchr finds each 'K' among the positions that can start a magic, the
// next three bytes decide. memchr reads each byte once and every 'K' costs at
// most three more reads.
uint32_t FindMagicMemchr(const uint8_t* window, uint32_t from, uint32_t validBytes) {
    if (from > validBytes || validBytes - from < 4) return MAGIC_NOT_FOUND;
    const uint8_t* candidate = window + from;
    const uint8_t* const end = window + (validBytes - 3);  // past the last possible start
    while (candidate < end) {
        const void* found =
            std::memchr(candidate, MAGIC_BYTES[0], static_cast<size_t>(end - candidate));
        if (found == nullptr) return MAGIC_NOT_FOUND;
        const uint8_t* k = static_cast<const uint8_t*>(found);
        if (k[1] == MAGIC_BYTES[1] && k[2] == MAGIC_BYTES[2] && k[3] == MAGIC_BYTES[3]) {
            return static_cast<uint32_t>(k - window);
        }
        candidate = k + 1;
    }
    return MAGIC_NOT_FOUND;
}

namespace {

#if defined(__i386__) || defined(__x86_64__)
constexpr size_t VARIANT_COUNT = 4;
#else
constexpr size_t VARIANT_COUNT = 2;
#endif

std::array<MagicScanVariant, VARIANT_COUNT> MakeVariants() {
    [[maybe_unused]] const CpuFeatures& cpu = DetectedCpuFeatures();
    return {{
        {"reference", &FindMagicReference, true},
        {"memchr", &FindMagicMemchr, true},
#if defined(__i386__) || defined(__x86_64__)
        {"sse2", &FindMagicSse2, cpu.sse2},
        {"avx2", &FindMagicAvx2, cpu.avx2},
#endif
    }};
}

}  // namespace
}  // namespace magic_scan

namespace {

// Made as the library is loaded, and the choice among them made once on
// first use without a guard (threads that choose at once choose the same).
const auto g_variants = magic_scan::MakeVariants();
constinit std::atomic<MagicScanFunction> g_best{nullptr};

MagicScanFunction Best() {
    MagicScanFunction best = g_best.load(std::memory_order_acquire);
    if (best == nullptr) {
        for (const MagicScanVariant& variant : g_variants) {
            if (variant.supported) best = variant.function;
        }
        g_best.store(best, std::memory_order_release);
    }
    return best;
}

}  // namespace

std::span<const MagicScanVariant> MagicScanVariants() {
    return g_variants;
}

uint32_t FindMagic(const uint8_t* window, uint32_t from, uint32_t validBytes) {
    return Best()(window, from, validBytes);
}

}  // namespace kapl
