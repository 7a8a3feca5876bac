/*
 * Derives plane layout and payload limits from the picture dimensions alone, so an encoder and a
 * decoder that both call it agree on buffer sizes without exchanging them.
 */
#include "kadclib/codec.h"

#include <algorithm>

namespace kadc {

namespace {

// For non-negative values: 100 with multiple 64 gives 163 / 64 * 64 = 128.
constexpr int32_t RoundUp(int32_t value, int32_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

Geometry GeometryOf(int32_t width, int32_t height) {
    Geometry g;
    if (!IsSupportedSize(width, height)) return g;
    g.width = width;
    g.height = height;
    g.chromaWidth = (width + 1) / 2;
    g.chromaHeight = (height + 1) / 2;
    // A multiple of 64 (32) is also at least the width rounded up to 16 (8).
    g.lumaPitch = RoundUp(width, 64);
    g.chromaPitch = RoundUp(g.chromaWidth, 32);
    return g;
}

uint64_t CompressedSizeBound(uint64_t rawBytes) {
    return rawBytes + (rawBytes >> 12) + (rawBytes >> 14) + (rawBytes >> 25) + 13;
}

uint32_t MaxPayloadBytes(int32_t width, int32_t height) {
    const Geometry g = GeometryOf(width, height);
    if (g.width == 0) return 0;
    const uint64_t bound = PAYLOAD_HEADER_BYTES + CompressedSizeBound(g.rawPictureBytes());
    // A 2x2 picture has 6 raw bytes and a bound of 20, so it gets 320; 1920x1080 passes the cap
    // and gets 1048564.
    return static_cast<uint32_t>(
        std::min<uint64_t>(MAX_INPUT_CAPACITY, std::max<uint64_t>(MIN_INPUT_CAPACITY, bound)));
}

}  // namespace kadc
