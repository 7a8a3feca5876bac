/*
 * Reads a recording on a thread of its own while the caller's thread handles what was read. On the
 * reading thread, Packer copies records and gaps into batches; Pipe carries them across in order
 * and brings emptied ones back for reuse. WalkRecordsAhead unpacks them and calls the visitor on
 * the calling thread. The queue is bounded, so a slow visitor holds the reader back. A batch
 * marked last ends the exchange, also after a stop or an exception, and must be taken before the
 * reader is joined.
 */
#include "tools/kaplrec/walk_ahead.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kaplrec {

namespace {

// Records and gaps in file order, with the payloads of the played records.
struct Batch {
    struct Item {
        bool isGap = false;
        WalkRecord record;
        // An offset, not a pointer, because bytes may move as it grows.
        size_t payloadAt = 0;  // into bytes
        WalkGap gap;
    };
    std::vector<Item> items;
    std::vector<uint8_t> bytes;
    uint64_t progress = 0;
    bool last = false;       // nothing follows
    bool completed = false;  // with `last`: the walk came to the end of the file
    std::exception_ptr failure;
};

// Checked after a record is added, so a batch can exceed this by part of one record; new batches
// reserve 5 MiB to leave room for that.
constexpr size_t BATCH_BYTES = size_t{4} << 20;
constexpr size_t BATCH_ITEMS = 8192;
constexpr size_t BATCHES_AHEAD = 4;

class Pipe {
  public:
    std::unique_ptr<Batch> takeEmpty() {
        std::unique_lock lock(mutex_);
        // Blocks the reader while four batches are waiting. A stop also lets it through, or it
        // could wait for a consumer that no longer wants data.
        changed_.wait(lock, [&] { return full_.size() < BATCHES_AHEAD || stop_; });
        if (!spare_.empty()) {
            auto batch = std::move(spare_.back());
            spare_.pop_back();
            return batch;
        }
        auto batch = std::make_unique<Batch>();
        batch->bytes.reserve(BATCH_BYTES + (size_t{1} << 20));
        return batch;
    }
    void putFull(std::unique_ptr<Batch> batch) {
        std::lock_guard lock(mutex_);
        full_.push_back(std::move(batch));
        changed_.notify_all();
    }
    std::unique_ptr<Batch> takeFull() {
        std::unique_lock lock(mutex_);
        // Needs no test for a stop: the reader ends with a last batch in any case, and the
        // consumer waits for that one.
        changed_.wait(lock, [&] { return !full_.empty(); });
        auto batch = std::move(full_.front());
        full_.pop_front();
        // Both sides wait on the same condition variable; this wakes a reader held back by a full
        // queue.
        changed_.notify_all();
        return batch;
    }
    void giveBack(std::unique_ptr<Batch> batch) {
        // Clearing keeps the allocated memory for reuse, and needs no lock as the batch belongs to
        // the caller alone.
        batch->items.clear();
        batch->bytes.clear();
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(batch));
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stop_ = true;
        stopFlag_.store(true);
        changed_.notify_all();
    }
    // Read without the mutex while walking. Relaxed order is enough, since the flag only asks the
    // reader to end and the batches themselves pass under the mutex.
    bool stopped() const { return stopFlag_.load(std::memory_order_relaxed); }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Batch>> full_;
    std::vector<std::unique_ptr<Batch>> spare_;
    bool stop_ = false;
    std::atomic<bool> stopFlag_{false};
};

// Runs on the reading thread: packs what the walk finds into batches.
class Packer final : public WalkVisitor {
  public:
    explicit Packer(Pipe& pipe) : pipe_(pipe), batch_(pipe.takeEmpty()) {}

    void record(const WalkRecord& record) override {
        Batch::Item& item = batch_->items.emplace_back();
        item.record = record;
        // The copied record must not keep the walk's pointer. A played record gets a new one into
        // the batch on the other side; a skipped one stays null.
        item.record.payload = nullptr;
        if (!record.skipped) {
            item.payloadAt = batch_->bytes.size();
            batch_->bytes.insert(batch_->bytes.end(), record.payload,
                                 record.payload + record.length);
        }
        if (batch_->bytes.size() >= BATCH_BYTES || batch_->items.size() >= BATCH_ITEMS) flush();
    }
    void gap(const WalkGap& gap) override {
        Batch::Item& item = batch_->items.emplace_back();
        item.isGap = true;
        item.gap = gap;
    }
    bool keepGoing() override { return !pipe_.stopped(); }
    void progress(uint64_t offset) override { batch_->progress = offset; }

    void finish(bool completed, std::exception_ptr failure) {
        batch_->last = true;
        batch_->completed = completed;
        batch_->failure = failure;
        pipe_.putFull(std::move(batch_));
    }

  private:
    void flush() {
        // Carried over to the next batch, which may be reused with an old value and may be handed
        // on before progress() is called again.
        const uint64_t progress = batch_->progress;
        pipe_.putFull(std::move(batch_));
        batch_ = pipe_.takeEmpty();
        batch_->progress = progress;
    }

    Pipe& pipe_;
    std::unique_ptr<Batch> batch_;
};

}  // namespace

bool WalkRecordsAhead(const RecordingFile& file, uint32_t inputCapacity, WalkVisitor& visitor,
                      const WalkStart& start) {
    Pipe pipe;
    std::thread reader([&] {
        Packer packer(pipe);
        bool completed = false;
        std::exception_ptr failure;
        try {
            completed = WalkRecords(file, inputCapacity, packer, start);
        } catch (...) {
            failure = std::current_exception();
        }
        // Runs after a failure too: without the last batch the consumer would wait forever.
        packer.finish(completed, failure);
    });

    bool completed = false;
    std::exception_ptr failure;
    bool stopped = false;
    for (;;) {
        std::unique_ptr<Batch> batch = pipe.takeFull();
        // After a stop, batches are still taken but not looked at, until the last one shows that
        // the reader is done.
        if (!stopped) {
            try {
                for (const Batch::Item& item : batch->items) {
                    if (!visitor.keepGoing()) {
                        stopped = true;
                        pipe.stop();
                        break;
                    }
                    if (item.isGap) {
                        visitor.gap(item.gap);
                    } else {
                        WalkRecord record = item.record;
                        // Points into the batch, so the payload is valid only until the batch is
                        // given back; a visitor that needs it longer has to copy it.
                        if (!record.skipped) record.payload = batch->bytes.data() + item.payloadAt;
                        visitor.record(record);
                    }
                }
                // Reported once per batch, after its items, so progress tells what was handled and
                // not what was read ahead.
                if (!stopped) visitor.progress(batch->progress);
            } catch (...) {
                failure = std::current_exception();
                stopped = true;
                pipe.stop();
            }
        }
        const bool last = batch->last;
        if (last) {
            completed = batch->completed && !stopped;
            // An exception from the visitor comes first. One from the reader arrives with the last
            // batch, so the visitor has already seen the records before it.
            if (!failure) failure = batch->failure;
        }
        pipe.giveBack(std::move(batch));
        if (last) break;
    }
    reader.join();
    // Thrown only after the join, because destroying a thread that is still joinable ends the
    // program.
    if (failure) std::rethrow_exception(failure);
    return completed;
}

}  // namespace kaplrec
