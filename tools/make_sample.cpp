// Writes the sample recording: a moving test pattern at 352 x 288, 25 frames
// a second, a key frame every 25 frames and a block of a 440 Hz tone after
// every video frame.
//
// Usage: kapl_make_sample output.kap [frames]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/test_pattern.h"

int main(int argc, char** argv) {
    const bool help =
        argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    const int frames = argc > 2 ? std::atoi(argv[2]) : 250;
    if (argc < 2 || argc > 3 || help || argv[1][0] == '-' || frames <= 0) {
        std::fprintf(help ? stdout : stderr,
                     "usage: %s output.kap [frames]\n"
                     "Writes a sample recording: a moving test pattern at 352 x 288, 25 frames\n"
                     "a second (250 unless told), a key frame every 25 frames and a 440 Hz\n"
                     "tone.\n",
                     argv[0]);
        return help ? 0 : 2;
    }
    constexpr int WIDTH = 352;
    constexpr int HEIGHT = 288;
    constexpr int KEY_FRAME_EVERY = 25;

    const uint64_t bytes =
        kapl::tools::WriteTestPatternRecording(argv[1], WIDTH, HEIGHT, frames, KEY_FRAME_EVERY);
    if (bytes == 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %d frames of %dx%d, %llu bytes\n", argv[1], frames, WIDTH, HEIGHT,
                static_cast<unsigned long long>(bytes));
    return 0;
}
