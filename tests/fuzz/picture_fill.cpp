#include "tests/fuzz/picture_fill.h"

#include <cstring>

namespace kapl::fuzz {

void FillPicture(kadc::Picture& picture, uint8_t seed, uint8_t step) {
    for (size_t i = 0; i < picture.y.size(); ++i)
        picture.y[i] = static_cast<uint8_t>(seed + i * step);
    for (size_t i = 0; i < picture.u.size(); ++i) {
        picture.u[i] = static_cast<uint8_t>(seed ^ i);
        picture.v[i] = static_cast<uint8_t>(seed - i);
    }
}

void StepPicture(kadc::Picture& picture, uint8_t add) {
    for (auto* plane : {&picture.y, &picture.u, &picture.v})
        for (uint8_t& sample : *plane) sample = static_cast<uint8_t>(sample * 5 + add);
}

unsigned TouchPicture(const DecoderContext* context, int width, int height) {
    unsigned sum = 0;
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) sum += context->planeY[row * context->lumaPitch + x];
    for (int row = 0; row < (height + 1) / 2; ++row)
        for (int x = 0; x < (width + 1) / 2; ++x)
            sum += context->planeU[row * context->chromaPitch + x] +
                   context->planeV[row * context->chromaPitch + x];
    return sum;
}

bool SamePicture(const DecoderContext* context, const kadc::Picture& picture, int width,
                 int height) {
    for (int row = 0; row < height; ++row)
        if (std::memcmp(context->planeY + row * context->lumaPitch,
                        picture.y.data() + row * picture.lumaPitch, width) != 0)
            return false;
    for (int row = 0; row < (height + 1) / 2; ++row)
        if (std::memcmp(context->planeU + row * context->chromaPitch,
                        picture.u.data() + row * picture.chromaPitch, (width + 1) / 2) != 0 ||
            std::memcmp(context->planeV + row * context->chromaPitch,
                        picture.v.data() + row * picture.chromaPitch, (width + 1) / 2) != 0)
            return false;
    return true;
}

}  // namespace kapl::fuzz
