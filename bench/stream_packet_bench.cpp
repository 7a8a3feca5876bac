// A live-stream packet through the library (KAPL_WriteToStreamOneFrame:
// the slot's lock, the fault guard, the decode, the frame callback) beside
// the decoder library decoding the same payload alone. The difference is
// what the library adds to each packet; it makes no system call of its own
// there.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_summary.h"
#include "kadclib.h"
#include "kadclib/encoder.h"
#include "kaplsdk.h"
#include "tools/recording_writer.h"
#include "tools/test_pattern.h"

namespace {

// Small pictures, so that the decode does not hide the library's own cost.
constexpr int WIDTH = 64;
constexpr int HEIGHT = 48;

// A delta frame of the test pattern after its key frame, as payloads.
struct Payloads {
    // Bare encoder output without a record around it: the decoder library takes it as it is, while
    // Packet wraps it for the stream call.
    std::vector<uint8_t> key;
    std::vector<uint8_t> delta;
};

// Encoded once, on the first call, then shared, so both benchmarks decode the same bytes.
const Payloads& Frames() {
    static const Payloads payloads = [] {
        // One encoder makes both frames in this order, since the delta describes pattern 1
        // relative to the key frame of pattern 0.
        kadc::Encoder encoder(WIDTH, HEIGHT);
        kadc::Picture picture(WIDTH, HEIGHT);
        Payloads p;
        kapl::tools::DrawTestPattern(0, picture);
        p.key = *encoder.encode(picture.view(), true);
        kapl::tools::DrawTestPattern(1, picture);
        p.delta = *encoder.encode(picture.view(), false);
        return p;
    }();
    return payloads;
}

std::vector<uint8_t> Packet(uint32_t type, const std::vector<uint8_t>& payload) {
    return kapl::tools::EncodeRecord(type, payload);
}

// Volatile forces a real read and write in each callback, so the compiler cannot drop its body.
volatile int g_frames = 0;

void KAPL_CALLBACK OnFrame(int, unsigned char*, unsigned char*, unsigned char*, int, int) {
    g_frames = g_frames + 1;
}

// The benchmark library may call this several times with different iteration counts, so each call
// sets up and tears down the SDK itself. Only the loop over state is timed.
void BM_StreamPacketThroughTheLibrary(benchmark::State& state) {
    KAPL_InitSDK();
    KAPL_SetCallBack(&OnFrame);
    const int player = KAPL_CreatePlayer();
    KAPL_HeaderData header{};
    header.magic = KAPL_MAGIC;
    header.width = WIDTH;
    header.height = HEIGHT;
    // A negative player short-circuits the test, so KAPL_OpenStream is not called with it.
    if (player < 0 || !KAPL_OpenStream(player, &header, 0)) {
        state.SkipWithError("the stream cannot be opened");
        KAPL_ReleaseSDK();
        return;
    }
    // The records are built ahead of the loop to keep that work out of the timing.
    const std::vector<uint8_t> key = Packet(kapl::tools::TYPE_KEY, Frames().key);
    const std::vector<uint8_t> delta = Packet(kapl::tools::TYPE_DELTA, Frames().delta);
    // A delta needs a decoded key frame to build on, so the key goes in first, untimed.
    KAPL_WriteToStreamOneFrame(player, reinterpret_cast<const KAPL_StreamPacket*>(key.data()), 0);
    // The same delta is sent each time. The picture may drift from the test pattern, but only the
    // time matters here.
    for (auto _ : state) {
        KAPL_WriteToStreamOneFrame(player, reinterpret_cast<const KAPL_StreamPacket*>(delta.data()),
                                   0);
    }
    KAPL_CloseStream(player);
    KAPL_ReleaseSDK();
}

void BM_DecoderLibraryAlone(benchmark::State& state) {
    KADC_InitSDK();
    DecoderOpenParams params{};
    params.width = WIDTH;
    params.height = HEIGHT;
    DecoderContext* context = KADC_DecodeOpen(&params);
    if (context == nullptr) {
        state.SkipWithError("the decoder cannot be opened");
        KADC_ReleaseSDK();
        return;
    }
    // Type and length must be set and the payload copied before the decode call, and the payload
    // must fit in inputBuffer. The copy runs inside the timed loop, so it counts towards the
    // decoder's own time.
    auto decode = [context](uint32_t type, const std::vector<uint8_t>& payload) {
        context->frameType = type;
        context->inputLength = static_cast<uint32_t>(payload.size());
        std::memcpy(context->inputBuffer, payload.data(), payload.size());
        return KADC_DecodeOneFrame(context);
    };
    decode(kapl::tools::TYPE_KEY, Frames().key);
    for (auto _ : state) benchmark::DoNotOptimize(decode(kapl::tools::TYPE_DELTA, Frames().delta));
    KADC_DecodeClose(context);
    KADC_ReleaseSDK();
}

}  // namespace

BENCHMARK(BM_StreamPacketThroughTheLibrary)->Apply([](auto* b) { kapl::bench::Repeat(b); });
BENCHMARK(BM_DecoderLibraryAlone)->Apply([](auto* b) { kapl::bench::Repeat(b); });

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    kapl::bench::FastestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // These names must match the benchmark functions above, from which BENCHMARK takes them.
    // Seconds become nanoseconds.
    const double ours = reporter.Seconds("BM_StreamPacketThroughTheLibrary") * 1e9;
    const double peer = reporter.Seconds("BM_DecoderLibraryAlone") * 1e9;
    // A difference means something only if both ran, which a benchmark filter can prevent. With
    // 5000 ns and 4600 ns the library adds 400 ns.
    if (ours > 0 && peer > 0) {
        std::printf(
            "\nstream packet %.0f ns, the decoder library alone %.0f ns: the library adds "
            "%.0f ns\n",
            ours, peer, ours - peer);
    }
    kapl::bench::PrintTableRow("stream packet, 64x48 delta frame", ours,
                               "the decoder library alone", peer, "ns");
    return 0;
}
