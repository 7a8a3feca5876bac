// Fills the dispatch table of every level once, on first use, and keeps the
// level mask.
//
// None of the kernels uses MMX, so the x87 state needs no EMMS afterwards.
#include <array>
#include <atomic>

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
    Step kept[PIXEL_LEVEL_COUNT];
    uint32_t count = 0;
    for (uint32_t i = 0; i < chain.count; ++i) {
        const Step& old = chain.steps[i];
        if (old.columns < step.columns && old.columns > 1) kept[count++] = old;
    }
    chain.steps[0] = step;
    for (uint32_t i = 0; i < count; ++i) chain.steps[i + 1] = kept[i];
    chain.count = count + 1;
}

PixelKernels Fill(PixelLevel level) {
    PixelKernels kernels{};
    kernels.level = level;
    Push(kernels.rgb32, kRgb32Scalar);
    Push(kernels.yuy2, kYuy2Scalar);
#if defined(__i386__) || defined(__x86_64__)
    if (level < PixelLevel::kSse2) return kernels;
    Push(kernels.rgb32, kRgb32Sse2);
    Push(kernels.yuy2, kYuy2Sse2);
    kernels.storeFence = &StoreFenceSse2;
    if (level < PixelLevel::kAvx2) return kernels;
    Push(kernels.rgb32, kRgb32Avx2);
    Push(kernels.yuy2, kYuy2Avx2);
    if (level < PixelLevel::kAvx512) return kernels;
    Push(kernels.rgb32, kRgb32Avx512);
    Push(kernels.yuy2, kYuy2Avx512);
#endif
    return kernels;
}

uint32_t DetectLevels() {
    uint32_t levels = PixelLevelBit(PixelLevel::kScalar);
#if defined(__i386__) || defined(__x86_64__)
    const CpuFeatures& cpu = DetectedCpuFeatures();
    if (!cpu.sse2) return levels;
    levels |= PixelLevelBit(PixelLevel::kSse2);
    if (!cpu.avx2) return levels;
    levels |= PixelLevelBit(PixelLevel::kAvx2);
    if (cpu.avx512) levels |= PixelLevelBit(PixelLevel::kAvx512);
#endif
    return levels;
}

PixelLevel Highest(uint32_t levels) {
    PixelLevel highest = PixelLevel::kScalar;
    for (uint32_t i = 0; i < PIXEL_LEVEL_COUNT; ++i) {
        if ((levels & (1u << i)) != 0) highest = static_cast<PixelLevel>(i);
    }
    return highest;
}

struct Dispatch {
    Dispatch() : supported(DetectLevels()) {
        for (uint32_t i = 0; i < PIXEL_LEVEL_COUNT; ++i) {
            tables[i] = Fill(static_cast<PixelLevel>(i));
        }
        active.store(&tables[static_cast<size_t>(Highest(supported))]);
    }

    const uint32_t supported;
    std::array<PixelKernels, PIXEL_LEVEL_COUNT> tables;
    std::atomic<uint32_t> mask{~0u};
    std::atomic<const PixelKernels*> active{nullptr};
};

// Filled as the library is loaded, before any picture is drawn: a table
// filled at first use would need a guard (and in the DLL a threading runtime
// for it).
Dispatch g_dispatch;

Dispatch& State() {
    return g_dispatch;
}

}  // namespace

const PixelKernels& PixelKernelsAt(PixelLevel level) {
    Dispatch& state = State();
    const uint32_t below = (PixelLevelBit(level) << 1) - 1;
    return state.tables[static_cast<size_t>(Highest(state.supported & below))];
}

const PixelKernels& ActivePixelKernels() {
    return *State().active.load(std::memory_order_acquire);
}

}  // namespace pixel

const char* PixelLevelName(PixelLevel level) {
    static constexpr const char* kNames[PIXEL_LEVEL_COUNT] = {"scalar", "sse2", "avx2", "avx512"};
    const auto index = static_cast<uint32_t>(level);
    return index < PIXEL_LEVEL_COUNT ? kNames[index] : "unknown";
}

uint32_t SupportedPixelLevels() {
    return pixel::State().supported;
}

uint32_t SetPixelLevelMask(uint32_t mask) {
    pixel::Dispatch& state = pixel::State();
    const uint32_t before = state.mask.exchange(mask);
    const PixelLevel level = pixel::Highest(state.supported & mask);
    state.active.store(&state.tables[static_cast<size_t>(level)], std::memory_order_release);
    return before;
}

PixelLevel ActivePixelLevel() {
    return pixel::ActivePixelKernels().level;
}

}  // namespace kapl
