// make: a recording from a YUV4MPEG2 video and an optional WAV file, coded
// with the stand-in codec (lossless: key frames and difference frames).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "decoder/decoder_library.h"
#include "format/records.h"
#include "kadclib/codec.h"
#include "kadclib/encoder.h"
#include "tools/kaplrec/commands.h"
#include "tools/kaplrec/output_file.h"
#include "tools/kaplrec/tool_error.h"
#include "tools/kaplrec/wav.h"
#include "tools/kaplrec/y4m.h"
#include "tools/recording_writer.h"

namespace kaplrec {

namespace {

// At 8000 samples a second and one byte a sample, 40 ms is 320 bytes.
constexpr uint32_t AUDIO_BLOCK_MS = 40;
// Samples are unsigned 8-bit, so silence is the middle of the range and not 0.
constexpr uint8_t SILENCE = 0x80;

std::string Size(int64_t width, int64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// The largest picture of the same shape whose every frame fits a record,
// however badly it compresses: even sides, worst-case payload within the
// largest record.
std::string SizeThatAlwaysFits(int32_t width, int32_t height) {
    const auto fits = [](int64_t w, int64_t h) {
        // One luma plane and two chroma planes, with odd sides rounded up: 5x3 gives 15 + 2 * 3 *
        // 2 = 27 bytes.
        const uint64_t raw = uint64_t(w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2));
        return kadc::PAYLOAD_HEADER_BYTES + kadc::CompressedSizeBound(raw) <=
               kadc::MAX_INPUT_CAPACITY;
    };
    double scale = 1.0;
    int64_t w = width, h = height;
    while (w > 2 && h > 2 && !fits(w, h)) {
        // Each step scales the original sides again, so rounding does not pile up and bend the
        // shape. The first step takes 1920x1080 to 1900x1068, with the mask rounding down to even.
        // A size that already fits comes back as it is.
        scale *= 0.99;
        w = std::max<int64_t>(2, static_cast<int64_t>(width * scale) & ~int64_t{1});
        h = std::max<int64_t>(2, static_cast<int64_t>(height * scale) & ~int64_t{1});
    }
    return Size(w, h);
}

int FramesPerSecond(const std::string& path, const Y4mFormat& format) {
    const int32_t n = format.rateNumerator;
    const int32_t d = format.rateDenominator;
    // The rate must divide evenly: 50:2 passes as 25, while 30000:1001 leaves a remainder and is
    // refused as 29.970.
    if (n % d == 0 && (n / d == 25 || n / d == 30)) return n / d;
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.3f", static_cast<double>(n) / d);
    throw ToolError(path + ": " + std::to_string(n) + ":" + std::to_string(d) + " is " + rate +
                        " frames a second; recordings are 25 or 30 (ffmpeg -r 25 converts)",
                    STATUS_UNREADABLE);
}

}  // namespace

// Writes a recording in one pass over the video, placing audio records between the pictures by
// time. Rate, picture size and WAV are dealt with before the output is opened. The frame count is
// not known until the video ends, so it is written into the file header last.
int RunMake(const std::string& in, const std::string& out, const MakeOptions& options, bool force) {
    std::vector<std::string> inputs{in};
    if (!options.audio.empty()) inputs.push_back(options.audio);
    CheckOutputPath(out, force, inputs);

    Y4mReader video(in);
    const Y4mFormat& format = video.format();
    const int fps = FramesPerSecond(in, format);
    if (!kapl::IsSupportedPictureSize(format.width, format.height)) {
        throw ToolError(in + ": pictures of " + Size(format.width, format.height) +
                            " do not fit a recording: each side may be 1.." +
                            std::to_string(kapl::MAX_PICTURE_SIDE) +
                            " pixels and a picture at most " +
                            std::to_string(kapl::MAX_PICTURE_AREA) + " pixels (8192x4352); " +
                            SizeThatAlwaysFits(format.width, format.height) +
                            " keeps the shape and always fits",
                        STATUS_UNREADABLE);
    }
    std::vector<uint8_t> samples;
    if (!options.audio.empty()) samples = ReadWavSamples(options.audio);
    const uint32_t keyEvery = options.keyEvery > 0 ? options.keyEvery : static_cast<uint32_t>(fps);
    // Whole milliseconds a frame, used to decide where audio goes; 1000 / 30 is cut to 33.
    const uint32_t intervalMs = fps == 30 ? 33 : 40;

    kapl::tools::RecordingHeader header;
    header.width = format.width;
    header.height = format.height;
    header.frameRateFlag = fps == 30 ? 1 : 0;
    OutputFile output(out, force, inputs);
    output.write(kapl::tools::EncodeFileHeader(header));

    const size_t blocks =
        (samples.size() + kapl::AUDIO_PAYLOAD_BYTES - 1) / kapl::AUDIO_PAYLOAD_BYTES;
    // The block count was rounded up, so a last partial block is filled with silence. Without
    // audio both stay 0.
    samples.resize(blocks * kapl::AUDIO_PAYLOAD_BYTES, SILENCE);
    size_t nextBlock = 0;
    const auto writeBlocksBefore = [&](uint64_t ms) {
        // Writes the blocks that start before ms and remembers where it stopped. At 25 frames a
        // second the first call has ms = 40: block 0 starts at 0 and goes out, block 1 starts at
        // 40 and waits for the next frame.
        for (; nextBlock < blocks && uint64_t{nextBlock} * AUDIO_BLOCK_MS < ms; ++nextBlock) {
            const std::span<const uint8_t> block(
                samples.data() + nextBlock * kapl::AUDIO_PAYLOAD_BYTES, kapl::AUDIO_PAYLOAD_BYTES);
            output.write(kapl::tools::EncodeRecord(kapl::tools::TYPE_AUDIO, block));
        }
    };

    kadc::Encoder encoder(format.width, format.height, options.level);
    kadc::Picture picture;
    uint64_t frames = 0;
    uint64_t keyFrames = 0;
    while (video.next(picture)) {
        // Frame 0 is a key frame for any interval, so the first difference frame has a picture to
        // build on.
        const bool key = frames % keyEvery == 0;
        const auto payload = encoder.encode(picture.view(), key);
        // An empty result means the frame does not fit a record. Throwing here leaves the output
        // uncommitted.
        if (!payload) {
            throw ToolError(in + ": frame " + std::to_string(frames) + " (" +
                            Size(format.width, format.height) + ") does not compress into the " +
                            std::to_string(encoder.maxPayloadBytes()) + " bytes a record holds; " +
                            SizeThatAlwaysFits(format.width, format.height) +
                            " keeps the shape and always fits");
        }
        output.write(kapl::tools::EncodeRecord(
            key ? kapl::tools::TYPE_KEY : kapl::tools::TYPE_DELTA, *payload));
        ++frames;
        keyFrames += key ? 1 : 0;
        // The counter has already moved on, so this is the end time of the picture just written
        // and its sound follows it.
        writeBlocksBefore(frames * intervalMs);
    }
    if (frames == 0) throw ToolError(in + ": it holds no frame", STATUS_UNREADABLE);
    // The header holds a signed 32-bit count, so this must come before the cast below.
    if (frames > 0x7FFFFFFF) throw ToolError(in + ": too many frames for a recording");
    // Sound that runs past the last picture is still written, with no time limit.
    writeBlocksBefore(UINT64_MAX);
    const int32_t total = static_cast<int32_t>(frames);
    // Fills in the count over the header written at the start, and has to happen before the
    // commit.
    output.writeAt(kapl::FileHeader::TOTAL_FRAMES_AT, &total, 4);
    output.commit();
    std::printf(
        "%s: %llu frames of %s at %d frames a second (%llu key frames), %zu audio "
        "blocks, %llu bytes\n",
        out.c_str(), static_cast<unsigned long long>(frames),
        Size(format.width, format.height).c_str(), fps, static_cast<unsigned long long>(keyFrames),
        blocks, static_cast<unsigned long long>(output.written()));
    return STATUS_OK;
}

}  // namespace kaplrec
