// A moving test pattern for sample recordings and tests: colour bars that
// scroll, a bright box that moves with the frame number, and a luma ramp.
// The same frame number always gives the same picture.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kadclib/encoder.h"

namespace kapl::tools {

// Draws frame `frame` of the pattern into `picture` (any size).
void DrawTestPattern(int frame, kadc::Picture& picture);

// Block `block` (counted from the start of the recording) of a 440 Hz tone,
// 320 unsigned 8-bit samples at 8000 samples a second.
std::vector<uint8_t> ToneBlock(int block);

// Writes a recording of `frames` frames at `width` x `height`, 25 a second,
// each drawn by `draw(frame, picture)`, a key frame every `keyFrameEvery`
// frames and a tone block after each frame. Returns the bytes written, 0
// when it cannot be written.
uint64_t WriteDrawnRecording(const std::string& path, int width, int height, int frames,
                             int keyFrameEvery,
                             const std::function<void(int, kadc::Picture&)>& draw);

// The same with the pattern's frames.
uint64_t WriteTestPatternRecording(const std::string& path, int width, int height, int frames,
                                   int keyFrameEvery);

}  // namespace kapl::tools
