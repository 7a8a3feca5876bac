/*
 * Writes and reads 8,000 Hz mono PCM as RIFF/WAVE. WavWriter puts a header for no samples at the
 * front, passes samples straight through while counting them, and overwrites that header in
 * finish(), so nothing has to be held in memory. ReadWavSamples goes the other way: it loads the
 * whole file, walks its chunks from the format to the first data chunk and returns 8-bit unsigned
 * samples. Both directions use the small little-endian helpers.
 */
#include "tools/kaplrec/wav.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/kaplrec/tool_error.h"

namespace kaplrec {

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Low half first, so 0x12345678 goes out as 78 56 34 12.
void Put32(std::vector<uint8_t>& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// The bytes are widened to uint32_t before shifting, which also keeps the shift by 16 in Get32
// unsigned.
uint32_t Get16(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8;
}

uint32_t Get32(const uint8_t* p) {
    return Get16(p) | Get16(p + 2) << 16;
}

constexpr uint32_t FORMAT_PCM = 1;
constexpr uint32_t FORMAT_EXTENSIBLE = 0xFFFE;

}  // namespace

std::vector<uint8_t> WavHeader(uint32_t samples) {
    std::vector<uint8_t> header;
    header.reserve(44);
    header.insert(header.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8-byte chunk head: 44 - 8 = 36 bytes of header, then the
    // samples.
    Put32(header, 36 + samples);
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(header, 16);
    Put16(header, FORMAT_PCM);
    Put16(header, 1);                  // channels
    Put32(header, AUDIO_SAMPLE_RATE);  // samples a second
    Put32(header, AUDIO_SAMPLE_RATE);  // bytes a second
    Put16(header, 1);                  // bytes a sample frame
    Put16(header, 8);                  // bits a sample
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    Put32(header, samples);
    return header;
}

WavWriter::WavWriter(OutputFile& out) : out_(out) {
    out_.write(WavHeader(0));
}

void WavWriter::write(const uint8_t* samples, size_t count) {
    out_.write(samples, count);
    samples_ += count;
}

// Belongs after the last write(): the padding byte for an odd count must follow all the samples.
// That byte is not added to samples_, so the data chunk's size stays the true sample count.
void WavWriter::finish() {
    if (samples_ % 2 != 0) out_.write("\0", 1);  // chunks have an even length
    // WavHeader adds 36 in 32 bits, so a larger count would wrap around in the size field.
    if (samples_ > 0xFFFFFFFFu - 36) throw ToolError(out_.path() + ": too long for a WAV file");
    const std::vector<uint8_t> header = WavHeader(static_cast<uint32_t>(samples_));
    // The new header has the same 44 bytes as the placeholder, so it replaces it exactly and
    // leaves the samples alone.
    out_.writeAt(0, header.data(), header.size());
}

std::vector<uint8_t> ReadWavSamples(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        throw ToolError(path + ": no such file", STATUS_UNREADABLE);
    }
    if (std::filesystem::is_directory(path, error)) {
        throw ToolError(path + ": is a directory, not a WAV file", STATUS_UNREADABLE);
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw ToolError(path + ": cannot be opened", STATUS_UNREADABLE);
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::fclose(file);

    // Throws on each call; the vector return type is there only so that callers can write "return
    // fail(...)".
    const auto fail = [&](const std::string& why) -> std::vector<uint8_t> {
        throw ToolError(path + ": " + why, STATUS_UNREADABLE);
    };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return fail("not a WAV file");
    }
    bool haveFormat = false;
    uint32_t bits = 0;
    // Each step needs a whole 8-byte chunk head. With a 16-byte format chunk at 12, its body
    // starts at 20, the next chunk at 36 and that one's body at 44.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint8_t* chunk = bytes.data() + at;
        const uint64_t size = Get32(chunk + 4);
        const size_t body = at + 8;
        const size_t available = bytes.size() - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The fields read below reach up to byte 15 of the body, so 16 bytes must be present.
            if (size < 16 || size > available) return fail("its format chunk is cut short");
            const uint8_t* f = chunk + 8;
            const uint32_t format = Get16(f);
            const uint32_t channels = Get16(f + 2);
            const uint32_t rate = Get32(f + 4);
            bits = Get16(f + 14);
            const std::string what = std::to_string(rate) + " Hz, " + std::to_string(channels) +
                                     " channel" + (channels == 1 ? "" : "s") + ", " +
                                     std::to_string(bits) + "-bit";
            const std::string wanted =
                "; recordings take 8000 Hz mono PCM of 8 or 16 bits (ffmpeg -ar 8000 -ac 1 "
                "-c:a pcm_u8 converts to it)";
            if (format != FORMAT_PCM && format != FORMAT_EXTENSIBLE) {
                return fail("its samples are not PCM (format " + std::to_string(format) + ")" +
                            wanted);
            }
            if (rate != AUDIO_SAMPLE_RATE || channels != 1 || (bits != 8 && bits != 16)) {
                return fail("its samples are " + what + wanted);
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return fail("the samples come before the format");
            // A stream written without knowing its length may say more than is there.
            const size_t length = static_cast<size_t>(size < available ? size : available);
            const uint8_t* data = bytes.data() + body;
            std::vector<uint8_t> samples;
            if (bits == 8) {
                samples.assign(data, data + length);
            } else {
                // A trailing odd byte is half a sample and is dropped.
                samples.resize(length / 2);
                for (size_t i = 0; i < samples.size(); ++i) {
                    const int value = static_cast<int16_t>(Get16(data + 2 * i));
                    // Adding half a step before the shift rounds to nearest: 200 gives 328 >> 8 =
                    // 1. The top value 32767 gives 128, one too many for 8 bits, hence the clamp
                    // to 127 below. Adding 128 then makes it unsigned, so silence (0) becomes 128
                    // and -32768 becomes 0.
                    const int rounded = (value + 128) >> 8;  // to 8 bits, nearest
                    samples[i] = static_cast<uint8_t>((rounded > 127 ? 127 : rounded) + 128);
                }
            }
            return samples;
        }
        // Chunks start at even offsets: a body of 5 bytes takes up 6, and the extra byte is not
        // part of its size.
        at = body + static_cast<size_t>(size) + (size & 1);
        if (at > bytes.size()) break;
    }
    return fail(haveFormat ? "it has no samples (no data chunk)" : "it has no format chunk");
}

}  // namespace kaplrec
