#include "decoder/decoder_library.h"

namespace kapl {

const DecoderLibrary& KadcLibrary() {
    static const DecoderLibrary library{&KADC_InitSDK, &KADC_ReleaseSDK, &KADC_DecodeOpen,
                                        &KADC_DecodeOneFrame, &KADC_DecodeClose};
    return library;
}

DecoderContext* OpenDecoder(const DecoderLibrary& library, int32_t width, int32_t height) {
    if (!IsSupportedPictureSize(width, height)) return nullptr;
    DecoderOpenParams params{};
    params.width = width;
    params.height = height;
    return library.open(&params);
}

}  // namespace kapl
