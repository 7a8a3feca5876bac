/*
 * Runs one decoder context through its life: the constructor opens it, decode() fills its input
 * buffer and calls the library, picture() points into its planes, and the destructor closes it.
 * The library itself is shared by all contexts and started on first use. PlayedAudio keeps its
 * bytes from call to call.
 */
#include "tools/kaplrec/frame_decoder.h"

#include <algorithm>
#include <cstring>

#include "decoder/decoder_library.h"
#include "tools/kaplrec/tool_error.h"

namespace kaplrec {

namespace {

// Initialisation of a local static happens once even when several threads arrive together, as
// GroupDecoder's workers can.
const kapl::DecoderLibrary& Library() {
    // The library is started once for the whole program, before any context.
    static const kapl::DecoderLibrary& library = []() -> const kapl::DecoderLibrary& {
        const kapl::DecoderLibrary& started = kapl::KadcLibrary();
        started.initSdk();
        return started;
    }();
    return library;
}

}  // namespace

FrameDecoder::FrameDecoder(const std::string& path, const RecordingHeader& header)
    : width_(header.width), height_(header.height) {
    Library();  // started before the first context
    context_ = kapl::OpenDecoder(header.width, header.height);
    if (context_ == nullptr) {
        throw ToolError(path + ": the decoder refuses pictures of " + std::to_string(header.width) +
                            "x" + std::to_string(header.height) + " (sides of 1.." +
                            std::to_string(kapl::MAX_PICTURE_SIDE) + " pixels, at most " +
                            std::to_string(kapl::MAX_PICTURE_AREA) +
                            " pixels in all); a player shows nothing of it",
                        STATUS_UNREADABLE);
    }
}

FrameDecoder::~FrameDecoder() {
    Library().close(context_);
}

bool FrameDecoder::decode(uint32_t type, const uint8_t* payload, uint32_t length) {
    // This check keeps the copy within the input buffer; a refused record leaves the context
    // untouched.
    if (length == 0 || length > context_->inputCapacity) return false;
    std::memcpy(context_->inputBuffer, payload, length);
    context_->frameType = type;
    context_->inputLength = length;
    return Library().decodeOneFrame(context_) == 0;
}

PictureRef FrameDecoder::picture() const {
    return {width_,
            height_,
            context_->planeY,
            context_->planeU,
            context_->planeV,
            context_->lumaPitch,
            context_->chromaPitch};
}

void PlayedAudio::copy(const uint8_t* payload, uint32_t length) {
    // A payload of 100 bytes replaces bytes 0 to 99 and leaves 100 to 319 as they were.
    std::memcpy(bytes_, payload, std::min(length, BLOCK_BYTES));
}

}  // namespace kaplrec
