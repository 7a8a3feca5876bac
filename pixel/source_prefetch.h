// Asks for source rows ahead of the walk over a picture. The hardware
// prefetchers find each plane's stream only after a few misses, again at
// every page, which costs most on small pictures coming from memory; these
// hints cover that. On pictures in the caches they cost a few instructions
// per row.
#pragma once

#include <cstdint>

namespace kapl::pixel {

// How far ahead of the rows being converted, in row pairs.
inline constexpr int32_t PREFETCH_ROW_PAIRS = 2;

inline void PrefetchRow(const uint8_t* row, uint32_t bytes) {
    for (uint32_t at = 0; at < bytes; at += 64) __builtin_prefetch(row + at);
    __builtin_prefetch(row + bytes - 1);
}

}  // namespace kapl::pixel
