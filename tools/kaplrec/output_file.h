// Writing an output file so that it is never left half-written: the bytes go
// to a temporary file beside it, which is renamed to the output's name only
// when everything has been written. An existing output is replaced only when
// the user asked for it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace kaplrec {

class OutputFile {
  public:
    // Refuses (ToolError) a directory, an existing file unless `force`, and
    // each path in `inputs` (an output never replaces an input). Creates
    // the temporary file.
    OutputFile(const std::string& path, bool force, std::span<const std::string> inputs = {});
    // Removes the temporary file unless commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return path_; }
    // Appends bytes; throws ToolError when the file cannot take them.
    void write(const void* bytes, size_t count);
    void write(std::span<const uint8_t> bytes) { write(bytes.data(), bytes.size()); }
    // Overwrites bytes already written (a header patched at the end).
    void writeAt(uint64_t offset, const void* bytes, size_t count);
    uint64_t written() const { return written_; }
    // The temporary file, for a writer of its own (an encoder) to fill while
    // nothing is written through this object; commit() renames it.
    const std::string& temporaryPath() const { return temporary_; }

    // Closes the temporary file and gives it the output's name.
    void commit();

  private:
    [[noreturn]] void fail(const std::string& what);

    std::string path_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
    uint64_t written_ = 0;
    bool committed_ = false;
};

// Throws ToolError when `path` may not be written (see OutputFile), before
// any work is done.
void CheckOutputPath(const std::string& path, bool force, std::span<const std::string> inputs = {});

}  // namespace kaplrec
