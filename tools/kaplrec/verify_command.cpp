// verify: every record read and every video frame decoded as playback does,
// several files at once.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "tools/kaplrec/commands.h"
#include "tools/kaplrec/progress.h"
#include "tools/kaplrec/terminal.h"
#include "tools/kaplrec/tool_error.h"

namespace kaplrec {

namespace {

// Moves the progress bar as a walk comes through its file.
class ProgressObserver final : public WalkVisitor {
  public:
    explicit ProgressObserver(ProgressBar& bar) : bar_(bar) {}
    void record(const WalkRecord&) override {}
    void gap(const WalkGap&) override {}
    // Passes on only the increase, so an offset that repeats or goes back adds nothing: 100, 100,
    // 250 advances the bar by 100, then 150.
    void progress(uint64_t offset) override {
        if (offset > reached_) {
            bar_.advance(offset - reached_);
            reached_ = offset;
        }
    }
    uint64_t reached() const { return reached_; }

  private:
    ProgressBar& bar_;
    uint64_t reached_ = 0;
};

// What a worker hands to the printing loop: the report is complete text, so a file's lines are
// printed in one piece.
struct Outcome {
    int status = STATUS_OK;
    std::string report;
};

// Runs on a worker thread, where an escaping exception would end the program, so both kinds caught
// here become an outcome with a report.
Outcome VerifyOne(const std::string& path, ProgressBar& bar, uint64_t size,
                  unsigned decodeThreads) {
    Outcome outcome;
    // Declared outside the try block because the last step still asks how far the walk came after
    // an exception.
    ProgressObserver observer(bar);
    try {
        RecordingFile file(path);
        const Survey s = SurveyRecording(file, true, &observer, decodeThreads);
        if (s.clean()) {
            outcome.report = path + ": clean, " + std::to_string(s.decodedFrames) +
                             " frames decoded, " + std::to_string(s.playedAudioBlocks) +
                             " audio blocks, " + FormatDuration(s.durationMs()) + "\n";
        } else {
            // A header count that disagrees is enough to land here, even with no problems listed.
            outcome.status = STATUS_FAILED;
            const uint64_t wrong = FramesOnWrongPicture(s);
            // Frames drawn on a wrong picture are among the decoded ones, so they are taken off:
            // with 100 frames, 90 decoded and 4 of those wrong, 86 of 100 are right.
            outcome.report = path + ": damaged; a player shows " +
                             std::to_string(s.decodedFrames - wrong) + " of its " +
                             std::to_string(s.videoFrames) + " frames right";
            if (wrong > 0) {
                outcome.report += " (" + std::to_string(wrong) +
                                  " more decode, but are drawn after a frame that does not, on a "
                                  "picture that is not theirs)";
            }
            outcome.report += "\n";
            for (const Problem& p : s.problems) {
                outcome.report += "  " + std::string(p.kindName()) + " " + p.describe() + "\n";
            }
            if (!s.headerCountAgrees()) {
                outcome.report += "  header-count the header claims " +
                                  std::to_string(s.header.totalFrames) + " frames, " +
                                  std::to_string(s.videoFrames) + " are there\n";
            }
        }
    } catch (const ToolError& error) {
        outcome.status = error.status();
        outcome.report = std::string("kaplrec: ") + error.what() + "\n";
    } catch (const std::bad_alloc&) {
        outcome.status = STATUS_FAILED;
        outcome.report = "kaplrec: " + path + ": out of memory\n";
    }
    // Credits the part the walk never reached, so a file that fails early still fills its share of
    // the total: size 1000, reached 400, adds 600. The comparison keeps the unsigned subtraction
    // from wrapping when the size is 0 because its lookup failed.
    if (size > observer.reached()) bar.advance(size - observer.reached());
    return outcome;
}

}  // namespace

// Needs at least one file, since the thread split divides by the number of files taken at once.
int RunVerify(const std::vector<std::string>& files, unsigned jobs) {
    if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
    // Threads go to files first; what is left over decodes the key-frame
    // groups of each file side by side.
    const unsigned filesAtOnce = std::min<unsigned>(jobs, static_cast<unsigned>(files.size()));
    // 8 jobs and 3 files give 3 workers with 2 decoding threads each; 2 jobs and 5 files give 2
    // workers with 1 each.
    const unsigned decodeThreads = std::max(1u, jobs / filesAtOnce);

    std::vector<uint64_t> sizes(files.size(), 0);
    uint64_t total = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        std::error_code error;
        const auto size = std::filesystem::file_size(files[i], error);
        // An unknown size counts as 0 to keep the total usable; the error itself is left for the
        // worker that opens the file.
        sizes[i] = error ? 0 : size;
        total += sizes[i];
    }
    ProgressBar bar(
        total, files.size() == 1 ? "verify" : "verify " + std::to_string(files.size()) + " files",
        StandardErrorIsTerminal());

    // Files are taken in order by the workers; reports come out in order.
    std::vector<std::optional<Outcome>> outcomes(files.size());
    // Guards the outcomes only; verifying runs outside it, so workers hold each other up just for
    // the handover.
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<size_t> nextFile{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < filesAtOnce; ++w) {
        workers.emplace_back([&] {
            // The atomic increment gives each index to one worker; an index past the end stops the
            // worker that drew it.
            for (size_t i; (i = nextFile.fetch_add(1)) < files.size();) {
                Outcome outcome = VerifyOne(files[i], bar, sizes[i], decodeThreads);
                std::lock_guard lock(mutex);
                outcomes[i] = std::move(outcome);
                finished.notify_all();
            }
        });
    }
    int status = STATUS_OK;
    size_t clean = 0, damaged = 0, unreadable = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        Outcome outcome;
        {
            std::unique_lock lock(mutex);
            // The predicate covers an outcome stored before the wait began, and wake-ups meant for
            // other files.
            finished.wait(lock, [&] { return outcomes[i].has_value(); });
            outcome = std::move(*outcomes[i]);
        }
        // Every other failure, running out of memory included, counts as damaged.
        if (outcome.status == STATUS_UNREADABLE) {
            ++unreadable;
            bar.print(outcome.report, stderr);
        } else {
            (outcome.status == STATUS_OK ? clean : damaged)++;
            bar.print(outcome.report);
        }
        // The statuses rise with severity, so one unreadable file (2) outweighs any number of
        // damaged ones (1).
        status = std::max(status, outcome.status);
    }
    // The workers use this function's locals by reference, so they must end before it returns.
    for (std::thread& worker : workers) worker.join();
    if (files.size() > 1) {
        bar.print(std::to_string(files.size()) + " files: " + std::to_string(clean) + " clean, " +
                  std::to_string(damaged) + " damaged, " + std::to_string(unreadable) +
                  " unreadable\n");
    }
    return status;
}

}  // namespace kaplrec
