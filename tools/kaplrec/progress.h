// A progress bar on standard error while files are worked through, redrawn a
// few times a second from a thread of its own; nothing at all when standard
// error is not a terminal.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace kaplrec {

class ProgressBar {
  public:
    // `totalBytes`: what done() will reach; `label` goes before the bar.
    ProgressBar(uint64_t totalBytes, std::string label, bool enabled);
    // Clears the bar.
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Adds bytes done; any thread.
    void advance(uint64_t bytes) { done_.fetch_add(bytes, std::memory_order_relaxed); }
    // Prints text above the bar (results as they come), to `stream`.
    void print(const std::string& text, std::FILE* stream = stdout);

  private:
    void run();
    void draw();

    const uint64_t total_;
    const std::string label_;
    const bool enabled_;
    std::atomic<uint64_t> done_{0};
    std::mutex mutex_;  // the terminal, and the end of the thread
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kaplrec
