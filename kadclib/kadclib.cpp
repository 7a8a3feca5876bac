// The five KADC_ functions: KADCLIB.dll / libkadclib.so.
//
// A context owns its input buffer, two pictures and an inflate stream. One
// picture is the last good one (what the planes show, and the reference for
// the next delta); a frame decodes into the other, and only a frame that
// decodes completely swaps the two. So a failed frame leaves the planes and
// the reference exactly as they were.
//
// No state is shared between contexts, so contexts may be used on different
// threads at once.
#include "kadclib.h"

#include <zlib.h>

#include <cstdint>
#include <new>
#include <type_traits>

#include "kadclib/codec.h"

namespace {

constexpr uintptr_t PLANE_ALIGNMENT = 64;  // bytes

size_t AlignUp(size_t value) {
    return (value + PLANE_ALIGNMENT - 1) & ~(PLANE_ALIGNMENT - 1);
}

struct Picture {
    uint8_t* storage;  // owns the three planes
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
};

struct Context {
    DecoderContext pub;  // first: the caller's pointer is a pointer to this
    kadc::Geometry geometry;
    // The caller may write to pub; what bounds the reads is kept here.
    uint8_t* input;     // the same as pub.inputBuffer
    uint32_t capacity;  // bytes of input; the same as pub.inputCapacity
    Picture pictures[2];
    int shown;  // index of the last good picture
    bool haveReference;
    bool inflateReady;
    z_stream stream;
};
static_assert(std::is_standard_layout_v<Context>, "pub must be pointer-interconvertible");

// Zero-filled planes, each starting on a 64-byte boundary. Decoding writes
// only the first `width` bytes of each row, so the padding stays zero.
bool AllocatePicture(const kadc::Geometry& g, Picture& picture) {
    const size_t lumaBytes = AlignUp(g.lumaPlaneBytes());
    const size_t chromaBytes = AlignUp(g.chromaPlaneBytes());
    picture.storage = new (std::nothrow) uint8_t[lumaBytes + 2 * chromaBytes + PLANE_ALIGNMENT]();
    if (!picture.storage) return false;
    const uintptr_t base = reinterpret_cast<uintptr_t>(picture.storage);
    uint8_t* aligned =
        picture.storage + ((PLANE_ALIGNMENT - base % PLANE_ALIGNMENT) % PLANE_ALIGNMENT);
    picture.y = aligned;
    picture.u = aligned + lumaBytes;
    picture.v = aligned + lumaBytes + chromaBytes;
    return true;
}

void Destroy(Context* c) {
    if (c->inflateReady) inflateEnd(&c->stream);
    delete[] c->input;
    delete[] c->pictures[0].storage;
    delete[] c->pictures[1].storage;
    delete c;
}

Context* FromPublic(DecoderContext* context) {
    return reinterpret_cast<Context*>(context);
}

// Inflates exactly `bytes` bytes to `out`. False when the stream ends early,
// is damaged or truncated.
bool InflateInto(z_stream& stream, uint8_t* out, size_t bytes) {
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(bytes);
    while (stream.avail_out > 0) {
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_STREAM_END) return stream.avail_out == 0;
        // Z_BUF_ERROR: no progress possible, i.e. the input ran out.
        if (result != Z_OK) return false;
    }
    return true;
}

// True when the stream, having produced every byte of the picture, ends
// right here: its checksum matches and no input is left over.
bool InflateFinished(z_stream& stream) {
    uint8_t extra = 0;
    stream.next_out = &extra;
    stream.avail_out = 1;
    int result = Z_OK;
    while (result == Z_OK && stream.avail_out == 1) result = inflate(&stream, Z_NO_FLUSH);
    return result == Z_STREAM_END && stream.avail_out == 1 && stream.avail_in == 0;
}

// Decodes one plane's rows into `out`; for a delta frame each row is added
// to the same row of `reference`.
bool DecodePlane(z_stream& stream, uint8_t* out, const uint8_t* reference, int32_t width,
                 int32_t rows, int32_t pitch) {
    for (int32_t row = 0; row < rows; ++row) {
        uint8_t* line = out + static_cast<size_t>(row) * pitch;
        if (!InflateInto(stream, line, static_cast<size_t>(width))) return false;
        if (reference) {
            const uint8_t* ref = reference + static_cast<size_t>(row) * pitch;
            for (int32_t x = 0; x < width; ++x) line[x] = static_cast<uint8_t>(line[x] + ref[x]);
        }
    }
    return true;
}

int Decode(Context* c) {
    DecoderContext& pub = c->pub;
    const uint32_t length = pub.inputLength;
    if (length == 0 || length > c->capacity) return kadc::DECODE_BAD_ARGUMENT;
    const bool key = kadc::IsKeyFrameType(pub.frameType);
    if (!key && !kadc::IsDeltaFrameType(pub.frameType)) return kadc::DECODE_BAD_ARGUMENT;
    if (!key && !c->haveReference) return kadc::DECODE_NO_REFERENCE;
    if (length <= kadc::PAYLOAD_HEADER_BYTES || c->input[0] != kadc::PAYLOAD_VERSION) {
        return kadc::DECODE_DAMAGED;
    }

    z_stream& stream = c->stream;
    if (inflateReset(&stream) != Z_OK) return kadc::DECODE_DAMAGED;
    stream.next_in = c->input + kadc::PAYLOAD_HEADER_BYTES;
    stream.avail_in = static_cast<uInt>(length - kadc::PAYLOAD_HEADER_BYTES);

    const kadc::Geometry& g = c->geometry;
    const Picture& ref = c->pictures[c->shown];
    const Picture& out = c->pictures[1 - c->shown];
    const bool ok =
        DecodePlane(stream, out.y, key ? nullptr : ref.y, g.width, g.height, g.lumaPitch) &&
        DecodePlane(stream, out.u, key ? nullptr : ref.u, g.chromaWidth, g.chromaHeight,
                    g.chromaPitch) &&
        DecodePlane(stream, out.v, key ? nullptr : ref.v, g.chromaWidth, g.chromaHeight,
                    g.chromaPitch) &&
        InflateFinished(stream);
    stream.next_in = nullptr;
    stream.avail_in = 0;
    stream.next_out = nullptr;
    stream.avail_out = 0;
    if (!ok) return kadc::DECODE_DAMAGED;

    c->shown = 1 - c->shown;
    c->haveReference = true;
    pub.planeY = out.y;
    pub.planeU = out.u;
    pub.planeV = out.v;
    return kadc::DECODE_OK;
}

}  // namespace

extern "C" {

KADC_EXPORT int KADC_CALL KADC_InitSDK(void) {
    return 0;
}

KADC_EXPORT int KADC_CALL KADC_ReleaseSDK(void) {
    return 0;
}

KADC_EXPORT DecoderContext* KADC_CALL KADC_DecodeOpen(DecoderOpenParams* params) {
    if (!params || !kadc::IsSupportedSize(params->width, params->height)) return nullptr;
    Context* c = new (std::nothrow) Context{};
    if (!c) return nullptr;
    c->geometry = kadc::GeometryOf(params->width, params->height);
    c->capacity = kadc::MaxPayloadBytes(params->width, params->height);
    c->input = new (std::nothrow) uint8_t[c->capacity]();
    if (!c->input || !AllocatePicture(c->geometry, c->pictures[0]) ||
        !AllocatePicture(c->geometry, c->pictures[1])) {
        Destroy(c);
        return nullptr;
    }
    c->stream.zalloc = Z_NULL;
    c->stream.zfree = Z_NULL;
    c->stream.opaque = Z_NULL;
    if (inflateInit(&c->stream) != Z_OK) {
        Destroy(c);
        return nullptr;
    }
    c->inflateReady = true;

    DecoderContext& pub = c->pub;
    pub.lumaPitch = c->geometry.lumaPitch;
    pub.chromaPitch = c->geometry.chromaPitch;
    pub.frameType = kadc::KEY_FRAME_TYPE;
    pub.inputCapacity = c->capacity;
    pub.inputLength = 0;
    pub.inputBuffer = c->input;
    // Until the first key frame the planes show an all-zero picture: not a
    // result, but valid memory.
    pub.planeY = c->pictures[0].y;
    pub.planeU = c->pictures[0].u;
    pub.planeV = c->pictures[0].v;
    return &pub;
}

KADC_EXPORT int KADC_CALL KADC_DecodeOneFrame(DecoderContext* context) {
    if (!context) return kadc::DECODE_BAD_ARGUMENT;
    return Decode(FromPublic(context));
}

KADC_EXPORT int KADC_CALL KADC_DecodeClose(DecoderContext* context) {
    if (context) Destroy(FromPublic(context));
    return 0;
}

}  // extern "C"
