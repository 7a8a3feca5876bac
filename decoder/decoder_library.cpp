#include "decoder/decoder_library.h"

#include <atomic>

namespace kapl {

const DecoderLibrary* g_decoderOverride = nullptr;

namespace {

// Chosen by KAPL_InitSDK while other threads may be calling the library.
std::atomic<const DecoderLibrary*> g_selected{nullptr};

// Filled as the library is loaded (the functions are imported), not at first
// use: a first use from two threads at once would need a guard.
const DecoderLibrary g_kadclib{&KADC_InitSDK, &KADC_ReleaseSDK, &KADC_DecodeOpen,
                               &KADC_DecodeOneFrame, &KADC_DecodeClose};

}  // namespace

const DecoderLibrary& KadcLibrary() {
    return g_kadclib;
}

void SelectDecoderLibrary() {
    g_selected.store(g_decoderOverride ? g_decoderOverride : &KadcLibrary(),
                     std::memory_order_release);
}

const DecoderLibrary& Decoder() {
    const DecoderLibrary* selected = g_selected.load(std::memory_order_acquire);
    return selected ? *selected : KadcLibrary();
}

DecoderContext* OpenDecoder(int32_t width, int32_t height) {
    if (!IsSupportedPictureSize(width, height)) return nullptr;
    DecoderOpenParams params{};
    params.width = width;
    params.height = height;
    return Decoder().open(&params);
}

}  // namespace kapl
