// Writes the sample recording: a moving test pattern at 352 x 288, 25 frames
// a second, a key frame every 25 frames and a block of a 440 Hz tone after
// every video frame.
//
// Usage: kapl_make_sample output.kap [frames]
#include <cstdio>
#include <cstdlib>

#include "kadclib/encoder.h"
#include "tools/recording_writer.h"
#include "tools/test_pattern.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s output.kap [frames]\n", argv[0]);
        return 2;
    }
    const int frames = argc > 2 ? std::atoi(argv[2]) : 250;
    constexpr int WIDTH = 352;
    constexpr int HEIGHT = 288;
    constexpr int KEY_FRAME_EVERY = 25;

    kapl::tools::RecordingWriter writer;
    if (!writer.open(argv[1], {WIDTH, HEIGHT, 0, 0, 0})) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    kadc::Encoder encoder(WIDTH, HEIGHT);
    kadc::Picture picture(WIDTH, HEIGHT);
    for (int frame = 0; frame < frames; ++frame) {
        kapl::tools::DrawTestPattern(frame, picture);
        const bool key = frame % KEY_FRAME_EVERY == 0;
        const auto payload = encoder.encode(picture.view(), key);
        if (!payload) {
            std::fprintf(stderr, "frame %d cannot be encoded\n", frame);
            return 1;
        }
        writer.writeRecord(key ? kapl::tools::TYPE_KEY : kapl::tools::TYPE_DELTA, *payload);
        writer.writeRecord(kapl::tools::TYPE_AUDIO, kapl::tools::ToneBlock(frame));
    }
    if (!writer.finish()) {
        std::fprintf(stderr, "cannot finish %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %d frames of %dx%d, %llu bytes\n", argv[1], frames, WIDTH, HEIGHT,
                static_cast<unsigned long long>(writer.bytesWritten()));
    return 0;
}
