// The library on its own POSIX backends for fuzzing, with two changes: the
// memory display (platform/null), so that pictures are drawn and blitted as
// on Windows, and a fault guard that only runs its body, so
// that a fault is reported as the crash it is instead of being survived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kapl::fuzz {

// Starts the library once per process on those services.
void StartLibrary();

// A picture size from the input: widths up to 1920 (the recorders' largest)
// and heights up to 1088, most of them small to keep each run quick.
struct PictureSize {
    int width;
    int height;
};

// Snapshot buffers of exactly the size told with each request, kept until
// the end of the run: mostly the size KAPL_GetBitmapSize reports when the
// request is made, sometimes less. A picture written beyond its buffer is
// reported by the address sanitizer.
class SnapshotBuffers {
  public:
    // `shortBy`: bytes fewer than the picture needs (0: just enough).
    void request(int player, uint32_t shortBy = 0);

  private:
    std::vector<std::unique_ptr<uint8_t[]>> buffers_;
};

// Reads little pieces of the fuzzer's input, then zeros once it is used up.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t word() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(byte()) << (8 * i);
        return value;
    }
    // Up to `limit` bytes, as many as are left.
    const uint8_t* take(size_t limit, size_t* taken) {
        *taken = limit < size_ - pos_ ? limit : size_ - pos_;
        const uint8_t* start = data_ + pos_;
        pos_ += *taken;
        return start;
    }
    bool empty() const { return pos_ >= size_; }
    PictureSize pictureSize() {
        const uint8_t shape = byte();
        const uint32_t side = word();
        // Most runs are small and quick; one in four is wide (up to 1920),
        // one in sixteen tall (up to 1088) as well.
        const int width = 1 + static_cast<int>((shape & 0x03) == 0 ? side % 1920 : side % 64);
        const int height =
            1 + static_cast<int>((shape & 0xF0) == 0xF0 ? (side >> 16) % 1088 : (shape >> 2) % 24);
        return {width, height};
    }
    // A picture size as a damaged header may give it: each side any 16-bit
    // value, 0 too.
    PictureSize headerSize() {
        const uint32_t sides = word();
        return {static_cast<int>(sides & 0xFFFF), static_cast<int>(sides >> 16)};
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace kapl::fuzz
