// Binding to the decoder library (KADCLIB).
//
// The core calls the five KADC_ functions through this table, so that tests
// can put a decoder of their own in its place. KadcLibrary() is the real
// library, linked by name.
#pragma once

#include <cstdint>

#include "kadclib.h"

namespace kapl {

struct DecoderLibrary {
    int(KADC_CALL* initSdk)();
    int(KADC_CALL* releaseSdk)();
    DecoderContext*(KADC_CALL* open)(DecoderOpenParams* params);
    int(KADC_CALL* decodeOneFrame)(DecoderContext* context);
    int(KADC_CALL* close)(DecoderContext* context);
};

const DecoderLibrary& KadcLibrary();

// Largest picture side the library takes from a recording or stream header,
// in pixels. Larger or non-positive sizes are refused where a decoder is
// opened, so that no later step sizes a buffer from them.
inline constexpr int32_t kMaxPictureSide = 8192;
// Largest picture area, in pixels (8K UHD fits).
inline constexpr int64_t kMaxPictureArea = int64_t{8192} * 4352;

inline bool IsSupportedPictureSize(int32_t width, int32_t height) {
    return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
           int64_t{width} * height <= kMaxPictureArea;
}

// Opens a decoder context for width x height through `library`: the open
// parameters hold the size and nine zero words. Sizes outside the supported
// range give null without calling the library.
DecoderContext* OpenDecoder(const DecoderLibrary& library, int32_t width, int32_t height);

}  // namespace kapl
