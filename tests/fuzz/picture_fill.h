// The per-sample loops of the fuzzers: filling the encoder's pictures and
// reading every sample of a decoded one. They are built without coverage
// feedback (see coverage_ignore.txt): their branches say nothing about the
// input, and tracing each comparison of a 1920-wide picture would cost most
// of a run. The address sanitizer still checks every access.
#pragma once

#include <cstdint>

#include "kadclib.h"
#include "kadclib/encoder.h"

namespace kapl::fuzz {

// Luma samples seed + i * step, chroma seed ^ i and seed - i (i counts in
// plane order).
void FillPicture(kadc::Picture& picture, uint8_t seed, uint8_t step);

// Every sample multiplied by 5 plus `add`: a new picture that differs from
// the last in every sample.
void StepPicture(kadc::Picture& picture, uint8_t add);

// Reads every sample of the decoded picture through its pitches, so that a
// plane shorter than its pitch says is reported.
unsigned TouchPicture(const DecoderContext* context, int width, int height);

// The decoded picture equals `picture`, sample for sample.
bool SamePicture(const DecoderContext* context, const kadc::Picture& picture, int width,
                 int height);

}  // namespace kapl::fuzz
