// libyuv as a contender at each of its x86 instruction set levels, chosen
// with its own CPU flag mask: the summary compares ours with the fastest.
#pragma once

#include <libyuv.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pixel_bench.h"

namespace kapl::bench {

struct LibyuvLevel {
    const char* name;
    int flags;     // the mask for MaskCpuFlags
    int required;  // the flag that makes this level differ from the one before
};

inline std::vector<LibyuvLevel> LibyuvLevels() {
    using namespace libyuv;
    // kCpuInitialized (1) alone means: no instruction set but C.
    const int c = 1;
    const int sse2 = c | kCpuHasX86 | kCpuHasSSE2;
    const int ssse3 = sse2 | kCpuHasSSSE3 | kCpuHasSSE41 | kCpuHasSSE42;
    const int avx2 = ssse3 | kCpuHasAVX | kCpuHasAVX2 | kCpuHasFMA3 | kCpuHasF16C | kCpuHasERMS;
    return {{"c", c, 0},
            {"sse2", sse2, kCpuHasSSE2},
            {"ssse3", ssse3, kCpuHasSSSE3},
            {"avx2", avx2, kCpuHasAVX2},
            {"all", -1, kCpuHasAVX512BW}};
}

// The contenders of one libyuv conversion, one per level this processor
// has. The mask holds while a job lives; then libyuv detects the processor
// again.
inline std::vector<Contender> LibyuvContenders(const std::string& function, Job convert) {
    std::vector<Contender> contenders;
    for (const LibyuvLevel& level : LibyuvLevels()) {
        if (level.required != 0 && libyuv::TestCpuFlag(level.required) == 0) continue;
        const int flags = level.flags;
        contenders.push_back({"libyuv", "libyuv_" + function + "_" + level.name,
                              [flags, convert](const Size&, bool) -> Job {
                                  struct Mask {
                                      explicit Mask(int mask) { libyuv::MaskCpuFlags(mask); }
                                      ~Mask() { libyuv::MaskCpuFlags(0); }
                                  };
                                  auto mask = std::make_shared<Mask>(flags);
                                  return [mask, convert](const Planes& planes, bool bottomUp) {
                                      convert(planes, bottomUp);
                                  };
                              }});
    }
    return contenders;
}

}  // namespace kapl::bench
