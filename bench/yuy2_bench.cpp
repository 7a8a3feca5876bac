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
using kapl::bench::Picture;
using kapl::bench::Size;

Contender Ours(const std::string& name, kapl::Yuy2Function function) {
    return {kapl::bench::kOurs, name, [function](const Size&, bool) -> Job {
                return [function](Picture& p, bool) {
                    function(p.out.data(), p.outPitch, p.y.data(), p.u.data(), p.v.data(), p.width,
                             p.chromaWidth, static_cast<uint32_t>(p.width),
                             static_cast<uint32_t>(p.height));
                };
            }};
}

// swscale's unscaled path for this pair of formats: a context per size,
// owned by the job.
Contender Swscale() {
    return {"swscale", "swscale", [](const Size& size, bool) -> Job {
                const int width = static_cast<int>(size.width);
                const int height = static_cast<int>(size.height);
                std::shared_ptr<SwsContext> context(
                    sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height,
                                   AV_PIX_FMT_YUYV422, SWS_POINT, nullptr, nullptr, nullptr),
                    &sws_freeContext);
                if (!context) return nullptr;
                return [context](Picture& p, bool) {
                    const uint8_t* const planes[3] = {p.y.data(), p.u.data(), p.v.data()};
                    const int pitches[3] = {p.width, p.chromaWidth, p.chromaWidth};
                    uint8_t* const out[1] = {p.out.data()};
                    const int outPitch[1] = {p.outPitch};
                    sws_scale(context.get(), planes, pitches, 0, p.height, out, outPitch);
                };
            }};
}

kapl::bench::Kernel MakeKernel() {
    kapl::bench::Kernel kernel{"yuy2", 2, false, {}};
    kernel.contenders.push_back(Ours("ours", &kapl::PackYuv420ToYuy2));
    for (const kapl::Yuy2Variant& variant : kapl::Yuy2Variants()) {
        if (variant.supported) {
            kernel.contenders.push_back(
                Ours(std::string("ours_") + variant.name, variant.function));
        }
    }
    for (Contender& contender : kapl::bench::LibyuvContenders("I420ToYUY2", [](Picture&p, bool) {
             libyuv::I420ToYUY2(p.y.data(), p.width, p.u.data(), p.chromaWidth, p.v.data(),
                                p.chromaWidth, p.out.data(), p.outPitch, p.width, p.height);
         })) {
        kernel.contenders.push_back(std::move(contender));
    }
    kernel.contenders.push_back(Swscale());
    kernel.contenders.push_back(kapl::bench::MemcpyContender());
    return kernel;
}

}  // namespace

int main(int argc, char** argv) {
    static const kapl::bench::Kernel kernel = MakeKernel();
    return kapl::bench::RunPixelBenchmarks(argc, argv, kernel);
}
