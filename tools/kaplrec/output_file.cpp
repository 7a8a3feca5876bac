/*
 * Collects output in a temporary file and swaps it in for the target at the end. The constructor
 * vets the path and opens the temporary, write() and writeAt() fill it, and commit() must come
 * last because it closes the stream the others use. errno is zeroed before the stream calls, so
 * Reason() adds no stale cause to a message.
 */
#include "tools/kaplrec/output_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/kaplrec/tool_error.h"

namespace kaplrec {

namespace fs = std::filesystem;

namespace {

std::string Reason() {
    return errno != 0 ? std::string(": ") + std::strerror(errno) : std::string();
}

// A name beside `path` that no other run picks at the same time.
std::string TemporaryName(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The name extends the full target path, so both files share a directory and the final rename
    // stays within one file system.
    return path + ".kaplrec-" +
           std::to_string(static_cast<unsigned long long>(stamp) % 1000000007u) + "-" +
           std::to_string(++counter) + ".tmp";
}

}  // namespace

void CheckOutputPath(const std::string& path, bool force, std::span<const std::string> inputs) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (fs::is_directory(status)) throw ToolError(path + ": is a directory");
    // A status that could not be determined also counts as absent here; opening the temporary then
    // reports the trouble.
    if (!fs::exists(status)) return;
    // Tested ahead of `force`, which therefore cannot override it. The comparison is by file
    // identity, so "a.kap" and "./a.kap" match.
    for (const std::string& input : inputs) {
        if (fs::equivalent(path, input, error)) {
            throw ToolError(path + ": is the input " + input + "; choose another output");
        }
    }
    if (!force) throw ToolError(path + ": exists (--force replaces it)");
}

OutputFile::OutputFile(const std::string& path, bool force, std::span<const std::string> inputs)
    : path_(path) {
    CheckOutputPath(path, force, inputs);
    for (int attempt = 0; attempt < 10 && file_ == nullptr; ++attempt) {
        temporary_ = TemporaryName(path);
        std::error_code error;
        // Only a name already taken leads to another attempt; a failed open throws at once.
        if (fs::exists(temporary_, error)) continue;
        errno = 0;
        file_ = std::fopen(temporary_.c_str(), "wb");
        if (file_ == nullptr) throw ToolError(path + ": cannot be written" + Reason());
        std::setvbuf(file_, nullptr, _IOFBF, size_t{1} << 20);
    }
    if (file_ == nullptr) throw ToolError(path + ": cannot be written (no free temporary name)");
}

OutputFile::~OutputFile() {
    if (committed_) return;
    if (file_ != nullptr) std::fclose(file_);
    std::error_code ignored;
    fs::remove(temporary_, ignored);
}

void OutputFile::fail(const std::string& what) {
    throw ToolError(path_ + ": " + what + Reason());
}

// written_ grows by appended bytes only; writeAt() leaves it alone.
void OutputFile::write(const void* bytes, size_t count) {
    if (count == 0) return;
    errno = 0;
    if (std::fwrite(bytes, 1, count, file_) != count) fail("cannot be written");
    written_ += count;
}

void OutputFile::writeAt(uint64_t offset, const void* bytes, size_t count) {
    errno = 0;
    if (std::fflush(file_) != 0) fail("cannot be written");
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) fail("cannot be written");
    if (std::fwrite(bytes, 1, count, file_) != count) fail("cannot be written");
    // Back to the end, so that the next write() appends again.
    if (std::fseek(file_, 0, SEEK_END) != 0) fail("cannot be written");
}

void OutputFile::commit() {
    errno = 0;
    std::FILE* file = file_;
    // Cleared before closing because the stream is gone even if fclose fails; the destructor would
    // otherwise close it twice.
    file_ = nullptr;
    // Closing flushes the buffer, so a full disk may show up only here.
    if (std::fclose(file) != 0) fail("cannot be written");
    std::error_code error;
    fs::rename(temporary_, path_, error);
    if (error) throw ToolError(path_ + ": cannot be written (" + error.message() + ")");
    committed_ = true;
}

}  // namespace kaplrec
