// Runs picture rows through the step chain of a dispatch table: whole steps
// of each instruction set, widest first, then one shared tail for what is
// narrower than every SIMD step. Only the picture walks include this (it is
// compiled without instruction set flags).
#pragma once

#include <cstdint>
#include <cstring>

#include "pixel/kernels.h"

namespace kapl::pixel {

inline constexpr uint32_t kMaxStepColumns = 64;

// The last `columns` columns of a row (fewer than the step): the samples are
// copied into a zeroed block of one step, the kernel converts the block, and
// exactly the pixels of the row are copied out. Nothing past the row is read
// or written. The first column is even.
template <uint32_t kOutBytes>
void RowTail(RowKernel kernel, uint32_t step, const uint8_t* y, const uint8_t* u, const uint8_t* v,
             uint8_t* out, uint32_t columns) {
    alignas(64) uint8_t luma[kMaxStepColumns] = {};
    alignas(64) uint8_t cu[kMaxStepColumns / 2] = {};
    alignas(64) uint8_t cv[kMaxStepColumns / 2] = {};
    alignas(64) uint8_t pixels[kMaxStepColumns * kOutBytes];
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
    alignas(64) uint8_t upper[kMaxStepColumns] = {};
    alignas(64) uint8_t lower[kMaxStepColumns] = {};
    alignas(64) uint8_t cu[kMaxStepColumns / 2] = {};
    alignas(64) uint8_t cv[kMaxStepColumns / 2] = {};
    alignas(64) uint8_t upperPixels[kMaxStepColumns * kOutBytes];
    alignas(64) uint8_t lowerPixels[kMaxStepColumns * kOutBytes];
    std::memcpy(upper, upperY, columns);
    std::memcpy(lower, lowerY, columns);
    std::memcpy(cu, u, (columns + 1) / 2);
    std::memcpy(cv, v, (columns + 1) / 2);
    kernel(upper, lower, cu, cv, upperPixels, lowerPixels, step);
    std::memcpy(upperOut, upperPixels, static_cast<size_t>(columns) * kOutBytes);
    std::memcpy(lowerOut, lowerPixels, static_cast<size_t>(columns) * kOutBytes);
}

// Where streaming stores may start: the number of columns before `out`
// reaches the alignment of the widest step, at most `columns`. Streaming
// needs out to hold whole pixel pairs (aligned to 2 x kOutBytes), so that
// this number is even.
template <uint32_t kOutBytes>
uint32_t ColumnsToAlignment(const uint8_t* out, uint32_t alignment, uint32_t columns) {
    const uint32_t misalignment =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(out) % alignment);
    const uint32_t head = misalignment == 0 ? 0 : (alignment - misalignment) / kOutBytes;
    return head < columns ? head : columns;
}

// Converts columns [0, columns) of one row. With `stream` the widest step
// has stream kernels, out is aligned to 2 x kOutBytes, and the columns
// before the first aligned one, like the shared tail, use ordinary stores.
template <uint32_t kOutBytes, typename Step>
void RunRow(const StepChain<Step>& chain, bool stream, const uint8_t* y, const uint8_t* u,
            const uint8_t* v, uint8_t* out, uint32_t columns) {
    const auto steps = [&](bool streaming, uint32_t x, uint32_t end) {
        for (uint32_t i = 0; i < chain.count; ++i) {
            const Step& step = chain.steps[i];
            const uint32_t n = (end - x) / step.columns * step.columns;
            if (n == 0) continue;
            (streaming ? step.rowStream : step.row)(y + x, u + x / 2, v + x / 2,
                                                    out + static_cast<size_t>(x) * kOutBytes, n);
            x += n;
        }
        if (x != end) {
            const Step& narrowest = chain.steps[chain.count - 1];
            RowTail<kOutBytes>(narrowest.row, narrowest.columns, y + x, u + x / 2, v + x / 2,
                               out + static_cast<size_t>(x) * kOutBytes, end - x);
        }
    };
    uint32_t head = 0;
    if (stream) {
        head = ColumnsToAlignment<kOutBytes>(out, chain.steps[0].vectorBytes, columns);
        if (head != 0) steps(false, 0, head);
    }
    if (head != columns) steps(stream, head, columns);
}

// The same for the two rows of a pair; with `stream` both outs have the same
// alignment.
template <uint32_t kOutBytes>
void RunRowPair(const StepChain<Rgb32Step>& chain, bool stream, const uint8_t* upperY,
                const uint8_t* lowerY, const uint8_t* u, const uint8_t* v, uint8_t* upperOut,
                uint8_t* lowerOut, uint32_t columns) {
    const auto steps = [&](bool streaming, uint32_t x, uint32_t end) {
        for (uint32_t i = 0; i < chain.count; ++i) {
            const Rgb32Step& step = chain.steps[i];
            const uint32_t n = (end - x) / step.columns * step.columns;
            if (n == 0) continue;
            const size_t at = static_cast<size_t>(x) * kOutBytes;
            (streaming ? step.pairStream : step.pair)(upperY + x, lowerY + x, u + x / 2, v + x / 2,
                                                      upperOut + at, lowerOut + at, n);
            x += n;
        }
        if (x != end) {
            const Rgb32Step& narrowest = chain.steps[chain.count - 1];
            const size_t at = static_cast<size_t>(x) * kOutBytes;
            RowPairTail<kOutBytes>(narrowest.pair, narrowest.columns, upperY + x, lowerY + x,
                                   u + x / 2, v + x / 2, upperOut + at, lowerOut + at, end - x);
        }
    };
    uint32_t head = 0;
    if (stream) {
        head = ColumnsToAlignment<kOutBytes>(upperOut, chain.steps[0].vectorBytes, columns);
        if (head != 0) steps(false, 0, head);
    }
    if (head != columns) steps(stream, head, columns);
}

}  // namespace kapl::pixel
