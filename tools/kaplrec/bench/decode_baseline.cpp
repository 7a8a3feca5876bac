// Decodes every video frame of a clean recording on one thread, with the
// whole file in memory beforehand: the decoding alone, which kaplrec verify
// (reading, checking and decoding) is to keep up with.
//
// Usage: kaplrec_decode_baseline FILE
// Prints the frames decoded and the seconds the decoding took.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "format/records.h"
#include "kadclib.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "%s: cannot be opened\n", argv[1]);
        return 2;
    }
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> chunk(size_t{8} << 20);
    for (size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), file)) > 0;) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<long>(n));
    }
    std::fclose(file);
    if (bytes.size() < kapl::FILE_HEADER_BYTES) return 2;

    KADC_InitSDK();
    DecoderOpenParams params{};
    params.width = kapl::LoadSignedWord(bytes.data() + kapl::FileHeader::WIDTH_AT);
    params.height = kapl::LoadSignedWord(bytes.data() + kapl::FileHeader::HEIGHT_AT);
    DecoderContext* context = KADC_DecodeOpen(&params);
    if (context == nullptr) return 2;

    uint64_t frames = 0, failed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = kapl::FILE_HEADER_BYTES; at + 8 <= bytes.size();) {
        const kapl::FrameWord word{kapl::LoadWord(bytes.data() + at + 4)};
        const uint32_t length = word.length();
        if (at + 8 + length > bytes.size()) break;
        if (word.type() != FRAME_TYPE_AUDIO) {
            // As playback hands a payload over: copied into the input buffer.
            std::memcpy(context->inputBuffer, bytes.data() + at + 8, length);
            context->frameType = word.type();
            context->inputLength = length;
            (KADC_DecodeOneFrame(context) == 0 ? frames : failed)++;
        }
        at += 8 + length;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    KADC_DecodeClose(context);
    KADC_ReleaseSDK();
    std::printf("%llu frames decoded (%llu failed) in %.3f s\n",
                static_cast<unsigned long long>(frames), static_cast<unsigned long long>(failed),
                seconds);
    return 0;
}
