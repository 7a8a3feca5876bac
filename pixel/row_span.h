// Runs picture rows through the step chain of a dispatch table: whole steps
// of each instruction set, widest first, then one shared tail for what is
// narrower than every SIMD step. Only the picture walks include this (it is
// compiled without instruction set flags).
//
// A row is planned once into the kernel calls that convert it (a RowPlan),
// and the plan serves every row that starts at the same alignment: the
// walks call it once per picture, or once per alignment when streaming
// stores meet rows of a pitch that is not a multiple of the vector width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pixel/kernels.h"

namespace kapl::pixel {

inline constexpr uint32_t MAX_STEP_COLUMNS = 64;

// The last `columns` columns of a row (fewer than the step): the samples are
// copied into a zeroed block of one step, the kernel converts the block, and
// exactly the pixels of the row are copied out. Nothing past the row is read
// or written. The first column is even.
template <uint32_t kOutBytes>
void RowTail(RowKernel kernel, uint32_t step, const uint8_t* y, const uint8_t* u, const uint8_t* v,
             uint8_t* out, uint32_t columns) {
    alignas(64) uint8_t luma[MAX_STEP_COLUMNS] = {};
    alignas(64) uint8_t cu[MAX_STEP_COLUMNS / 2] = {};
    alignas(64) uint8_t cv[MAX_STEP_COLUMNS / 2] = {};
    alignas(64) uint8_t pixels[MAX_STEP_COLUMNS * kOutBytes];
    std::memcpy(luma, y, columns);
    std::memcpy(cu, u, (columns + 1) / 2);
    std::memcpy(cv, v, (columns + 1) / 2);
    kernel(luma, cu, cv, pixels, step);
    std::memcpy(out, pixels, static_cast<size_t>(columns) * kOutBytes);
}

template <uint32_t kOutBytes>
void RowPairTail(RowPairKernel kernel, uint32_t step, const uint8_t* upperY, const uint8_t* lowerY,
                 const uint8_t* u, const uint8_t* v, uint8_t* upperOut, uint8_t* lowerOut,
                 uint32_t columns) {
    alignas(64) uint8_t upper[MAX_STEP_COLUMNS] = {};
    alignas(64) uint8_t lower[MAX_STEP_COLUMNS] = {};
    alignas(64) uint8_t cu[MAX_STEP_COLUMNS / 2] = {};
    alignas(64) uint8_t cv[MAX_STEP_COLUMNS / 2] = {};
    alignas(64) uint8_t upperPixels[MAX_STEP_COLUMNS * kOutBytes];
    alignas(64) uint8_t lowerPixels[MAX_STEP_COLUMNS * kOutBytes];
    std::memcpy(upper, upperY, columns);
    std::memcpy(lower, lowerY, columns);
    std::memcpy(cu, u, (columns + 1) / 2);
    std::memcpy(cv, v, (columns + 1) / 2);
    kernel(upper, lower, cu, cv, upperPixels, lowerPixels, step);
    std::memcpy(upperOut, upperPixels, static_cast<size_t>(columns) * kOutBytes);
    std::memcpy(lowerOut, lowerPixels, static_cast<size_t>(columns) * kOutBytes);
}

// The kernel calls of one row: columns [x, x + columns) by `kernel`, or,
// for the tail, by the shared tail around `kernel` with blocks of `step`.
template <typename Kernel>
struct RowPlan {
    struct Call {
        Kernel kernel;
        uint32_t x, columns, step;
        bool tail;
    };
    // The head and the body each take every step once, and a tail.
    Call calls[2 * (SIMD_LEVEL_COUNT + 1)];
    uint32_t count = 0;
    uint32_t head = 0;  // the columns before the first streaming store
};

// Picks the kernel of a step: ordinary or streaming stores.
template <typename Step, typename Kernel>
using KernelOf = Kernel (*)(const Step& step, bool streaming);

// Plans columns [0, columns) of a row whose out starts `misalignment` bytes
// past a multiple of the widest step's vector width. With `stream`, the
// columns before the first aligned one and the tail use ordinary stores;
// out must then hold whole pixel pairs (misalignment a multiple of
// 2 x kOutBytes), so that the head is an even number of columns. Step widths
// are powers of two.
template <uint32_t kOutBytes, typename Step, typename Kernel>
RowPlan<Kernel> PlanRow(const StepChain<Step>& chain, bool stream, uint32_t misalignment,
                        uint32_t columns, KernelOf<Step, Kernel> kernelOf) {
    RowPlan<Kernel> plan;
    const auto add = [&](bool streaming, uint32_t x, uint32_t end) {
        for (uint32_t i = 0; i < chain.count; ++i) {
            const Step& step = chain.steps[i];
            const uint32_t n = (end - x) & ~(step.columns - 1);
            if (n == 0) continue;
            plan.calls[plan.count++] = {kernelOf(step, streaming), x, n, step.columns, false};
            x += n;
        }
        if (x != end) {
            const Step& narrowest = chain.steps[chain.count - 1];
            plan.calls[plan.count++] = {kernelOf(narrowest, false), x, end - x, narrowest.columns,
                                        true};
        }
    };
    if (stream && misalignment != 0) {
        const uint32_t head = (chain.steps[0].vectorBytes - misalignment) / kOutBytes;
        plan.head = head < columns ? head : columns;
        add(false, 0, plan.head);
    }
    if (plan.head != columns) add(stream, plan.head, columns);
    return plan;
}

template <uint32_t kOutBytes>
void RunRow(const RowPlan<RowKernel>& plan, const uint8_t* y, const uint8_t* u, const uint8_t* v,
            uint8_t* out) {
    for (uint32_t i = 0; i < plan.count; ++i) {
        const auto& call = plan.calls[i];
        const uint32_t x = call.x;
        uint8_t* const to = out + static_cast<size_t>(x) * kOutBytes;
        if (call.tail) {
            RowTail<kOutBytes>(call.kernel, call.step, y + x, u + x / 2, v + x / 2, to,
                               call.columns);
        } else {
            call.kernel(y + x, u + x / 2, v + x / 2, to, call.columns);
        }
    }
}

template <uint32_t kOutBytes>
void RunRowPair(const RowPlan<RowPairKernel>& plan, const uint8_t* upperY, const uint8_t* lowerY,
                const uint8_t* u, const uint8_t* v, uint8_t* upperOut, uint8_t* lowerOut) {
    for (uint32_t i = 0; i < plan.count; ++i) {
        const auto& call = plan.calls[i];
        const uint32_t x = call.x;
        const size_t at = static_cast<size_t>(x) * kOutBytes;
        if (call.tail) {
            RowPairTail<kOutBytes>(call.kernel, call.step, upperY + x, lowerY + x, u + x / 2,
                                   v + x / 2, upperOut + at, lowerOut + at, call.columns);
        } else {
            call.kernel(upperY + x, lowerY + x, u + x / 2, v + x / 2, upperOut + at, lowerOut + at,
                        call.columns);
        }
    }
}

// The plans of a picture's rows, made again only when a row starts at
// another alignment than the one before.
template <uint32_t kOutBytes, typename Step, typename Kernel>
class RowPlanner {
  public:
    RowPlanner(const StepChain<Step>& chain, bool stream, uint32_t columns,
               KernelOf<Step, Kernel> kernelOf)
        : chain_(chain),
          stream_(stream),
          columns_(columns),
          kernelOf_(kernelOf),
          alignment_(stream ? chain.steps[0].vectorBytes : 1),
          plan_(PlanRow<kOutBytes>(chain, stream, 0, columns, kernelOf)) {}

    const RowPlan<Kernel>& For(const uint8_t* out) {
        const auto misalignment =
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(out) & (alignment_ - 1));
        if (misalignment != misalignment_) {
            plan_ = PlanRow<kOutBytes>(chain_, stream_, misalignment, columns_, kernelOf_);
            misalignment_ = misalignment;
        }
        return plan_;
    }

  private:
    const StepChain<Step>& chain_;
    const bool stream_;
    const uint32_t columns_;
    const KernelOf<Step, Kernel> kernelOf_;
    const uint32_t alignment_;
    uint32_t misalignment_ = 0;
    RowPlan<Kernel> plan_;
};

}  // namespace kapl::pixel
