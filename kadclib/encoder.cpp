/*
 * Turns planar pictures into compressed payloads. Each encode packs the three planes without
 * padding into one buffer, as samples or as differences from the previous picture, and deflates it
 * in a single call. Only after that succeeds does the picture become the new reference, so a
 * refused frame leaves the next delta valid. The first frame, and the first after a reset, must be
 * a key frame.
 */
#include "kadclib/encoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace kadc {

namespace {

size_t PlaneBytes(int pitch, int rows) {
    return static_cast<size_t>(std::max(pitch, 0)) * static_cast<size_t>(std::max(rows, 0));
}

// Appends the rows of one plane to `out` (key frame: the samples; delta
// frame: the samples minus `reference`, mod 256), and advances `reference`
// past the plane.
void AppendPlane(const uint8_t* plane, int pitch, int width, int rows, const uint8_t*& reference,
                 uint8_t*& out) {
    for (int row = 0; row < rows; ++row) {
        const uint8_t* line = plane + static_cast<size_t>(row) * pitch;
        if (reference) {
            // The cast wraps the difference: sample 3 against reference 250 gives -247, stored as
            // 9, and the decoder's 250 + 9 = 259 wraps back to 3.
            for (int x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(line[x] - reference[x]);
            reference += width;
        } else {
            std::memcpy(out, line, static_cast<size_t>(width));
        }
        out += width;
    }
}

void CopyPlane(const uint8_t* plane, int pitch, int width, int rows, uint8_t*& out) {
    for (int row = 0; row < rows; ++row) {
        std::memcpy(out, plane + static_cast<size_t>(row) * pitch, static_cast<size_t>(width));
        out += width;
    }
}

}  // namespace

// Later members are computed from earlier ones, so this relies on their declaration order in the
// class. Negative sizes become 0 and give empty planes.
Picture::Picture(int w, int h, int lumaPitchBytes, int chromaPitchBytes)
    : width(std::max(w, 0)),
      height(std::max(h, 0)),
      chromaWidth((width + 1) / 2),
      chromaHeight((height + 1) / 2),
      lumaPitch(lumaPitchBytes > 0 ? lumaPitchBytes : width),
      chromaPitch(chromaPitchBytes > 0 ? chromaPitchBytes : chromaWidth),
      y(PlaneBytes(lumaPitch, height)),
      u(PlaneBytes(chromaPitch, chromaHeight)),
      v(u.size()) {}

// An unsupported size leaves the geometry and the payload limit at 0. The clamp turns zlib's
// default level, -1, into 0, which stores without compressing.
Encoder::Encoder(int width, int height, int compressionLevel)
    : geometry_(GeometryOf(width, height)),
      level_(std::clamp(compressionLevel, 0, 9)),
      maxPayload_(MaxPayloadBytes(width, height)) {}

std::optional<std::vector<uint8_t>> Encoder::encode(const PictureView& picture, bool keyFrame) {
    const Geometry& g = geometry_;
    if (!supported()) return std::nullopt;
    if (!picture.y || !picture.u || !picture.v) return std::nullopt;
    if (picture.lumaPitch < g.width || picture.chromaPitch < g.chromaWidth) return std::nullopt;
    if (!keyFrame && !haveReference_) return std::nullopt;

    raw_.resize(g.rawPictureBytes());
    uint8_t* out = raw_.data();
    // One cursor runs through Y, U and V in turn, so the three calls below must keep the order in
    // which the reference was stored.
    const uint8_t* ref = keyFrame ? nullptr : reference_.data();
    AppendPlane(picture.y, picture.lumaPitch, g.width, g.height, ref, out);
    AppendPlane(picture.u, picture.chromaPitch, g.chromaWidth, g.chromaHeight, ref, out);
    AppendPlane(picture.v, picture.chromaPitch, g.chromaWidth, g.chromaHeight, ref, out);

    // Deflate into exactly the room a payload may have: a stream that does
    // not finish there is refused.
    std::vector<uint8_t> payload(maxPayload_);
    payload[0] = PAYLOAD_VERSION;
    z_stream stream{};
    if (deflateInit(&stream, level_) != Z_OK) return std::nullopt;
    stream.next_in = raw_.data();
    stream.avail_in = static_cast<uInt>(raw_.size());
    stream.next_out = payload.data() + PAYLOAD_HEADER_BYTES;
    stream.avail_out = static_cast<uInt>(payload.size() - PAYLOAD_HEADER_BYTES);
    const int result = deflate(&stream, Z_FINISH);
    const size_t compressed = stream.total_out;
    deflateEnd(&stream);
    // Z_OK here means the output room ran out. Large pictures that compress poorly can end this
    // way, because the payload cap may be below their raw size.
    if (result != Z_STREAM_END) return std::nullopt;
    payload.resize(PAYLOAD_HEADER_BYTES + compressed);

    // Lossless: what the decoder reconstructs is the picture itself.
    reference_.resize(g.rawPictureBytes());
    // Rows are packed without the caller's padding, so the next delta can step through the
    // reference by width even if that picture has another pitch.
    uint8_t* copy = reference_.data();
    CopyPlane(picture.y, picture.lumaPitch, g.width, g.height, copy);
    CopyPlane(picture.u, picture.chromaPitch, g.chromaWidth, g.chromaHeight, copy);
    CopyPlane(picture.v, picture.chromaPitch, g.chromaWidth, g.chromaHeight, copy);
    haveReference_ = true;
    return payload;
}

}  // namespace kadc
