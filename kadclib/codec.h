// The KADC bitstream, shared by the decoder library and the encoder.
//
// A payload is one version byte followed by one zlib stream (RFC 1950, with
// its Adler-32 trailer) that ends exactly at the end of the payload:
//
//   offset 0   PAYLOAD_VERSION
//   offset 1   zlib stream; inflates to exactly RawPictureBytes() bytes
//
// The inflated bytes are the rows of Y, then of U, then of V, each row
// `width` bytes of that plane (no padding). A key frame (type 1) carries the
// samples themselves; a delta frame (types 0, 3 and 4, all coded alike)
// carries, for every sample, (sample - reference sample) mod 256, where the
// reference is the last picture the context decoded. The coding is lossless,
// so the reference after a frame is exactly the picture that frame encoded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kadc {

// Largest picture side, in pixels; larger or non-positive sizes are refused.
inline constexpr int32_t MAX_PICTURE_SIDE = 8192;
// Largest picture area, in pixels (8K UHD fits).
inline constexpr int64_t MAX_PICTURE_AREA = int64_t{8192} * 4352;

// Bounds of inputCapacity and of every payload, in bytes. The upper bound
// keeps a payload length within the 20 bits a recording's frame word has.
inline constexpr uint32_t MIN_INPUT_CAPACITY = 320;
inline constexpr uint32_t MAX_INPUT_CAPACITY = 1048564;

inline constexpr uint8_t PAYLOAD_VERSION = 1;
inline constexpr size_t PAYLOAD_HEADER_BYTES = 1;

inline constexpr uint32_t KEY_FRAME_TYPE = 1;

inline constexpr bool IsKeyFrameType(uint32_t frameType) {
    return frameType == KEY_FRAME_TYPE;
}
inline constexpr bool IsDeltaFrameType(uint32_t frameType) {
    return frameType == 0 || frameType == 3 || frameType == 4;
}

// Results of KADC_DecodeOneFrame. Every nonzero result means no picture.
inline constexpr int DECODE_OK = 0;
inline constexpr int DECODE_BAD_ARGUMENT = -1;  // no context, bad type or length
inline constexpr int DECODE_NO_REFERENCE = -2;  // a delta frame before any key frame
inline constexpr int DECODE_DAMAGED = -3;       // the payload does not decode

inline constexpr bool IsSupportedSize(int32_t width, int32_t height) {
    return width > 0 && height > 0 && width <= MAX_PICTURE_SIDE && height <= MAX_PICTURE_SIDE &&
           int64_t{width} * height <= MAX_PICTURE_AREA;
}

// Sizes and pitches of a picture as the decoder lays it out. Pitches are
// padded so that every row starts on a 64-byte (luma) or 32-byte (chroma)
// boundary relative to its plane and can be read in whole 16- or 8-byte
// steps.
struct Geometry {
    int32_t width = 0;         // pixels
    int32_t height = 0;        // pixels
    int32_t chromaWidth = 0;   // (width + 1) / 2 pixels
    int32_t chromaHeight = 0;  // (height + 1) / 2 pixels
    int32_t lumaPitch = 0;     // bytes, a multiple of 64
    int32_t chromaPitch = 0;   // bytes, a multiple of 32

    size_t lumaPlaneBytes() const { return static_cast<size_t>(lumaPitch) * height; }
    size_t chromaPlaneBytes() const { return static_cast<size_t>(chromaPitch) * chromaHeight; }
    size_t lumaSamples() const { return static_cast<size_t>(width) * height; }
    size_t chromaSamples() const { return static_cast<size_t>(chromaWidth) * chromaHeight; }
    // Bytes a payload inflates to.
    size_t rawPictureBytes() const { return lumaSamples() + 2 * chromaSamples(); }
};

// The geometry of a supported size; all zero for any other.
Geometry GeometryOf(int32_t width, int32_t height);

// An upper bound on the zlib-compressed size of `rawBytes` bytes at any
// level (the bound zlib's compressBound() documents, computed here so that
// every build gets the same number whatever zlib it links).
uint64_t CompressedSizeBound(uint64_t rawBytes);

// inputCapacity of a context of this size, and the largest payload the
// encoder produces for it:
//   min(MAX_INPUT_CAPACITY, max(MIN_INPUT_CAPACITY,
//       PAYLOAD_HEADER_BYTES + CompressedSizeBound(rawPictureBytes)))
// 0 for an unsupported size.
uint32_t MaxPayloadBytes(int32_t width, int32_t height);

}  // namespace kadc
