// WAV files of 8,000 Hz mono PCM: what the audio blocks of a recording are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kaplrec/output_file.h"

namespace kaplrec {

inline constexpr uint32_t AUDIO_SAMPLE_RATE = 8000;

// The 44-byte header of an 8-bit unsigned mono WAV file at 8,000 Hz with
// `samples` samples.
std::vector<uint8_t> WavHeader(uint32_t samples);

// Writes the header with a sample count of 0 now; finish() patches it.
class WavWriter {
  public:
    explicit WavWriter(OutputFile& out);
    void write(const uint8_t* samples, size_t count);
    void finish();

  private:
    OutputFile& out_;
    uint64_t samples_ = 0;
};

// The samples of a WAV file as 8-bit unsigned, read whole. Takes 8,000 Hz
// mono PCM of 8 bits (unsigned) or 16 bits (signed, rounded to 8 bits).
// Throws ToolError (STATUS_UNREADABLE) naming the file and, for a format it
// does not take, what it is and what would do.
std::vector<uint8_t> ReadWavSamples(const std::string& path);

}  // namespace kaplrec
