// The KADC encoder, for tools and tests: YUV 4:2:0 pictures in, payloads for
// KADC_DecodeOneFrame out (the layout is in kadclib/codec.h).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kadclib/codec.h"

namespace kadc {

// A picture the caller owns: luma width x height, chroma (width + 1) / 2 x
// (height + 1) / 2, rows `lumaPitch` / `chromaPitch` bytes apart.
struct PictureView {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int lumaPitch = 0;    // bytes
    int chromaPitch = 0;  // bytes
};

// A picture that owns its planes, zero-filled. A pitch of 0 means rows with
// no padding.
struct Picture {
    int width = 0;         // pixels
    int height = 0;        // pixels
    int chromaWidth = 0;   // pixels
    int chromaHeight = 0;  // pixels
    int lumaPitch = 0;     // bytes
    int chromaPitch = 0;   // bytes
    std::vector<uint8_t> y, u, v;

    Picture() = default;
    Picture(int width, int height, int lumaPitch = 0, int chromaPitch = 0);

    PictureView view() const { return {y.data(), u.data(), v.data(), lumaPitch, chromaPitch}; }
};

class Encoder {
  public:
    // Any zlib level, 0..9; the decoder takes them all.
    Encoder(int width, int height, int compressionLevel = 6);

    int width() const { return geometry_.width; }
    int height() const { return geometry_.height; }
    // False for a size the decoder refuses; encode() then always refuses.
    bool supported() const { return geometry_.width > 0; }
    uint32_t maxPayloadBytes() const { return maxPayload_; }
    // True once a key frame has been encoded: delta frames are possible.
    bool hasReference() const { return haveReference_; }

    // The payload of `picture` as a key frame (type 1) or as a delta frame
    // (type 0, 3 or 4) against the previous encoded picture. nullopt, with
    // the reference unchanged, when the size is unsupported, the view is
    // unusable (a null plane or a pitch below the width), a delta frame has
    // no key frame before it, or the payload would exceed maxPayloadBytes().
    std::optional<std::vector<uint8_t>> encode(const PictureView& picture, bool keyFrame);

    // Forgets the reference: the next frame must be a key frame.
    void reset() { haveReference_ = false; }

  private:
    Geometry geometry_;
    int level_;
    uint32_t maxPayload_;
    bool haveReference_ = false;
    std::vector<uint8_t> reference_;  // the decoder's picture, rows without padding
    std::vector<uint8_t> raw_;        // the bytes to compress, reused
};

}  // namespace kadc
