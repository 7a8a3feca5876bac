// PackYuv420ToYuy2 beside libyuv's I420ToYUY2 (the same packing), swscale's
// YUV420P to YUYV422 and a memcpy; the program is in pixel_bench.h.
#include <libyuv.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "libyuv_levels.h"
#include "pixel/yuy2.h"
#include "pixel_bench.h"

namespace {

using kapl::bench::Contender;
using kapl::bench::Job;
using kapl::bench::Planes;
using kapl::bench::Size;

// Takes the level and strategy as given, so OursAt and OursWith differ only in where the strategy
// comes from. The sizes in Planes are signed and are cast here, so they must not be negative: -1
// would become a huge unsigned width.
void Pack(kapl::SimdLevel level, const kapl::Yuy2Strategy& strategy, const Planes& p) {
    kapl::PackYuv420ToYuy2At(level, strategy, p.out, p.outPitch, p.y, p.u, p.v, p.lumaPitch,
                             p.chromaPitch, static_cast<uint32_t>(p.width),
                             static_cast<uint32_t>(p.height));
}

// What the library's draw tells the packer: memory of unknown kind, and the
// working set.
kapl::Destination DestinationOf(const Planes& p) {
    // Used both by the entry point's contender and by OursAt, so the two choose from the same
    // facts.
    return {kapl::MemoryKind::kUnknown, p.workingSetBytes};
}

// Ours at a level, with the strategy the entry point would choose.
Contender OursAt(kapl::SimdLevel level) {
    return {kapl::bench::kOurs, std::string("ours_") + kapl::SimdLevelName(level),
            [level](const Size&, bool) -> Job {
                // The level is captured by value because the job outlives this call. The unnamed
                // flag is ignored, as the packer takes no row direction.
                return [level](const Planes& p, bool) {
                    // The strategy is chosen anew on each call of the job, since it depends on the
                    // size, pitch and working set of the planes passed in.
                    Pack(level,
                         kapl::ChooseYuy2Strategy(static_cast<uint32_t>(p.width),
                                                  static_cast<uint32_t>(p.height), p.outPitch,
                                                  DestinationOf(p), kapl::LastLevelCacheBytes()),
                         p);
                };
            }};
}

// Ours at a level with a given strategy.
Contender OursWith(kapl::SimdLevel level, const kapl::Yuy2Strategy& strategy) {
    // The name spells out the strategy: neither flag gives "_cached", both give
    // "_stream_prefetch".
    return {kapl::bench::kOurs,
            std::string("ours_") + kapl::SimdLevelName(level) +
                (strategy.streamingStores ? "_stream" : "_cached") +
                (strategy.prefetchSources ? "_prefetch" : ""),
            [level, strategy](const Size&, bool) -> Job {
                return [level, strategy](const Planes& p, bool) { Pack(level, strategy, p); };
            }};
}

// swscale's unscaled path for this pair of formats: a context per size,
// owned by the job.
Contender Swscale() {
    return {"swscale", "swscale", [](const Size& size, bool) -> Job {
                const int width = static_cast<int>(size.width);
                const int height = static_cast<int>(size.height);
                // Made once per size, outside the returned job, so packing does not pay for the
                // set-up. The job's copies share the context, and the last one to go frees it.
                std::shared_ptr<SwsContext> context(
                    sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height,
                                   AV_PIX_FMT_YUYV422, SWS_POINT, nullptr, nullptr, nullptr),
                    &sws_freeContext);
                // Without a context the job is empty, so sws_scale is never called with a null
                // one.
                if (!context) return nullptr;
                return [context](const Planes& p, bool) {
                    const uint8_t* const planes[3] = {p.y, p.u, p.v};
                    const int pitches[3] = {p.lumaPitch, p.chromaPitch, p.chromaPitch};
                    uint8_t* const out[1] = {p.out};
                    const int outPitch[1] = {p.outPitch};
                    sws_scale(context.get(), planes, pitches, 0, p.height, out, outPitch);
                };
            }};
}

kapl::bench::Kernel MakeKernel() {
    kapl::bench::Kernel kernel{"yuy2", 2, false, true, {}};
    kernel.contenders.push_back(
        {kapl::bench::kOurs, "ours", [](const Size&, bool) -> Job {
             // No level is passed here: the entry point makes its own choice, to be read beside
             // the fixed levels below.
             return [](const Planes& p, bool) {
                 kapl::PackYuv420ToYuy2(DestinationOf(p), p.out, p.outPitch, p.y, p.u, p.v,
                                        p.lumaPitch, p.chromaPitch, static_cast<uint32_t>(p.width),
                                        static_cast<uint32_t>(p.height));
             };
         }});
    kapl::SimdLevel top = kapl::SimdLevel::kScalar;
    for (uint32_t i = 0; i < kapl::SIMD_LEVEL_COUNT; ++i) {
        const auto level = static_cast<kapl::SimdLevel>(i);
        // Running an unsupported level could stop the program with an illegal instruction.
        if ((kapl::SupportedSimdLevels() & kapl::SimdLevelBit(level)) == 0) continue;
        kernel.contenders.push_back(OursAt(level));
        // Ends as the last supported level in enum order, or stays scalar if none is reported.
        top = level;
    }
    // Every strategy at the highest level.
    for (uint32_t flags = 0; flags < 4; ++flags) {
        // The two bits cover all four combinations: 0 sets neither flag, 3 sets both. The
        // initialiser is positional, so it relies on the field order of Yuy2Strategy.
        kernel.contenders.push_back(OursWith(top, {(flags & 1) != 0, (flags & 2) != 0}));
    }
    for (Contender& contender :
         kapl::bench::LibyuvContenders("I420ToYUY2", [](const Planes&p, bool) {
             // U and V share one pitch, hence chromaPitch twice.
             libyuv::I420ToYUY2(p.y, p.lumaPitch, p.u, p.chromaPitch, p.v, p.chromaPitch, p.out,
                                p.outPitch, p.width, p.height);
         })) {
        kernel.contenders.push_back(std::move(contender));
    }
    kernel.contenders.push_back(Swscale());
    kernel.contenders.push_back(kapl::bench::MemcpyContender());
    return kernel;
}

}  // namespace

int main(int argc, char** argv) {
    // Static, so the kernel and its contenders live until the program exits.
    static const kapl::bench::Kernel kernel = MakeKernel();
    return kapl::bench::RunPixelBenchmarks(argc, argv, kernel);
}
