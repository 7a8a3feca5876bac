// Flat pictures and recordings of them, made with the real encoder, for the
// tests of the DLL.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kadclib/encoder.h"
#include "tests/fixtures/recording_builder.h"
#include "tools/recording_writer.h"

namespace kapl::wintest {

// Payload of a flat picture of the encoder's size: luma `y`, chroma `u`, `v`.
inline std::vector<uint8_t> FlatFrame(kadc::Encoder& encoder, uint8_t y, bool key, uint8_t u = 128,
                                      uint8_t v = 128) {
    kadc::Picture picture(encoder.width(), encoder.height());
    std::fill(picture.y.begin(), picture.y.end(), y);
    std::fill(picture.u.begin(), picture.u.end(), u);
    std::fill(picture.v.begin(), picture.v.end(), v);
    return *encoder.encode(picture.view(), key);
}

// A recording of `frames` flat side x side frames of the luma values 1, 2, ...
// (after 250: 1 again), a key frame every `keyEvery`, an audio block after
// each; written to a temporary file, whose path it returns.
inline std::string WriteFlatRecording(int side, int frames, int keyEvery = 10) {
    testing::RecordingBuilder recording({side, side, 0, 0, 0});
    kadc::Encoder encoder(side, side);
    for (int i = 0; i < frames; ++i) {
        const bool key = i % keyEvery == 0;
        recording.record(key ? tools::TYPE_KEY : tools::TYPE_DELTA,
                         FlatFrame(encoder, static_cast<uint8_t>(i % 250 + 1), key));
        recording.audio();
    }
    return recording.write();
}

}  // namespace kapl::wintest
