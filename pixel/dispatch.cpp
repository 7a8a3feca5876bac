// Fills the dispatch table of every level once, as the library is loaded.
//
// None of the kernels uses MMX, so the x87 state needs no EMMS afterwards.
#include <array>
#include <cstddef>

#include "pixel/kernels.h"
#include "platform/cpu_features.h"

namespace kapl {
namespace pixel {
namespace {

// Puts the step of a higher level first. It replaces the steps it makes
// unreachable, those at least as wide, and a SIMD step replaces the scalar
// one: below the narrowest SIMD step the shared tail finishes a row exactly,
// and faster than the scalar kernel.
template <typename Step>
void Push(StepChain<Step>& chain, const Step& step) {
    Step kept[SIMD_LEVEL_COUNT];
    uint32_t count = 0;
    for (uint32_t i = 0; i < chain.count; ++i) {
        const Step& old = chain.steps[i];
        if (old.columns < step.columns && old.columns > 1) kept[count++] = old;
    }
    chain.steps[0] = step;
    for (uint32_t i = 0; i < count; ++i) chain.steps[i + 1] = kept[i];
    chain.count = count + 1;
}

PixelKernels Fill(SimdLevel level) {
    PixelKernels kernels{};
    kernels.level = level;
    Push(kernels.rgb32, kRgb32Scalar);
    Push(kernels.yuy2, kYuy2Scalar);
#if defined(__i386__) || defined(__x86_64__)
    if (level < SimdLevel::kSse2) return kernels;
    Push(kernels.rgb32, kRgb32Sse2);
    Push(kernels.yuy2, kYuy2Sse2);
    kernels.storeFence = &StoreFenceSse2;
    if (level < SimdLevel::kAvx2) return kernels;
    Push(kernels.rgb32, kRgb32Avx2);
    Push(kernels.yuy2, kYuy2Avx2);
    if (level < SimdLevel::kAvx512) return kernels;
    Push(kernels.rgb32, kRgb32Avx512);
    Push(kernels.yuy2, kYuy2Avx512);
#endif
    return kernels;
}

// Filled as the library is loaded, before any picture is drawn: a table
// filled at first use would need a guard (and in the DLL a threading runtime
// for it). Which of them the entry points take is the level mask's choice
// (platform/cpu_features.h), made anew at each call.
const std::array<PixelKernels, SIMD_LEVEL_COUNT> g_tables = [] {
    std::array<PixelKernels, SIMD_LEVEL_COUNT> tables{};
    for (uint32_t i = 0; i < SIMD_LEVEL_COUNT; ++i) tables[i] = Fill(static_cast<SimdLevel>(i));
    return tables;
}();

}  // namespace

const PixelKernels& PixelKernelsAt(SimdLevel level) {
    return g_tables[static_cast<size_t>(SupportedSimdLevelAtMost(level))];
}

}  // namespace pixel
}  // namespace kapl
