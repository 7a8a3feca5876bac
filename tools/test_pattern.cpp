/*
 * Draws numbered test pictures, computes matching blocks of sound and writes both as a recording.
 * Pictures and tone depend only on their number, with no state kept between calls. The writing
 * loop draws into one picture, encodes it and stores the video record followed by its tone block;
 * the first failure ends it with 0.
 */
#include "tools/test_pattern.h"

#include <cmath>

#include "tools/recording_writer.h"

namespace kapl::tools {

namespace {

// Y, U, V of the eight classic bars: white, yellow, cyan, green, magenta,
// red, blue, black (studio range).
constexpr uint8_t BARS[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};

}  // namespace

void DrawTestPattern(int frame, kadc::Picture& p) {
    const int barWidth = p.width / 8 > 0 ? p.width / 8 : 1;
    // Bars move left 4 pixels a frame and wrap at the picture width: at 352 wide they are back in
    // place after 88 frames.
    const int shift = (frame * 4) % (p.width > 0 ? p.width : 1);
    const int boxSize = p.height / 6 > 2 ? p.height / 6 : 2;
    const int boxX = (frame * 7) % (p.width - boxSize > 0 ? p.width - boxSize : 1);
    const int boxY = (frame * 3) % (p.height - boxSize > 0 ? p.height - boxSize : 1);
    for (int row = 0; row < p.height; ++row) {
        for (int col = 0; col < p.width; ++col) {
            // The mask wraps the columns left over when the width is no multiple of 8: at width
            // 100 a bar is 12 wide, and column 99 gives bar 8, drawn as bar 0.
            const int bar = (((col + shift) % p.width) / barWidth) & 7;
            uint8_t luma = BARS[bar][0];
            // The bottom quarter rises from 16 at the left to 234 at column 351 of 352.
            if (row >= p.height * 3 / 4) luma = static_cast<uint8_t>(16 + (col * 219) / p.width);
            const bool inBox =
                col >= boxX && col < boxX + boxSize && row >= boxY && row < boxY + boxSize;
            if (inBox) luma = 250;
            p.y[static_cast<size_t>(row) * p.lumaPitch + col] = luma;
        }
    }
    // Rounded up so that an odd last row or column still gets chroma. The box changes luma only
    // and keeps the colour beneath it.
    for (int row = 0; row < (p.height + 1) / 2; ++row) {
        for (int col = 0; col < (p.width + 1) / 2; ++col) {
            const int bar = (((col * 2 + shift) % p.width) / barWidth) & 7;
            const bool ramp = row * 2 >= p.height * 3 / 4;
            p.u[static_cast<size_t>(row) * p.chromaPitch + col] = ramp ? 128 : BARS[bar][1];
            p.v[static_cast<size_t>(row) * p.chromaPitch + col] = ramp ? 128 : BARS[bar][2];
        }
    }
}

std::vector<uint8_t> ToneBlock(int block) {
    std::vector<uint8_t> samples(320);
    constexpr double TWO_PI = 6.283185307179586;
    for (int i = 0; i < 320; ++i) {
        // Time runs from the start of the recording, not of the block: a block holds 17.6 cycles,
        // so restarting the phase each time would make a jump at every join.
        const double t = static_cast<double>(block * 320 + i) / 8000.0;
        samples[i] = static_cast<uint8_t>(128.0 + 60.0 * std::sin(TWO_PI * 440.0 * t));
    }
    return samples;
}

uint64_t WriteDrawnRecording(const std::string& path, int width, int height, int frames,
                             int keyFrameEvery,
                             const std::function<void(int, kadc::Picture&)>& draw) {
    RecordingWriter writer;
    // Frame rate flag 0 means 25 a second, which fits tone blocks of 320 / 8000 s = 40 ms. The
    // total of 0 is replaced by finish().
    if (!writer.open(path, {width, height, 0, 0, 0})) return 0;
    kadc::Encoder encoder(width, height);
    // Reused for each frame, so pixels that `draw` leaves alone keep their earlier values.
    kadc::Picture picture(width, height);
    for (int frame = 0; frame < frames; ++frame) {
        draw(frame, picture);
        // Frame 0 is always a key frame; keyFrameEvery must not be 0.
        const bool key = frame % keyFrameEvery == 0;
        const auto payload = encoder.encode(picture.view(), key);
        if (!payload || !writer.writeRecord(key ? TYPE_KEY : TYPE_DELTA, *payload) ||
            !writer.writeRecord(TYPE_AUDIO, ToneBlock(frame)))
            return 0;
    }
    // The count outlives finish(). With no frames it is 64, the header alone.
    return writer.finish() ? writer.bytesWritten() : 0;
}

uint64_t WriteTestPatternRecording(const std::string& path, int width, int height, int frames,
                                   int keyFrameEvery) {
    return WriteDrawnRecording(path, width, height, frames, keyFrameEvery, &DrawTestPattern);
}

}  // namespace kapl::tools
