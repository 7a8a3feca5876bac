// A UI thread that runs work handed to it synchronously, as SendMessage, C#'s
// Control.Invoke or Delphi's Synchronize do: the sender waits until the work
// has run. For tests whose callbacks wait on such a thread while it calls the
// library.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kapl::testing {

class SyncUiThread {
  public:
    SyncUiThread() : thread_([this] { run(); }) {}
    ~SyncUiThread() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    SyncUiThread(const SyncUiThread&) = delete;
    SyncUiThread& operator=(const SyncUiThread&) = delete;

    // Runs `work` on the UI thread and returns once it has run.
    void send(std::function<void()> work) {
        std::unique_lock lock(mutex_);
        if (quit_) return;
        const uint64_t ticket = ++sent_;
        queue_.push_back(std::move(work));
        changed_.notify_all();
        changed_.wait(lock, [&] { return done_ >= ticket; });
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return quit_ || !queue_.empty(); });
            if (queue_.empty()) return;
            auto work = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            work();
            lock.lock();
            ++done_;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    uint64_t sent_ = 0, done_ = 0;
    bool quit_ = false;
    std::thread thread_;  // last: starts once the members above are made
};

}  // namespace kapl::testing
