/*
 * Fills, changes, reads and compares pictures sample by sample. Filling and stepping treat a plane
 * as one flat run of bytes, while reading and comparing go row by row through the pitches and stop
 * at the picture's width. Chroma counts as half size in both directions, rounded up.
 */
#include "tests/fuzz/picture_fill.h"

#include <cstring>

namespace kapl::fuzz {

// Through plain pointers: the vectors' operator[] may come from a copy
// built with coverage feedback, and a traced call per sample is what this
// file avoids.
void FillPicture(kadc::Picture& picture, uint8_t seed, uint8_t step) {
    uint8_t* const y = picture.y.data();
    // The sum is cut to eight bits: seed 250 with step 3 gives 250, 253, 0, 3.
    for (size_t i = 0, n = picture.y.size(); i < n; ++i)
        y[i] = static_cast<uint8_t>(seed + i * step);
    uint8_t* const u = picture.u.data();
    uint8_t* const v = picture.v.data();
    // One count serves both planes, so v must be as long as u.
    for (size_t i = 0, n = picture.u.size(); i < n; ++i) {
        u[i] = static_cast<uint8_t>(seed ^ i);
        v[i] = static_cast<uint8_t>(seed - i);
    }
}

void StepPicture(kadc::Picture& picture, uint8_t add) {
    for (auto* plane : {&picture.y, &picture.u, &picture.v}) {
        uint8_t* const samples = plane->data();
        // An odd factor is one-to-one modulo 256, so unequal samples stay unequal; with add 2, 100
        // becomes 502, stored as 246.
        for (size_t i = 0, n = plane->size(); i < n; ++i)
            samples[i] = static_cast<uint8_t>(samples[i] * 5 + add);
    }
}

unsigned TouchPicture(const DecoderContext* context, int width, int height) {
    unsigned sum = 0;
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) sum += context->planeY[row * context->lumaPitch + x];
    // An odd height keeps its last chroma row: 17 luma rows have 9 of chroma.
    for (int row = 0; row < (height + 1) / 2; ++row)
        for (int x = 0; x < (width + 1) / 2; ++x)
            sum += context->planeU[row * context->chromaPitch + x] +
                   context->planeV[row * context->chromaPitch + x];
    return sum;
}

bool SamePicture(const DecoderContext* context, const kadc::Picture& picture, int width,
                 int height) {
    // The two sides may have different pitches, so each row is compared by itself and bytes past
    // the width don't count.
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
