// PackYuv420ToYuy2 beside libyuv's I420ToYUY2 (the same packing) and a
// memcpy; the program is in pixel_bench.h.
#include <libyuv.h>

#include "pixel/yuy2.h"
#include "pixel_bench.h"

namespace {

using kapl::bench::Picture;

void Pack(kapl::Yuy2Function function, Picture& p) {
    function(p.out.data(), p.outPitch, p.y.data(), p.u.data(), p.v.data(), p.width, p.chromaWidth,
             static_cast<uint32_t>(p.width), static_cast<uint32_t>(p.height));
}

void PackLibyuv(Picture& p) {
    libyuv::I420ToYUY2(p.y.data(), p.width, p.u.data(), p.chromaWidth, p.v.data(), p.chromaWidth,
                       p.out.data(), p.outPitch, p.width, p.height);
}

const kapl::bench::PixelKernel<kapl::Yuy2Variant> kYuy2 = {
    .prefix = "yuy2",
    .libyuvName = "libyuv_I420ToYUY2",
    .bytesPerPixel = 2,
    .dispatched = &kapl::PackYuv420ToYuy2,
    .variants = &kapl::Yuy2Variants,
    .convert = &Pack,
    .convertLibyuv = &PackLibyuv,
};

}  // namespace

int main(int argc, char** argv) {
    return kapl::bench::RunPixelBenchmarks(argc, argv, kYuy2);
}
