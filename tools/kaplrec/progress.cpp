/*
 * Draws the bar from a worker thread while callers merely add to an atomic counter. One mutex
 * keeps print() and the redraws from mixing on the terminal and guards the flag that ends the
 * thread. A disabled bar starts no thread.
 */
#include "tools/kaplrec/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace kaplrec {

namespace {

constexpr int BAR_WIDTH = 30;
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(200);

// Clears the bar's line without terminal control sequences, which not every
// console understands.
void ClearLine() {
    std::fprintf(stderr, "\r%79s\r", "");
}

}  // namespace

ProgressBar::ProgressBar(uint64_t totalBytes, std::string label, bool enabled)
    : total_(totalBytes), label_(std::move(label)), enabled_(enabled) {
    if (enabled_) thread_ = std::thread([this] { run(); });
}

ProgressBar::~ProgressBar() {
    if (!enabled_) return;
    {
        // Set under the mutex, so the worker cannot miss it between testing the flag and going to
        // sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
    // Cleared after the join, when no redraw can follow.
    ClearLine();
    std::fflush(stderr);
}

void ProgressBar::print(const std::string& text, std::FILE* stream) {
    std::lock_guard lock(mutex_);
    if (enabled_) ClearLine();
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
    if (enabled_) draw();
}

void ProgressBar::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        draw();
        // Waiting releases the mutex, which lets print() in between redraws; the destructor's
        // notify cuts the wait short.
        stop_.wait_for(lock, REDRAW_EVERY, [this] { return stopping_; });
    }
}

void ProgressBar::draw() {
    // Callers hold mutex_. The count is capped at the total, and a total of 0 shows as full. With
    // 50 of 200 MiB done, 7.5 cells truncate to 7 and the text says 25%.
    const uint64_t done = std::min(done_.load(std::memory_order_relaxed), total_);
    const double fraction = total_ > 0 ? static_cast<double>(done) / total_ : 1.0;
    const int filled = static_cast<int>(fraction * BAR_WIDTH);
    char bar[BAR_WIDTH + 1];
    for (int i = 0; i < BAR_WIDTH; ++i) bar[i] = i < filled ? '#' : '.';
    bar[BAR_WIDTH] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3d%%  %llu/%llu MiB", label_.c_str(), bar,
                 static_cast<int>(fraction * 100), static_cast<unsigned long long>(done >> 20),
                 static_cast<unsigned long long>(total_ >> 20));
    std::fflush(stderr);
}

}  // namespace kaplrec
