/*
 * Spreads decoding over worker threads, one key-frame group at a time. On the walking thread,
 * record() copies payloads into a group and, at the next key frame, pushes it to a bounded queue.
 * Each worker in work() takes groups, decodes them with its own FrameDecoder and adds its counts
 * to the shared result. finish() pushes the last group, joins the workers and then reads the
 * result. The mutex guards the queue, limit, closing, result and failure while workers run;
 * filling belongs to the walking thread and needs no lock.
 */
#include "tools/kaplrec/gop_decoder.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "tools/kaplrec/frame_decoder.h"

namespace kaplrec {

namespace {

struct Group {
    struct Frame {
        FailedDecode record;  // where it is, should it fail
        size_t at = 0;        // payload offset in bytes
    };
    std::vector<Frame> frames;
    // Payloads lie end to end here. Frames keep offsets into it because pointers would go stale
    // when the vector grows.
    std::vector<uint8_t> bytes;
};

}  // namespace

struct GroupDecoder::Impl {
    const RecordingFile& file;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<Group>> queue;
    // This bounds the memory held by waiting groups: 4 threads allow 8 before push() makes the
    // walk wait.
    size_t limit;  // groups waiting at most
    bool closing = false;
    GroupDecodeResult result;
    std::exception_ptr failure;
    std::vector<std::thread> threads;
    std::unique_ptr<Group> filling;

    Impl(const RecordingFile& f, unsigned count) : file(f), limit(2 * size_t{count}) {
        for (unsigned i = 0; i < count; ++i) threads.emplace_back([this] { work(); });
    }

    void push(std::unique_ptr<Group> group) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return queue.size() < limit; });
        queue.push_back(std::move(group));
        changed.notify_all();
    }

    void work() {
        try {
            // The decoder is built inside the try, so a refused picture size reaches finish() as
            // an exception instead of ending the program.
            FrameDecoder decoder(file.path(), file.header());
            for (;;) {
                std::unique_ptr<Group> group;
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return !queue.empty() || closing; });
                    // Closing alone does not stop a worker; groups still queued are decoded first.
                    if (queue.empty()) return;
                    group = std::move(queue.front());
                    queue.pop_front();
                    // Workers and push() wait on the same condition, so waking a single waiter
                    // could pick the wrong kind.
                    changed.notify_all();
                }
                GroupDecodeResult mine;
                bool keyDecoded = true;
                for (size_t i = 0; i < group->frames.size(); ++i) {
                    const Group::Frame& frame = group->frames[i];
                    if (decoder.decode(frame.record.type, group->bytes.data() + frame.at,
                                       frame.record.length)) {
                        ++mine.decodedFrames;
                    } else {
                        mine.failures.push_back(frame.record);
                        if (i == 0) keyDecoded = false;
                    }
                }
                // A failed key frame with nothing after it spoils no other frame, so it counts as
                // a plain failure.
                mine.needsOrder = !keyDecoded && group->frames.size() > 1;
                std::lock_guard lock(mutex);
                result.decodedFrames += mine.decodedFrames;
                result.failures.insert(result.failures.end(), mine.failures.begin(),
                                       mine.failures.end());
                result.needsOrder = result.needsOrder || mine.needsOrder;
            }
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!failure) failure = std::current_exception();
            // Nobody else may be left to empty the queue.
            queue.clear();
            // With the limit lifted, push() cannot block for good once workers have stopped.
            limit = SIZE_MAX;
            changed.notify_all();
        }
    }

    void close() {
        {
            std::lock_guard lock(mutex);
            closing = true;
            changed.notify_all();
        }
        for (std::thread& thread : threads) {
            // Both finish() and the destructor come here; threads already joined are passed over.
            if (thread.joinable()) thread.join();
        }
    }
};

GroupDecoder::GroupDecoder(const RecordingFile& file, unsigned threads)
    : impl_(new Impl(file, threads < 1 ? 1 : threads)) {}

GroupDecoder::~GroupDecoder() {
    impl_->close();
    delete impl_;
}

void GroupDecoder::record(const WalkRecord& record) {
    if (record.skipped || !record.isVideo()) return;
    // A key frame closes the group before it. The move leaves filling null, so the next line
    // starts a new group.
    if (record.isKey() && impl_->filling) impl_->push(std::move(impl_->filling));
    if (!impl_->filling) impl_->filling = std::make_unique<Group>();
    Group& group = *impl_->filling;
    Group::Frame& frame = group.frames.emplace_back();
    frame.record = {record.offset, record.number, record.type, record.length};
    frame.at = group.bytes.size();
    // The payload is copied because a worker decodes it later, after this call has returned.
    group.bytes.insert(group.bytes.end(), record.payload, record.payload + record.length);
}

GroupDecodeResult GroupDecoder::finish() {
    if (impl_->filling) impl_->push(std::move(impl_->filling));
    impl_->close();
    // A worker's exception takes the place of the incomplete counts. The result is moved out
    // below, so finish() is meant for one call.
    if (impl_->failure) std::rethrow_exception(impl_->failure);
    GroupDecodeResult result = std::move(impl_->result);
    // Groups finish in no fixed order, so the failures are put back into file order here.
    std::sort(result.failures.begin(), result.failures.end(),
              [](const FailedDecode& a, const FailedDecode& b) { return a.offset < b.offset; });
    return result;
}

}  // namespace kaplrec
