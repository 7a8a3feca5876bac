// Records made from the fuzzer's input: raw ones, well-made pictures of the
// encoder with some bytes changed, and audio blocks of any length.
#pragma once

#include <cstdint>
#include <vector>

#include "kadclib/encoder.h"
#include "tests/fuzz/fuzz_services.h"
#include "tests/fuzz/picture_fill.h"
#include "tools/recording_writer.h"

namespace kapl::fuzz {

class RecordMaker {
  public:
    // The fastest compression: what the player gets is a zlib stream either
    // way, and level 6 on a 1920 x 1088 picture would cost most of a run.
    RecordMaker(int width, int height) : encoder_(width, height, 1), picture_(width, height) {}

    // The next record, or an empty vector when the input is used up.
    std::vector<uint8_t> next(Input& in) {
        if (in.empty()) return {};
        const uint8_t op = in.byte();
        size_t taken = 0;
        switch (op & 3) {
            case 0: {  // any type, any payload
                const uint32_t length = in.byte() | (static_cast<uint32_t>(in.byte() & 0x3F) << 8);
                const uint8_t* payload = in.take(length, &taken);
                return tools::EncodeRecord(op >> 4, {payload, taken});
            }
            case 1: {  // a picture of the encoder, perhaps damaged
                const uint8_t seed = in.byte();
                FillPicture(picture_, seed, static_cast<uint8_t>(op >> 2));
                const bool key = (op & 0x10) != 0 || !encoder_.hasReference();
                std::vector<uint8_t> payload =
                    encoder_.encode(picture_.view(), key).value_or(std::vector<uint8_t>{});
                for (int flips = in.byte() & 3; flips > 0 && !payload.empty(); --flips)
                    payload[in.word() % payload.size()] ^= static_cast<uint8_t>(1 + in.byte());
                if (payload.empty()) payload.push_back(0);
                const uint32_t type = key ? tools::TYPE_KEY : (op & 0x20 ? 3u : 0u);
                return tools::EncodeRecord(type, payload);
            }
            case 2: {  // an audio block of any length
                const uint32_t length = (in.byte() & 0x7F) * 4;
                std::vector<uint8_t> block(length > 0 ? length : 1, in.byte());
                return tools::EncodeRecord(tools::TYPE_AUDIO, block);
            }
            default:  // an empty payload
                return tools::EncodeRecord(op >> 4, {});
        }
    }

  private:
    kadc::Encoder encoder_;
    kadc::Picture picture_;
};

}  // namespace kapl::fuzz
