/*
 * Builds recordings in memory and writes them to a file through one buffered stream. The Encode
 * functions lay out bytes without touching the file, and the writer passes their results through
 * writeBytes, which keeps the byte count. The video total is known only at the end, so finish()
 * goes back and overwrites that word in the header.
 */
#include "tools/recording_writer.h"

#include <cstring>

namespace kapl::tools {

namespace {

// Low byte first, whatever the byte order of the machine.
void PutWord(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace

std::vector<uint8_t> EncodeFileHeader(const RecordingHeader& header) {
    std::vector<uint8_t> bytes(FILE_HEADER_BYTES, 0);
    PutWord(&bytes[0], MAGIC);
    PutWord(&bytes[4], static_cast<uint32_t>(header.width));
    PutWord(&bytes[8], static_cast<uint32_t>(header.height));
    PutWord(&bytes[16], static_cast<uint32_t>(header.frameRateFlag));
    PutWord(&bytes[20], static_cast<uint32_t>(header.headerExtra));
    PutWord(&bytes[44], static_cast<uint32_t>(header.totalFrames));
    return bytes;
}

// Type 0 with length 320 (0x140) and high 0 gives 0x1400.
uint32_t MakeFrameWord(uint32_t type, uint32_t length, uint32_t high) {
    return (type & 0xFu) | ((length & 0xFFFFFu) << 4) | (high << 24);
}

std::vector<uint8_t> EncodeRecord(uint32_t type, std::span<const uint8_t> payload, uint32_t high) {
    std::vector<uint8_t> bytes(8 + payload.size());
    PutWord(&bytes[0], MAGIC);
    PutWord(&bytes[4], MakeFrameWord(type, static_cast<uint32_t>(payload.size()), high));
    if (!payload.empty()) std::memcpy(&bytes[8], payload.data(), payload.size());
    return bytes;
}

// Closes a file left open by an early return; a failure here goes unreported, so call finish() to
// learn of it.
RecordingWriter::~RecordingWriter() {
    if (file_ != nullptr) finish();
}

bool RecordingWriter::open(const std::string& path, const RecordingHeader& header) {
    if (file_ != nullptr) finish();
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return false;
    // Records come a few bytes at a time (magic and frame word, then the
    // payload): one system call per 64 KiB rather than per 4 KiB.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
    header_ = header;
    // Reset on each open, so keepTotalFrames() takes effect only when called after open().
    patchTotal_ = true;
    videoRecords_ = 0;
    bytesWritten_ = 0;
    return writeBytes(EncodeFileHeader(header));
}

bool RecordingWriter::writeRecord(uint32_t type, std::span<const uint8_t> payload) {
    // Whatever is not audio counts as video, key frames and the other types alike.
    if (type != TYPE_AUDIO) ++videoRecords_;
    return writeBytes(EncodeRecord(type, payload));
}

bool RecordingWriter::writeBytes(std::span<const uint8_t> bytes) {
    if (file_ == nullptr) return false;
    if (bytes.empty()) return true;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return false;
    bytesWritten_ += bytes.size();
    return true;
}

bool RecordingWriter::finish() {
    if (file_ == nullptr) return false;
    bool ok = true;
    if (patchTotal_) {
        uint8_t word[4];
        PutWord(word, static_cast<uint32_t>(videoRecords_));
        // Offset 44 must match the place of totalFrames in EncodeFileHeader. The word is
        // overwritten, so bytesWritten_ does not grow.
        ok = std::fseek(file_, 44, SEEK_SET) == 0 && std::fwrite(word, 1, 4, file_) == 4;
    }
    // fclose stands first so that it runs even when the patch failed; buffered bytes may reach the
    // disk only here, so its result counts too.
    ok = (std::fclose(file_) == 0) && ok;
    file_ = nullptr;
    return ok;
}

}  // namespace kapl::tools
