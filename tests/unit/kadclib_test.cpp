// The decoder library through its five C functions, fed by the encoder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "kadclib.h"
#include "kadclib/codec.h"
#include "kadclib/encoder.h"

namespace {

using kadc::Encoder;
using kadc::Picture;

// Tests the decoder end to end. An Encoder turns generated pictures into payloads, Submit copies
// each one into the context's own input buffer and decodes it, and Shows compares the output
// planes with the picture that was encoded. Encoder and decoder each keep the last good picture as
// a reference for deltas, so payloads must be sent in the order they were encoded, starting with a
// key frame. NextFrame supplies the pictures from seeded generators, which makes every run repeat
// the same bytes. The damage tests edit payloads, types or lengths and then check that a failed
// call changes neither the planes nor the reference.
struct ContextCloser {
    void operator()(DecoderContext* context) const { KADC_DecodeClose(context); }
};
using ContextPtr = std::unique_ptr<DecoderContext, ContextCloser>;

// The braces zero every parameter before the size is set. A refused size gives a null context,
// which becomes an empty pointer; unique_ptr does not call its deleter then.
ContextPtr Open(int32_t width, int32_t height) {
    DecoderOpenParams params{};
    params.width = width;
    params.height = height;
    return ContextPtr(KADC_DecodeOpen(&params));
}

// Hands a payload to the decoder the way the player does. `length`, when
// given, is put in inputLength instead of the payload size (only what fits
// is copied). Checks that inputLength comes back unchanged.
int Submit(DecoderContext* context, uint32_t frameType, std::span<const uint8_t> payload,
           std::optional<uint32_t> length = std::nullopt) {
    // Clamping keeps an oversized payload from overrunning the input buffer, while inputLength
    // below still reports the full or the overridden size.
    const size_t copied = std::min<size_t>(payload.size(), context->inputCapacity);
    // An empty span may carry a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (copied > 0) std::memcpy(context->inputBuffer, payload.data(), copied);
    context->frameType = frameType;
    context->inputLength = length.value_or(static_cast<uint32_t>(payload.size()));
    // The context is passed as a mutable pointer, so the value is saved here to detect a write to
    // it.
    const uint32_t before = context->inputLength;
    const int result = KADC_DecodeOneFrame(context);
    EXPECT_EQ(context->inputLength, before) << "inputLength changed by the decoder";
    return result;
}

// The planes of `context` hold `expected`: every sample equal, every padding
// byte zero, pitches as the contract gives them.
::testing::AssertionResult Shows(const DecoderContext* context, const Picture& expected) {
    // Chroma has half the luma size in both directions, rounded up: a 17x9 picture has 9x5 chroma
    // planes.
    const int cw = (expected.width + 1) / 2;
    const int ch = (expected.height + 1) / 2;
    // A pitch of 0 would pass the remainder tests, so the minimum is needed too. For width 17 the
    // luma minimum is 32, which the multiple of 64 raises to 64; chroma width 9 needs 16 and so
    // ends up at 32 or more.
    if (context->lumaPitch % 64 != 0 || context->lumaPitch < (expected.width + 15) / 16 * 16 ||
        context->chromaPitch % 32 != 0 || context->chromaPitch < (cw + 7) / 8 * 8) {
        return ::testing::AssertionFailure()
               << "pitches " << context->lumaPitch << "/" << context->chromaPitch;
    }
    struct Plane {
        const char* name;
        const uint8_t* got;
        int gotPitch;
        const uint8_t* want;
        int wantPitch;
        int width;
        int rows;
    };
    // Each plane has two pitches, because the decoder's rows and the expected picture's rows may
    // be padded differently. The sizes come from the expected picture alone.
    const Plane planes[] = {
        {"Y", context->planeY, context->lumaPitch, expected.y.data(), expected.lumaPitch,
         expected.width, expected.height},
        {"U", context->planeU, context->chromaPitch, expected.u.data(), expected.chromaPitch, cw,
         ch},
        {"V", context->planeV, context->chromaPitch, expected.v.data(), expected.chromaPitch, cw,
         ch},
    };
    for (const Plane& p : planes) {
        for (int row = 0; row < p.rows; ++row) {
            // The cast makes the row offset a size_t product instead of an int one.
            const uint8_t* got = p.got + static_cast<size_t>(row) * p.gotPitch;
            const uint8_t* want = p.want + static_cast<size_t>(row) * p.wantPitch;
            // Runs over the full decoder pitch, not just the width, so that padding bytes are
            // checked as well. The expected row is read only inside the width, since its own pitch
            // may be shorter.
            for (int x = 0; x < p.gotPitch; ++x) {
                const int wanted = x < p.width ? want[x] : 0;
                if (got[x] != wanted) {
                    return ::testing::AssertionFailure()
                           << p.name << " row " << row << " column " << x << ": " << int{got[x]}
                           << ", expected " << wanted << (x < p.width ? "" : " (padding)");
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Visits the Y, U and V planes in that order, row by row, and replaces each sample with what value
// returns for plane index, column, row and old sample. Results are cut to their low 8 bits and row
// padding is skipped. Callers depend on this order: it fixes which random number each sample gets,
// and it matches the byte order of an inflated payload.
void ForEachSample(Picture& picture, auto&& value) {
    struct Plane {
        // A reference, so that writes land in the picture itself and not in a copy.
        std::vector<uint8_t>& samples;
        int pitch, width, rows, index;
    };
    Plane planes[] = {
        {picture.y, picture.lumaPitch, picture.width, picture.height, 0},
        {picture.u, picture.chromaPitch, picture.chromaWidth, picture.chromaHeight, 1},
        {picture.v, picture.chromaPitch, picture.chromaWidth, picture.chromaHeight, 2}};
    for (Plane& p : planes) {
        for (int row = 0; row < p.rows; ++row) {
            for (int x = 0; x < p.width; ++x) {
                uint8_t& sample = p.samples[static_cast<size_t>(row) * p.pitch + x];
                sample = static_cast<uint8_t>(value(p.index, x, row, sample));
            }
        }
    }
}

enum class Content { kNoise, kPattern, kSparseChanges };

// Frame `frame` of a sequence: every frame new noise; a moving gradient with
// a box; or noise once, then a few samples changed per frame (small deltas,
// and some samples that wrap around 0/255).
void NextFrame(Content content, int frame, std::mt19937& rng, Picture& picture) {
    switch (content) {
        case Content::kNoise:
            // The generator returns 32 bits; ForEachSample keeps the low byte.
            ForEachSample(picture, [&](int, int, int, uint8_t) { return rng(); });
            break;
        case Content::kPattern:
            ForEachSample(picture, [&](int plane, int x, int y, uint8_t) {
                // The remainder keeps the sign of its left side, so columns left of 3 * frame pass
                // the first test: in frame 6, column 5 gives -13, which is below 7.
                const bool box = (x - 3 * frame) % 23 < 7 && (y + frame) % 19 < 5;
                // The mask wraps the gradient at 256, and the plane index changes its slope so
                // that the three planes differ. In plane 1, x 10, y 2 and frame 1 give 20 + 6 + 5
                // = 31.
                return box ? 235 : (x * (plane + 1) + y * 3 + frame * 5) & 0xFF;
            });
            break;
        case Content::kSparseChanges:
            // Builds on the old samples, so the caller must pass the same picture again for each
            // frame. Frame 0 fills it.
            ForEachSample(picture, [&](int, int, int, uint8_t old) {
                if (frame == 0) return static_cast<uint8_t>(rng());
                // About one sample in seven moves by 128 to 130 modulo 256: 200 + 129 = 329 is
                // stored as 73. The others keep their value, so their delta is zero.
                return rng() % 7 == 0 ? static_cast<uint8_t>(old + 128 + rng() % 3) : old;
            });
            break;
    }
}

// ---------------------------------------------------------------------------

TEST(KadcLibApi, LifecycleAndNullArguments) {
    EXPECT_EQ(KADC_InitSDK(), 0);
    // Closing a null context succeeds and does nothing, unlike decoding one, which must report an
    // error.
    EXPECT_EQ(KADC_DecodeClose(nullptr), 0);
    EXPECT_NE(KADC_DecodeOneFrame(nullptr), 0);
    EXPECT_EQ(KADC_DecodeOpen(nullptr), nullptr);
    EXPECT_EQ(KADC_ReleaseSDK(), 0);
}

struct SizeCase {
    int32_t width, height;
    bool opens;
};

// GoogleTest finds this overload through the argument type and prints the size in failure messages
// instead of raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height;
}

class KadcLibOpen : public ::testing::TestWithParam<SizeCase> {};

TEST_P(KadcLibOpen, RefusesUnsupportedSizesAndBoundsTheCapacity) {
    const SizeCase& c = GetParam();
    ContextPtr context = Open(c.width, c.height);
    // Compares both ways, so an unexpected success fails as well as an unexpected refusal. It has
    // to stop the test, because the rest relies on the two agreeing.
    ASSERT_EQ(context != nullptr, c.opens);
    EXPECT_EQ(kadc::IsSupportedSize(c.width, c.height), c.opens);
    if (!context) {
        // A refused size must be refused everywhere: no context, a payload limit of zero, and an
        // encoder that can be constructed but reports itself unsupported.
        EXPECT_EQ(kadc::MaxPayloadBytes(c.width, c.height), 0u);
        EXPECT_FALSE(Encoder(c.width, c.height).supported());
        return;
    }
    EXPECT_GE(context->inputCapacity, kadc::MIN_INPUT_CAPACITY);
    EXPECT_LE(context->inputCapacity, kadc::MAX_INPUT_CAPACITY);
    // Encoder and decoder have to share one limit, otherwise the encoder could emit payloads that
    // the input buffer cannot hold.
    EXPECT_EQ(context->inputCapacity, kadc::MaxPayloadBytes(c.width, c.height));
    ASSERT_NE(context->inputBuffer, nullptr);
    // The whole capacity is writable.
    std::memset(context->inputBuffer, 0xA5, context->inputCapacity);
    // Before any key frame the planes are valid memory, all zero.
    EXPECT_TRUE(Shows(context.get(), Picture(c.width, c.height)));
}

// Either side may reach 8192, but not both at once, and one row more than 8192x4352 is already too
// many. The INT32_MIN pair matters because two negative sides have a positive product, so testing
// the area alone would not be enough.
INSTANTIATE_TEST_SUITE_P(Sizes, KadcLibOpen,
                         ::testing::Values(SizeCase{1, 1, true}, SizeCase{8192, 4352, true},
                                           SizeCase{4352, 8192, true}, SizeCase{8192, 1, true},
                                           SizeCase{1, 8192, true}, SizeCase{0, 16, false},
                                           SizeCase{16, 0, false}, SizeCase{-1, 16, false},
                                           SizeCase{16, -16, false}, SizeCase{8193, 16, false},
                                           SizeCase{16, 8193, false}, SizeCase{8192, 4353, false},
                                           SizeCase{8192, 8192, false},
                                           SizeCase{INT32_MAX, INT32_MAX, false},
                                           SizeCase{INT32_MIN, INT32_MIN, false}));

TEST(KadcLibCapacity, CoversAnyKeyFrameUpToTheCap) {
    struct Case {
        int32_t width, height;
        uint32_t capacity;
    };
    // 352x288: 152064 samples + 37 + 9 + 13 bytes of zlib bound + 1 header.
    const Case cases[] = {{1, 1, 320},
                          {16, 8, 320},
                          {352, 288, 152124},
                          {1024, 1024, kadc::MAX_INPUT_CAPACITY},
                          {8192, 4352, kadc::MAX_INPUT_CAPACITY}};
    // Small pictures get a floor: 16x8 has 192 samples and would need only 192 + 13 + 1 = 206
    // bytes, yet the capacity is 320. The two largest sizes are cut to the upper limit instead.
    for (const Case& c : cases) {
        EXPECT_EQ(kadc::MaxPayloadBytes(c.width, c.height), c.capacity)
            << c.width << "x" << c.height;
    }
    // These sizes stay below the upper limit, so even a picture that does not compress must fit.
    // 17x9 and 703x497 have odd sides and bring in the rounding of the chroma planes.
    for (const auto& [w, h] : {std::pair{17, 9}, {352, 288}, {640, 480}, {703, 497}}) {
        const size_t raw = kadc::GeometryOf(w, h).rawPictureBytes();
        EXPECT_GE(kadc::MaxPayloadBytes(w, h), kadc::PAYLOAD_HEADER_BYTES + compressBound(raw))
            << w << "x" << h;
    }
}

// ---------------------------------------------------------------------------

struct RoundTripCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    int width, height;
    Content content;
    int padding;  // extra bytes per row of the encoder's input
    int level;    // zlib level
};

class KadcLibRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(KadcLibRoundTrip, KeyThenDeltasDecodeBitExact) {
    const RoundTripCase& c = GetParam();
    ContextPtr context = Open(c.width, c.height);
    ASSERT_TRUE(context);
    Encoder encoder(c.width, c.height, c.level);
    // Both pitches are widened, so the encoder has to step by pitch and leave the extra bytes out.
    // Noise17x9 with 5 bytes of padding has a luma pitch of 22 and a chroma pitch of 9 + 5 = 14.
    Picture picture(c.width, c.height, c.width + c.padding, (c.width + 1) / 2 + c.padding);
    // The seed depends only on the size, so a failing case fails the same way again: 17x9 always
    // uses 17 * 31 + 9 = 536.
    std::mt19937 rng(c.width * 31 + c.height);
    // All three values mark a delta frame. Frames 1, 2, 3, 5 and 6 pick types 3, 4, 0, 4 and 0
    // through frame % 3, so each one is used.
    const uint32_t deltaTypes[] = {0, 3, 4};
    for (int frame = 0; frame < 7; ++frame) {
        NextFrame(c.content, frame, rng, picture);
        // A key frame in the middle resets nothing the deltas after it need.
        const bool key = frame == 0 || frame == 4;
        // Also advances the encoder's reference. Each payload must therefore be decoded before the
        // next, and a skipped one would throw off the deltas that follow.
        const auto payload = encoder.encode(picture.view(), key);
        ASSERT_TRUE(payload) << "frame " << frame;
        EXPECT_LE(payload->size(), context->inputCapacity);
        const uint32_t type = key ? kadc::KEY_FRAME_TYPE : deltaTypes[frame % 3];
        ASSERT_EQ(Submit(context.get(), type, *payload), kadc::DECODE_OK) << "frame " << frame;
        // Stops at the first wrong picture, because later deltas would only add to the same error.
        ASSERT_TRUE(Shows(context.get(), picture)) << "frame " << frame;
    }
}

// The sizes include single rows and columns, where chroma still has one sample, and odd sides.
// Level 0 makes zlib store the noise uncompressed, so its payload is longer than the raw picture
// and tests the upper end of the capacity.
INSTANTIATE_TEST_SUITE_P(
    Pictures, KadcLibRoundTrip,
    ::testing::Values(RoundTripCase{"Noise1x1", 1, 1, Content::kNoise, 0, 6},
                      RoundTripCase{"Noise2x1", 2, 1, Content::kNoise, 3, 6},
                      RoundTripCase{"Noise1x3", 1, 3, Content::kNoise, 0, 6},
                      RoundTripCase{"Noise17x9", 17, 9, Content::kNoise, 5, 6},
                      RoundTripCase{"Pattern17x9", 17, 9, Content::kPattern, 0, 6},
                      RoundTripCase{"Sparse65x33", 65, 33, Content::kSparseChanges, 1, 6},
                      RoundTripCase{"Noise352x288", 352, 288, Content::kNoise, 0, 6},
                      RoundTripCase{"Pattern352x288", 352, 288, Content::kPattern, 32, 1},
                      RoundTripCase{"Sparse352x288", 352, 288, Content::kSparseChanges, 0, 9},
                      RoundTripCase{"StoredNoise352x288", 352, 288, Content::kNoise, 0, 0},
                      RoundTripCase{"Pattern703x5", 703, 5, Content::kPattern, 0, 6}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

std::vector<uint8_t> Compress(std::span<const uint8_t> raw, int windowBits) {
    // Zeroed allocator fields make zlib use its default allocation functions.
    z_stream stream{};
    // windowBits picks the wrapper as well as the window: 15 writes a zlib stream, -15 raw deflate
    // data and 31 a gzip stream.
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The 32 spare bytes leave room for the gzip header and trailer, which are longer than zlib's.
    // The single deflate call below needs space for the entire result.
    std::vector<uint8_t> out(compressBound(static_cast<uLong>(raw.size())) + 32);
    // The cast is needed where zlib declares next_in without const; deflate only reads the input.
    stream.next_in = const_cast<uint8_t*>(raw.data());
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // Z_STREAM_END shows that all input was taken and the trailer written. Any other result would
    // leave a truncated stream.
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A well-formed payload whose stream inflates to `bytes` bytes of zero.
std::vector<uint8_t> PayloadOfSize(size_t bytes, int windowBits = 15) {
    // The payload is one version byte followed directly by the compressed stream.
    std::vector<uint8_t> payload{kadc::PAYLOAD_VERSION};
    const std::vector<uint8_t> stream = Compress(std::vector<uint8_t>(bytes), windowBits);
    payload.insert(payload.end(), stream.begin(), stream.end());
    return payload;
}

constexpr int DAMAGE_WIDTH = 40;
constexpr int DAMAGE_HEIGHT = 30;
// 40x30 luma samples and two 20x15 chroma planes make 1200 + 300 + 300 = 1800 bytes. Cases that
// replace the stream inflate to this size or miss it by one.
const size_t kDamageRaw = kadc::GeometryOf(DAMAGE_WIDTH, DAMAGE_HEIGHT).rawPictureBytes();

struct Frame {
    uint32_t type;
    std::vector<uint8_t> payload;
    std::optional<uint32_t> length;  // inputLength, when not the payload size
};

// One way to spoil a frame and the code the decoder must answer with. The function edits the frame
// in place and gets the context so that it can read the capacity. It is a plain function pointer,
// so the lambdas in the table cannot capture anything.
struct DamageCase {
    const char* name;
    int result;
    void (*damage)(Frame&, const DecoderContext&);
};

// Payload faults expect DECODE_DAMAGED; a wrong type or length expects DECODE_BAD_ARGUMENT
// although the payload itself is good. Index 0 is the version byte, index 1 starts the two-byte
// zlib header, and the last four bytes are the checksum.
const DamageCase kDamageCases[] = {
    {"DropLastByte", kadc::DECODE_DAMAGED, [](Frame& f, auto&) { f.payload.pop_back(); }},
    {"KeepHalf", kadc::DECODE_DAMAGED,
     [](Frame& f, auto&) { f.payload.resize(f.payload.size() / 2); }},
    {"OnlyVersionByte", kadc::DECODE_DAMAGED, [](Frame& f, auto&) { f.payload.resize(1); }},
    {"WrongVersion", kadc::DECODE_DAMAGED, [](Frame& f, auto&) { f.payload[0] ^= 0xFF; }},
    {"FlipZlibHeader", kadc::DECODE_DAMAGED, [](Frame& f, auto&) { f.payload[1] ^= 0xFF; }},
    {"FlipMiddle", kadc::DECODE_DAMAGED,
     [](Frame& f, auto&) { f.payload[f.payload.size() / 2] ^= 0x10; }},
    {"FlipChecksum", kadc::DECODE_DAMAGED, [](Frame& f, auto&) { f.payload.back() ^= 0x01; }},
    {"TrailingByte", kadc::DECODE_DAMAGED, [](Frame& f, auto&) { f.payload.push_back(0); }},
    {"SecondStream", kadc::DECODE_DAMAGED,
     [](Frame& f, auto&) {
         // Copied first, because a vector must not insert a range of its own elements. Starting at
         // index 1 leaves out the version byte, so that two complete streams follow each other.
         const std::vector<uint8_t> copy(f.payload.begin() + 1, f.payload.end());
         f.payload.insert(f.payload.end(), copy.begin(), copy.end());
     }},
    {"Garbage", kadc::DECODE_DAMAGED,
     [](Frame& f, auto&) {
         // The version byte stays valid, so the refusal has to come from the stream. The fixed
         // seed keeps the garbage the same in every run.
         std::mt19937 rng(7);
         for (size_t i = 1; i < f.payload.size(); ++i) f.payload[i] = static_cast<uint8_t>(rng());
     }},
    {"PictureOneByteShort", kadc::DECODE_DAMAGED,
     [](Frame& f, auto&) { f.payload = PayloadOfSize(kDamageRaw - 1); }},
    {"PictureOneByteLong", kadc::DECODE_DAMAGED,
     [](Frame& f, auto&) { f.payload = PayloadOfSize(kDamageRaw + 1); }},
    {"RawDeflateStream", kadc::DECODE_DAMAGED,
     [](Frame& f, auto&) { f.payload = PayloadOfSize(kDamageRaw, -15); }},
    {"GzipStream", kadc::DECODE_DAMAGED,
     [](Frame& f, auto&) { f.payload = PayloadOfSize(kDamageRaw, 31); }},
    {"Type2", kadc::DECODE_BAD_ARGUMENT, [](Frame& f, auto&) { f.type = 2; }},
    {"Type5", kadc::DECODE_BAD_ARGUMENT, [](Frame& f, auto&) { f.type = 5; }},
    {"Type15", kadc::DECODE_BAD_ARGUMENT, [](Frame& f, auto&) { f.type = 15; }},
    {"Type16", kadc::DECODE_BAD_ARGUMENT, [](Frame& f, auto&) { f.type = 16; }},
    {"LengthZero", kadc::DECODE_BAD_ARGUMENT, [](Frame& f, auto&) { f.length = 0; }},
    {"LengthAboveCapacity", kadc::DECODE_BAD_ARGUMENT,
     [](Frame& f, const DecoderContext& c) { f.length = c.inputCapacity + 1; }},
    {"LengthHuge", kadc::DECODE_BAD_ARGUMENT, [](Frame& f, auto&) { f.length = 0xFFFFFFFFu; }},
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

// Damages either a key frame or a delta frame, sent after a key and a delta
// decoded: the planes must still show the last good picture, and the
// reference must be intact for the frames after.
class KadcLibDamage : public ::testing::TestWithParam<std::tuple<DamageCase, bool>> {
  protected:
    KadcLibDamage() : encoder_(DAMAGE_WIDTH, DAMAGE_HEIGHT), rng_(11) {
        // Picture 0 is the key frame, 1 the last good picture before the damage, 2 the one sent
        // damaged and then intact, and 3 the delta after it.
        for (int i = 0; i < 4; ++i) {
            pictures_.emplace_back(DAMAGE_WIDTH, DAMAGE_HEIGHT);
            NextFrame(Content::kPattern, i, rng_, pictures_.back());
        }
    }

    // Moves the encoder's reference on to this picture, so the tests call it once per index and in
    // rising order. A failed encode is reported and gives an empty payload.
    std::vector<uint8_t> Encode(int index, bool key) {
        auto payload = encoder_.encode(pictures_[index].view(), key);
        EXPECT_TRUE(payload);
        return payload.value_or(std::vector<uint8_t>{});
    }

    Encoder encoder_;
    std::mt19937 rng_;
    std::vector<Picture> pictures_;
};

TEST_P(KadcLibDamage, FailsAndKeepsTheLastPictureAndTheReference) {
    const auto& [damage, damageKey] = GetParam();
    ContextPtr context = Open(DAMAGE_WIDTH, DAMAGE_HEIGHT);
    ASSERT_TRUE(context);
    ASSERT_EQ(Submit(context.get(), 1, Encode(0, true)), kadc::DECODE_OK);
    ASSERT_EQ(Submit(context.get(), 0, Encode(1, false)), kadc::DECODE_OK);
    ASSERT_TRUE(Shows(context.get(), pictures_[1]));
    // Copies the fields but not the plane memory behind the pointers. It can show that the
    // pointers and pitches stayed put, while Shows has to check the samples.
    const DecoderContext before = *context;

    // Encoded only once and kept intact for sending again. A second encode of picture 2 as a delta
    // would be relative to picture 2 itself and would no longer fit the decoder's reference.
    const Frame good{damageKey ? 1u : 3u, Encode(2, damageKey), std::nullopt};
    Frame bad = good;
    damage.damage(bad, *context);
    EXPECT_EQ(Submit(context.get(), bad.type, bad.payload, bad.length), damage.result);
    EXPECT_EQ(context->planeY, before.planeY);
    EXPECT_EQ(context->planeU, before.planeU);
    EXPECT_EQ(context->planeV, before.planeV);
    EXPECT_EQ(context->lumaPitch, before.lumaPitch);
    EXPECT_EQ(context->chromaPitch, before.chromaPitch);
    EXPECT_EQ(context->inputCapacity, before.inputCapacity);
    EXPECT_TRUE(Shows(context.get(), pictures_[1]));

    // In the delta case this comes out right only if the decoder still holds picture 1, because
    // the payload carries the differences from 1 to 2.
    ASSERT_EQ(Submit(context.get(), good.type, good.payload), kadc::DECODE_OK);
    EXPECT_TRUE(Shows(context.get(), pictures_[2]));
    ASSERT_EQ(Submit(context.get(), 4, Encode(3, false)), kadc::DECODE_OK);
    EXPECT_TRUE(Shows(context.get(), pictures_[3]));
}

// Runs every damage once on a key frame and once on a delta, with names such as DropLastByteKey
// and DropLastByteDelta.
INSTANTIATE_TEST_SUITE_P(Payloads, KadcLibDamage,
                         ::testing::Combine(::testing::ValuesIn(kDamageCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Key" : "Delta");
                         });

TEST(KadcLibDecode, DeltaNeedsAKeyFrameFirst) {
    Picture picture(17, 9);
    std::mt19937 rng(3);
    NextFrame(Content::kNoise, 0, rng, picture);
    Encoder encoder(17, 9);
    const auto key = encoder.encode(picture.view(), true);
    // Overwrites the first picture, so at the end of the test this variable holds what key plus
    // delta should give.
    NextFrame(Content::kNoise, 1, rng, picture);
    const auto delta = encoder.encode(picture.view(), false);
    ASSERT_TRUE(key && delta);

    ContextPtr context = Open(17, 9);
    ASSERT_TRUE(context);
    for (uint32_t type : {0u, 3u, 4u}) {
        EXPECT_EQ(Submit(context.get(), type, *delta), kadc::DECODE_NO_REFERENCE) << type;
    }
    // A key frame that fails to decode gives no reference either.
    std::vector<uint8_t> damagedKey = *key;
    // The last byte belongs to the checksum, so the whole picture may already be inflated when the
    // fault shows. Those samples must not become a reference.
    damagedKey.pop_back();
    EXPECT_EQ(Submit(context.get(), 1, damagedKey), kadc::DECODE_DAMAGED);
    EXPECT_EQ(Submit(context.get(), 0, *delta), kadc::DECODE_NO_REFERENCE);
    EXPECT_TRUE(Shows(context.get(), Picture(17, 9)));

    // The delta refused above decodes once a good key frame is in place, so its refusal came from
    // the missing reference and not from its contents.
    ASSERT_EQ(Submit(context.get(), 1, *key), kadc::DECODE_OK);
    ASSERT_EQ(Submit(context.get(), 0, *delta), kadc::DECODE_OK);
    EXPECT_TRUE(Shows(context.get(), picture));
}

// What the decoder must make of a payload: the inflated bytes when the
// stream is well-formed, exactly `raw` bytes long and ends at the end of the
// payload; nothing otherwise.
std::optional<std::vector<uint8_t>> ReferenceInflate(std::span<const uint8_t> payload, size_t raw) {
    if (payload.size() < 2 || payload[0] != kadc::PAYLOAD_VERSION) return std::nullopt;
    // One byte more than a picture, so that a stream one byte too long is seen as a length of raw
    // + 1 instead of just filling the buffer.
    std::vector<uint8_t> out(raw + 1);
    uLongf outLength = static_cast<uLongf>(out.size());
    uLong inLength = static_cast<uLong>(payload.size() - 1);
    // uncompress2 sets inLength to the bytes it consumed. Fewer than were given means that
    // something follows the stream, which counts as damage even when the picture is complete.
    if (uncompress2(out.data(), &outLength, payload.data() + 1, &inLength) != Z_OK ||
        outLength != raw || inLength != payload.size() - 1) {
        return std::nullopt;
    }
    out.resize(raw);
    return out;
}

// Any payload bytes at all: the decoder agrees with zlib's own one-shot
// inflate on whether a payload decodes and to what, never touches memory
// outside its buffers (the sanitizer build checks that), and keeps the last
// good picture after every failure.
TEST(KadcLibDecode, DamagedPayloadsAgreeWithZlib) {
    constexpr int WIDTH = 23, HEIGHT = 11;
    const size_t raw = kadc::GeometryOf(WIDTH, HEIGHT).rawPictureBytes();
    ContextPtr context = Open(WIDTH, HEIGHT);
    ASSERT_TRUE(context);
    std::mt19937 rng(5);
    // Seeds: a Huffman-coded (pattern) and a stored (noise) stream.
    std::vector<Picture> pictures;
    std::vector<std::vector<uint8_t>> seeds;
    for (Content content : {Content::kPattern, Content::kNoise}) {
        NextFrame(content, 0, rng, pictures.emplace_back(WIDTH, HEIGHT));
        // Each seed is a key frame from a fresh encoder, so it holds the samples themselves and
        // depends on no earlier frame.
        seeds.push_back(*Encoder(WIDTH, HEIGHT).encode(pictures.back().view(), true));
    }
    // Follows what the planes should hold through the entire run. It changes only when a payload
    // decodes.
    Picture expected = pictures[0];
    // Needed before the loop, because case 0 is sent as a delta and would be refused without a
    // reference.
    ASSERT_EQ(Submit(context.get(), 1, seeds[0]), kadc::DECODE_OK);

    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> payload = seeds[i % 2];
        const int flips = 1 + static_cast<int>(rng() % 3);
        for (int f = 0; f < flips; ++f) {
            // The offset of 1 spares the version byte. Flips can land on the same bit and cancel
            // out, so some payloads stay intact and must decode.
            payload[1 + rng() % (payload.size() - 1)] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
        // The new size is between 1 and one less than the old, so this always cuts something off;
        // at size 1 only the version byte is left.
        if (i % 5 == 0) payload.resize(1 + rng() % (payload.size() - 1));
        // The same bytes serve as key or delta, as both carry one full picture of samples. Every
        // third case is a delta.
        const bool key = i % 3 != 0;
        const auto inflated = ReferenceInflate(payload, raw);
        const int result = Submit(context.get(), key ? 1 : 0, payload);
        // Only success or failure is compared, since zlib's result says nothing about which error
        // code the decoder picks.
        ASSERT_EQ(result == kadc::DECODE_OK, inflated.has_value()) << "case " << i;
        if (inflated) {
            size_t at = 0;
            ForEachSample(expected, [&](int, int, int, uint8_t old) {
                const uint8_t sample = (*inflated)[at++];
                // Delta samples are added modulo 256: an old value of 250 and a delta of 10 give
                // 4.
                return key ? sample : static_cast<uint8_t>(old + sample);
            });
        }
        ASSERT_TRUE(Shows(context.get(), expected)) << "case " << i;
    }
}

// ---------------------------------------------------------------------------

TEST(KadcLibContexts, InterleavedContextsKeepTheirOwnReference) {
    constexpr int WIDTH = 48, HEIGHT = 20;
    // Everything one sequence needs, so that the two share nothing in the test and any mix-up must
    // come from the decoder.
    struct Stream {
        ContextPtr context;
        Encoder encoder{WIDTH, HEIGHT};
        Picture picture{WIDTH, HEIGHT};
        std::mt19937 rng;
        Content content;
    };
    Stream streams[2] = {
        {.context = Open(WIDTH, HEIGHT), .rng = std::mt19937(1), .content = Content::kNoise},
        {.context = Open(WIDTH, HEIGHT), .rng = std::mt19937(2), .content = Content::kPattern}};
    for (int frame = 0; frame < 6; ++frame) {
        for (Stream& s : streams) {
            ASSERT_TRUE(s.context);
            NextFrame(s.content, frame, s.rng, s.picture);
            // Only frame 0 is a key, so each later frame decodes correctly only against the
            // reference of its own context.
            const auto payload = s.encoder.encode(s.picture.view(), frame == 0);
            ASSERT_TRUE(payload);
            ASSERT_EQ(Submit(s.context.get(), frame == 0 ? 1 : 0, *payload), kadc::DECODE_OK);
        }
        // A failure on one context leaves the other alone.
        EXPECT_NE(Submit(streams[0].context.get(), 2, std::vector<uint8_t>{1, 2, 3}), 0);
        for (Stream& s : streams) ASSERT_TRUE(Shows(s.context.get(), s.picture)) << frame;
    }
}

TEST(KadcLibContexts, ContextsDecodeOnSeveralThreadsAtOnce) {
    constexpr int THREADS = 4, FRAMES = 20, WIDTH = 64, HEIGHT = 36;
    // A plain array, because vector<bool> packs several flags into one byte and the threads would
    // then write to the same memory.
    bool ok[THREADS] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value since the loop changes it while threads run. The reference to ok
        // stays valid because all threads are joined before the function ends.
        threads.emplace_back([t, &ok] {
            ContextPtr context = Open(WIDTH, HEIGHT);
            Encoder encoder(WIDTH, HEIGHT);
            Picture picture(WIDTH, HEIGHT);
            std::mt19937 rng(100 + t);
            bool good = context != nullptr;
            // The first failure ends the loop through the flag; a fatal assertion here would leave
            // only the lambda and not the test.
            for (int frame = 0; good && frame < FRAMES; ++frame) {
                NextFrame(t % 2 ? Content::kNoise : Content::kSparseChanges, frame, rng, picture);
                // Keys come at frames 0, 8 and 16, so the threads mix both kinds of frame.
                const auto payload = encoder.encode(picture.view(), frame % 8 == 0);
                good = payload && Submit(context.get(), frame % 8 == 0 ? 1 : 3, *payload) == 0 &&
                       Shows(context.get(), picture);
            }
            ok[t] = good;
        });
    }
    // The flags may be read only after the joins, which make the threads' writes visible here.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_TRUE(ok[t]) << "thread " << t;
}

// ---------------------------------------------------------------------------

TEST(KadcLibEncoder, RefusesWhatTheDecoderCouldNotTake) {
    Picture picture(16, 8);
    Encoder encoder(16, 8);
    EXPECT_FALSE(encoder.encode(picture.view(), false)) << "delta without a key frame";

    kadc::PictureView noChroma = picture.view();
    // Each refusal below changes one field of a view that is otherwise valid. The pitches 15 and 7
    // are one byte short of the 16 luma and 8 chroma samples in a row.
    noChroma.v = nullptr;
    EXPECT_FALSE(encoder.encode(noChroma, true));
    kadc::PictureView narrowLuma = picture.view();
    narrowLuma.lumaPitch = 15;
    EXPECT_FALSE(encoder.encode(narrowLuma, true));
    kadc::PictureView narrowChroma = picture.view();
    narrowChroma.chromaPitch = 7;
    EXPECT_FALSE(encoder.encode(narrowChroma, true));
    // The refused key frames must not have set a reference, or a later delta would build on a
    // picture that was never sent.
    EXPECT_FALSE(encoder.hasReference());

    Encoder tooLarge(8193, 8);
    EXPECT_FALSE(tooLarge.supported());
    EXPECT_FALSE(tooLarge.encode(Picture(8193, 8).view(), true));

    ASSERT_TRUE(encoder.encode(picture.view(), true));
    encoder.reset();
    EXPECT_FALSE(encoder.encode(picture.view(), false)) << "delta after reset";
}

// 1024x1024 noise cannot fit the largest payload. The refusal must leave the
// reference as it was: a delta encoded next decodes against the flat key.
TEST(KadcLibEncoder, OversizedFrameIsRefusedAndTheReferenceKept) {
    constexpr int SIDE = 1024;
    Encoder encoder(SIDE, SIDE);
    ContextPtr context = Open(SIDE, SIDE);
    ASSERT_TRUE(context);
    Picture flat(SIDE, SIDE);
    // An all-zero picture compresses to very little, so this key fits and sets the same reference
    // on both sides.
    ASSERT_EQ(Submit(context.get(), 1, *encoder.encode(flat.view(), true)), kadc::DECODE_OK);

    Picture noise(SIDE, SIDE);
    std::mt19937 rng(9);
    NextFrame(Content::kNoise, 0, rng, noise);
    EXPECT_FALSE(encoder.encode(noise.view(), true));
    // The reference is all zero, so the differences are the noise itself and the delta is just as
    // large as the key.
    EXPECT_FALSE(encoder.encode(noise.view(), false));

    Picture next(SIDE, SIDE);
    NextFrame(Content::kPattern, 1, rng, next);
    const auto delta = encoder.encode(next.view(), false);
    ASSERT_TRUE(delta);
    EXPECT_LE(delta->size(), encoder.maxPayloadBytes());
    // The decoder never saw the refused frames and still holds the flat picture, so the result is
    // right only if the encoder does too.
    ASSERT_EQ(Submit(context.get(), 0, *delta), kadc::DECODE_OK);
    EXPECT_TRUE(Shows(context.get(), next));
}

}  // namespace
