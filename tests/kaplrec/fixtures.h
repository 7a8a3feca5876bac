// Recordings for the tests of kaplrec, made with the recording writer from
// the moving test pattern and a tone, with the damage each one is about and
// the byte offsets where playback meets it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kadclib/encoder.h"

namespace kaplrec::testing {

inline constexpr int WIDTH = 160;
inline constexpr int HEIGHT = 120;
inline constexpr int FRAMES = 30;
inline constexpr int KEY_EVERY = 10;

// A stretch where playback loses something, as the tool should report it.
struct ExpectedProblem {
    std::string kind;
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t skippedFrames = 0;
    uint64_t firstSkippedFrame = 0;
    uint64_t skippedAudioBlocks = 0;
    bool resumes = false;
    uint64_t resumeOffset = 0;
    uint64_t resumeFrame = 0;
};

struct Fixture {
    std::string name;
    std::string path;
    int32_t headerFrames = 0;  // what the header claims
    uint64_t frames = 0;       // video records playback reaches
    uint64_t keyFrames = 0;
    uint64_t audioBlocks = 0;
    std::vector<ExpectedProblem> problems;
    // Key frames as (frame number, offset).
    std::vector<std::pair<uint64_t, uint64_t>> keyFrameTable;
    // What playback shows: (frame number, pattern frame drawn) for each picture.
    std::vector<std::pair<uint64_t, int>> shown;
    // The tone blocks playback plays, by block number.
    std::vector<int> playedBlocks;
};

// Every record whole: 30 frames with a key frame every 10, a tone block after each.
Fixture CleanRecording();
// Frame 5 has a frame word the decoder refuses, and 37 stray bytes follow the
// audio block after frame 13.
Fixture DamagedRecording();
// The last record, a video frame, is cut short by 50 bytes.
Fixture CutShortRecording();
// Frame 0, the only key frame, is left out.
Fixture NoKeyFrameRecording();
// The key frame 10 has a payload the decoder refuses; the frames after it
// decode against frame 9's picture. Returns its offset in `keyOffset`.
Fixture BadKeyFrameRecording(uint64_t& keyOffset);

// Like CleanRecording, with audio blocks of `toneBytes` bytes (the start of
// each tone block): a player plays each with what the record before it left
// in its input buffer after them.
Fixture ShortToneRecording(uint32_t toneBytes);

// Frame `frame` of the test pattern at the fixtures' size.
kadc::Picture PatternFrame(int frame);

// A fresh path in the test run's temporary folder, not yet there.
std::string TempPath(const std::string& name);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// The samples of an 8-bit mono WAV file with a 44-byte header.
std::vector<uint8_t> WavSamples(const std::string& path);

}  // namespace kaplrec::testing
