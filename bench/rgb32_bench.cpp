// ConvertYuv420ToRgb32 beside libyuv's I420ToARGB (the same pixel layout,
// BT.601 studio range) and a memcpy, top-down and bottom-up (snapshots); the
// program is in pixel_bench.h.
#include <libyuv.h>

#include "libyuv_levels.h"
#include "pixel/rgb32.h"
#include "pixel_bench.h"

namespace {

using kapl::bench::Contender;
using kapl::bench::Job;
using kapl::bench::Planes;
using kapl::bench::Size;

void Convert(kapl::SimdLevel level, const kapl::Rgb32Strategy& strategy, const Planes& p,
             bool bottomUp) {
    kapl::ConvertYuv420ToRgb32At(level, strategy, p.out, p.outPitch, p.y, p.u, p.v, p.lumaPitch,
                                 p.chromaPitch, static_cast<uint32_t>(p.width), p.height,
                                 bottomUp ? 1 : 0);
}

// What the library's callers tell the converter: the working set, and
// memory of unknown kind (a surface) or system memory (a snapshot).
kapl::Destination DestinationOf(const Planes& p, bool bottomUp) {
    return {bottomUp ? kapl::MemoryKind::kSystem : kapl::MemoryKind::kUnknown, p.workingSetBytes};
}

// Ours at a level, with the strategy the entry point would choose.
Contender OursAt(kapl::SimdLevel level) {
    return {kapl::bench::kOurs, std::string("ours_") + kapl::SimdLevelName(level),
            [level](const Size&, bool) -> Job {
                return [level](const Planes& p, bool bottomUp) {
                    Convert(level,
                            kapl::ChooseRgb32Strategy(static_cast<uint32_t>(p.width), p.height,
                                                      p.outPitch, bottomUp ? 1 : 0,
                                                      DestinationOf(p, bottomUp),
                                                      kapl::LastLevelCacheBytes()),
                            p, bottomUp);
                };
            }};
}

// Ours at a level with a given strategy.
Contender OursWith(kapl::SimdLevel level, const kapl::Rgb32Strategy& strategy) {
    return {kapl::bench::kOurs,
            std::string("ours_") + kapl::SimdLevelName(level) +
                (strategy.rowPairs ? "_pairs" : "_rows") +
                (strategy.streamingStores ? "_stream" : "") +
                (strategy.prefetchSources ? "_prefetch" : ""),
            [level, strategy](const Size&, bool) -> Job {
                return [level, strategy](const Planes& p, bool bottomUp) {
                    Convert(level, strategy, p, bottomUp);
                };
            }};
}

kapl::bench::Kernel MakeKernel() {
    kapl::bench::Kernel kernel{"rgb32", 4, true, false, {}};
    kernel.contenders.push_back({kapl::bench::kOurs, "ours", [](const Size&, bool) -> Job {
                                     return [](const Planes& p, bool bottomUp) {
                                         kapl::ConvertYuv420ToRgb32(DestinationOf(p, bottomUp),
                                                                    p.out, p.outPitch, p.y, p.u,
                                                                    p.v, p.lumaPitch, p.chromaPitch,
                                                                    static_cast<uint32_t>(p.width),
                                                                    p.height, bottomUp ? 1 : 0);
                                     };
                                 }});
    kapl::SimdLevel top = kapl::SimdLevel::kScalar;
    for (uint32_t i = 0; i < kapl::SIMD_LEVEL_COUNT; ++i) {
        const auto level = static_cast<kapl::SimdLevel>(i);
        if ((kapl::SupportedSimdLevels() & kapl::SimdLevelBit(level)) == 0) continue;
        kernel.contenders.push_back(OursAt(level));
        top = level;
    }
    // Every strategy at the highest level.
    for (uint32_t flags = 0; flags < 8; ++flags) {
        kernel.contenders.push_back(
            OursWith(top, {(flags & 1) == 0, (flags & 2) != 0, (flags & 4) != 0}));
    }
    // libyuv turns the destination upside down for a negative height.
    for (Contender& contender :
         kapl::bench::LibyuvContenders("I420ToARGB", [](const Planes&p, bool bottomUp) {
             libyuv::I420ToARGB(p.y, p.lumaPitch, p.u, p.chromaPitch, p.v, p.chromaPitch, p.out,
                                p.outPitch, p.width, bottomUp ? -p.height : p.height);
         })) {
        kernel.contenders.push_back(std::move(contender));
    }
    kernel.contenders.push_back(kapl::bench::MemcpyContender());
    return kernel;
}

}  // namespace

int main(int argc, char** argv) {
    // Static storage keeps the contenders and what their lambdas capture alive until the program
    // exits.
    static const kapl::bench::Kernel kernel = MakeKernel();
    return kapl::bench::RunPixelBenchmarks(argc, argv, kernel);
}
