// The library on its own POSIX backends for fuzzing, with two changes: a
// display device that keeps surfaces in memory, so that pictures are drawn
// and blitted as on Windows, and a fault guard that only runs its body, so
// that a fault is reported as the crash it is instead of being survived.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kapl::fuzz {

// Starts the library once per process on those services.
void StartLibrary();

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

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace kapl::fuzz
