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
using kapl::bench::Picture;
using kapl::bench::Size;

Contender Ours(const std::string& name, kapl::Rgb32Function function) {
    return {kapl::bench::kOurs, name, [function](const Size&, bool) -> Job {
                return [function](Picture& p, bool bottomUp) {
                    function(p.out.data(), p.outPitch, p.y.data(), p.u.data(), p.v.data(), p.width,
                             p.chromaWidth, static_cast<uint32_t>(p.width), p.height,
                             bottomUp ? 1 : 0);
                };
            }};
}

kapl::bench::Kernel MakeKernel() {
    kapl::bench::Kernel kernel{"rgb32", 4, true, {}};
    kernel.contenders.push_back(Ours("ours", &kapl::ConvertYuv420ToRgb32));
    for (const kapl::Rgb32Variant& variant : kapl::Rgb32Variants()) {
        if (variant.supported) {
            kernel.contenders.push_back(
                Ours(std::string("ours_") + variant.name, variant.function));
        }
    }
    // libyuv turns the destination upside down for a negative height.
    for (Contender& contender :
         kapl::bench::LibyuvContenders("I420ToARGB", [](Picture&p, bool bottomUp) {
             libyuv::I420ToARGB(p.y.data(), p.width, p.u.data(), p.chromaWidth, p.v.data(),
                                p.chromaWidth, p.out.data(), p.outPitch, p.width,
                                bottomUp ? -p.height : p.height);
         })) {
        kernel.contenders.push_back(std::move(contender));
    }
    kernel.contenders.push_back(kapl::bench::MemcpyContender());
    return kernel;
}

}  // namespace

int main(int argc, char** argv) {
    static const kapl::bench::Kernel kernel = MakeKernel();
    return kapl::bench::RunPixelBenchmarks(argc, argv, kernel);
}
