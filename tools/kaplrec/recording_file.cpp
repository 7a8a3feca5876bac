/*
 * Opens a recording and validates its header entirely in the constructor, so an object that exists
 * has an open handle and a header with the right magic. Path and size are examined through
 * std::filesystem, while the contents are read through the platform file service that handle()
 * belongs to.
 */
#include "tools/kaplrec/recording_file.h"

#include <filesystem>
#include <system_error>

#include "format/records.h"
#include "tools/kaplrec/tool_error.h"

namespace kaplrec {

namespace fs = std::filesystem;

RecordingFile::RecordingFile(const std::string& path) : path_(path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status)) throw ToolError(path + ": no such file", STATUS_UNREADABLE);
    if (fs::is_directory(status)) {
        throw ToolError(path + ": is a directory, not a recording", STATUS_UNREADABLE);
    }
    size_ = fs::file_size(path, error);
    // The error_code form does not throw by itself, so the failure can be reported as a ToolError
    // that names the path.
    if (error) throw ToolError(path + ": cannot read its size", STATUS_UNREADABLE);

    handle_ = files().open(path.c_str(), kapl::platform::PathEncoding::kUtf8, nullptr);
    if (handle_ == kapl::platform::NO_FILE) {
        throw ToolError(path + ": cannot be opened for reading", STATUS_UNREADABLE);
    }
    // The constructor does not finish when it throws: the handle is closed here.
    const auto fail = [this](const std::string& message) {
        files().close(handle_);
        handle_ = kapl::platform::NO_FILE;
        throw ToolError(message, STATUS_UNREADABLE);
    };
    const uint32_t got = files().read(handle_, headerBytes_, kapl::FILE_HEADER_BYTES);
    // A short read means the file ends inside the header; a 10-byte file is reported with "10
    // bytes". The word loads below rely on all 64 bytes being there.
    if (got < kapl::FILE_HEADER_BYTES) {
        fail(path + ": not a recording (" + std::to_string(got) +
             " bytes; a recording starts with a 64-byte header)");
    }
    // The header opens with the same magic word as a record, which is why a walk begins at offset
    // 64, past it.
    if (kapl::LoadWord(headerBytes_ + kapl::FileHeader::MAGIC_AT) != kapl::RECORD_MAGIC) {
        fail(path + ": not a recording (it does not start with \"KAP\\x04\")");
    }
    header_.width = kapl::LoadSignedWord(headerBytes_ + kapl::FileHeader::WIDTH_AT);
    header_.height = kapl::LoadSignedWord(headerBytes_ + kapl::FileHeader::HEIGHT_AT);
    header_.frameRateFlag =
        kapl::LoadSignedWord(headerBytes_ + kapl::FileHeader::FRAME_RATE_FLAG_AT);
    header_.headerExtra = kapl::LoadSignedWord(headerBytes_ + kapl::FileHeader::HEADER_EXTRA_AT);
    // Kept as the file states it; repair compares it with the number of frames it kept and writes
    // its own count.
    header_.totalFrames = kapl::LoadSignedWord(headerBytes_ + kapl::FileHeader::TOTAL_FRAMES_AT);
}

RecordingFile::~RecordingFile() {
    if (handle_ != kapl::platform::NO_FILE) files().close(handle_);
}

}  // namespace kaplrec
