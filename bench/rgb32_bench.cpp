// ConvertYuv420ToRgb32 beside libyuv's I420ToARGB (the same pixel layout,
// BT.601 studio range) and a memcpy; the program is in pixel_bench.h.
#include <libyuv.h>

#include "pixel/rgb32.h"
#include "pixel_bench.h"

namespace {

using kapl::bench::Picture;

void Convert(kapl::Rgb32Function function, Picture& p) {
    function(p.out.data(), p.outPitch, p.y.data(), p.u.data(), p.v.data(), p.width, p.chromaWidth,
             static_cast<uint32_t>(p.width), p.height, 0);
}

void ConvertLibyuv(Picture& p) {
    libyuv::I420ToARGB(p.y.data(), p.width, p.u.data(), p.chromaWidth, p.v.data(), p.chromaWidth,
                       p.out.data(), p.outPitch, p.width, p.height);
}

const kapl::bench::PixelKernel<kapl::Rgb32Variant> kRgb32 = {
    .prefix = "rgb32",
    .libyuvName = "libyuv_I420ToARGB",
    .bytesPerPixel = 4,
    .dispatched = &kapl::ConvertYuv420ToRgb32,
    .variants = &kapl::Rgb32Variants,
    .convert = &Convert,
    .convertLibyuv = &ConvertLibyuv,
};

}  // namespace

int main(int argc, char** argv) {
    return kapl::bench::RunPixelBenchmarks(argc, argv, kRgb32);
}
