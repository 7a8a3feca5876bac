// Seeking in a large recording: the key-frame scan walks every record from the
// start to find the key frame of a target frame. Measured for a seek to the
// last frame of a 128 MiB recording (every byte read, every record stepped
// over), beside reading the same file in 1 MiB pieces without looking at it,
// and memcpy of as many bytes: the ratio to the plain read shows what the
// walk itself costs. The file is in the page cache after the first run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "format/key_frame_scan.h"
#include "format/record_reader.h"
#include "platform/posix/backends_posix.h"
#include "tools/recording_writer.h"

namespace {

constexpr uint64_t RECORDING_BYTES = 128ull << 20;
constexpr uint32_t VIDEO_PAYLOAD = 8000;  // a D1 delta frame of a quiet scene

struct Recording {
    std::string path;
    uint64_t bytes = 0;
    int32_t frames = 0;
};

const Recording& LargeRecording() {
    static const Recording recording = [] {
        Recording r;
        r.path = (std::filesystem::temp_directory_path() /
                  ("kapl-bench-" + std::to_string(::getpid()) + ".kap"))
                     .string();
        kapl::tools::RecordingWriter writer;
        if (!writer.open(r.path, {704, 576, 0, 0, 0})) std::abort();
        const std::vector<uint8_t> video(VIDEO_PAYLOAD, 0x11);
        const std::vector<uint8_t> audio(kapl::tools::AUDIO_BLOCK_BYTES, 0x80);
        while (writer.bytesWritten() < RECORDING_BYTES) {
            const uint32_t type =
                writer.videoRecords() % 25 == 0 ? kapl::tools::TYPE_KEY : kapl::tools::TYPE_DELTA;
            writer.writeRecord(type, video);
            writer.writeRecord(kapl::tools::TYPE_AUDIO, audio);
        }
        r.frames = writer.videoRecords();
        r.bytes = writer.bytesWritten();
        writer.finish();
        std::atexit([] { std::filesystem::remove(LargeRecording().path); });
        return r;
    }();
    return recording;
}

void Record(benchmark::State& state, uint64_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Keeps the speed of each run for the summary.
class SpeedReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) speeds[run.benchmark_name()] = it->second / 1e9;
        }
    }
    std::map<std::string, double> speeds;  // GB/s
};

void BM_KeyFrameScanToTheLastFrame(benchmark::State& state) {
    const Recording& recording = LargeRecording();
    kapl::platform::PosixFiles files;
    const kapl::platform::FileHandle file =
        files.open(recording.path.c_str(), kapl::platform::PathEncoding::kNarrow, nullptr);
    std::vector<uint8_t> window(kapl::READ_WINDOW_SIZE);
    kapl::KeyFrameScan scan;
    for (auto _ : state) {
        scan = kapl::ScanForKeyFrame(
            files, file, window.data(), static_cast<uint32_t>(recording.frames),
            [](const void*) { return true; }, nullptr);
        benchmark::DoNotOptimize(scan);
    }
    if (scan.number != (recording.frames - 1) / 25 * 25)
        state.SkipWithError("landed on the wrong key frame");
    files.close(file);
    Record(state, recording.bytes);
}

void BM_ReadTheSameFile(benchmark::State& state) {
    const Recording& recording = LargeRecording();
    std::vector<uint8_t> window(kapl::READ_WINDOW_SIZE);
    for (auto _ : state) {
        const int fd = ::open(recording.path.c_str(), O_RDONLY);
        while (::read(fd, window.data(), window.size()) > 0) benchmark::ClobberMemory();
        ::close(fd);
    }
    Record(state, recording.bytes);
}

void BM_MemcpyTheSameBytes(benchmark::State& state) {
    const uint64_t bytes = LargeRecording().bytes;
    std::vector<uint8_t> from(kapl::READ_WINDOW_SIZE, 1), to(kapl::READ_WINDOW_SIZE);
    for (auto _ : state) {
        for (uint64_t done = 0; done < bytes; done += from.size()) {
            std::memcpy(to.data(), from.data(), from.size());
            benchmark::ClobberMemory();
        }
    }
    Record(state, bytes);
}

BENCHMARK(BM_KeyFrameScanToTheLastFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTheSameFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyTheSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SpeedReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double find = reporter.speeds["BM_KeyFrameScanToTheLastFrame"];
    const double read = reporter.speeds["BM_ReadTheSameFile"];
    const double copy = reporter.speeds["BM_MemcpyTheSameBytes"];
    if (read > 0 && copy > 0) {
        std::printf(
            "\nkey-frame scan %.2f GB/s: %.2f of a plain read of the file (%.2f GB/s), "
            "%.2f of memcpy (%.2f GB/s)\n",
            find, find / read, read, find / copy, copy);
    }
    // The rows of the table of scripts/bench.sh, as milliseconds per pass
    // over the recording.
    const auto milliseconds = [](double gigabytesPerSecond) {
        return gigabytesPerSecond > 0 ? LargeRecording().bytes / gigabytesPerSecond / 1e6 : 0;
    };
    kapl::bench::PrintTableRow("key-frame scan to the last frame, 128 MiB", milliseconds(find),
                               "read() of the file", milliseconds(read), "ms");
    kapl::bench::PrintTableRow("key-frame scan to the last frame, 128 MiB", milliseconds(find),
                               "memcpy", milliseconds(copy), "ms");
    return 0;
}
