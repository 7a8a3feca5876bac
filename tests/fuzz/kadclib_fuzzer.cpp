// The stand-in decoder library on its own: any payload of any frame type at
// any picture size gives a picture or a refusal and never touches memory
// outside its buffers; what the encoder makes decodes to exactly its
// picture.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kadclib.h"
#include "kadclib/encoder.h"
#include "tests/fuzz/fuzz_services.h"
#include "tests/fuzz/picture_fill.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int initialised = KADC_InitSDK();
    (void)initialised;
    kapl::fuzz::Input in(data, size);
    const int width = 1 + in.byte() % 64;
    const int height = 1 + in.byte() % 64;
    DecoderOpenParams params{};
    params.width = width;
    params.height = height;
    DecoderContext* context = KADC_DecodeOpen(&params);
    if (context == nullptr) std::abort();  // every size up to 64 x 64 is supported

    kadc::Encoder encoder(width, height);
    kadc::Picture picture(width, height);
    volatile unsigned sink = 0;
    while (!in.empty()) {
        const uint8_t op = in.byte();
        if (op & 1) {
            // Any payload.
            size_t taken = 0;
            const uint8_t* payload = in.take(in.byte() | (in.byte() & 0x0F) << 8, &taken);
            if (taken == 0 || taken > context->inputCapacity) continue;
            std::memcpy(context->inputBuffer, payload, taken);
            context->inputLength = static_cast<uint32_t>(taken);
            context->frameType = (op >> 1) % 5;
            if (KADC_DecodeOneFrame(context) == 0)
                sink = sink + kapl::fuzz::TouchPicture(context, width, height);
            encoder.reset();  // the decoder's reference is no longer the encoder's
        } else {
            // A picture of the encoder decodes to itself.
            kapl::fuzz::StepPicture(picture, op);
            const bool key = (op & 2) != 0 || !encoder.hasReference();
            const auto payload = encoder.encode(picture.view(), key);
            if (!payload || payload->size() > context->inputCapacity) std::abort();
            std::memcpy(context->inputBuffer, payload->data(), payload->size());
            context->inputLength = static_cast<uint32_t>(payload->size());
            context->frameType = key ? 1u : 0u;
            if (KADC_DecodeOneFrame(context) != 0 ||
                !kapl::fuzz::SamePicture(context, picture, width, height))
                std::abort();
        }
    }
    KADC_DecodeClose(context);
    return 0;
}
