// Binding to the decoder library (KADCLIB).
//
// The core calls the five KADC_ functions through this table, so that tests
// can put a decoder of their own in its place. KadcLibrary() is the real
// library, linked by name; Decoder() is the one in use.
#pragma once

#include <cstdint>

#include "kadclib.h"
#include "kaplsdk.h"

namespace kapl {

struct DecoderLibrary {
    int(KADC_CALL* initSdk)();
    int(KADC_CALL* releaseSdk)();
    DecoderContext*(KADC_CALL* open)(DecoderOpenParams* params);
    int(KADC_CALL* decodeOneFrame)(DecoderContext* context);
    int(KADC_CALL* close)(DecoderContext* context);
};

const DecoderLibrary& KadcLibrary();

// Installed by the testing seam; null in the shipped library.
extern const DecoderLibrary* g_decoderOverride;

// Chooses the decoder library for a start of the library: the override when
// one is installed, otherwise KADCLIB. Called by KAPL_InitSDK.
void SelectDecoderLibrary();

// The decoder library in use; before the first KAPL_InitSDK, KADCLIB.
const DecoderLibrary& Decoder();

// Largest picture side the library takes from a recording or stream header,
// in pixels. Larger or non-positive sizes are refused where a recording or a
// stream is opened, and again where a decoder is opened, so that no later
// step sizes a buffer from them.
inline constexpr int32_t MAX_PICTURE_SIDE = KAPL_MAX_PICTURE_SIDE;
// Largest picture area, in pixels (8K UHD fits).
inline constexpr int64_t MAX_PICTURE_AREA = int64_t{KAPL_MAX_PICTURE_PIXELS};

inline bool IsSupportedPictureSize(int32_t width, int32_t height) {
    return width > 0 && height > 0 && width <= MAX_PICTURE_SIDE && height <= MAX_PICTURE_SIDE &&
           int64_t{width} * height <= MAX_PICTURE_AREA;
}

// A decoded picture: YUV 4:2:0 planes of the decoder context that made it,
// and the size the context was opened for. Valid until the next decode on
// that context or its closing.
struct Picture {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int32_t lumaPitch = 0;    // bytes from one luma row to the next
    int32_t chromaPitch = 0;  // the same for the U and V rows
    int32_t width = 0;        // pixels
    int32_t height = 0;
};

inline Picture PictureOf(const DecoderContext& context, int32_t width, int32_t height) {
    return {context.planeY,      context.planeU, context.planeV, context.lumaPitch,
            context.chromaPitch, width,          height};
}

// Opens a decoder context for width x height: the open parameters hold the
// size and nine zero words. Sizes outside the supported range give null
// without calling the library.
DecoderContext* OpenDecoder(int32_t width, int32_t height);

}  // namespace kapl
