// Pictures shown in one SDL window: the CPU time the process spends per shown
// picture when 1, 16 or 32 players play into rectangles of the window through
// the library (KAPL_ exports only, as an application uses them), beside the
// shortest SDL path for the same pictures: the decoder library alone, and for
// each picture SDL_UpdateYUVTexture of an IYUV texture and SDL_RenderCopy
// into its rectangle, with one SDL_RenderPresent per frame interval, on the
// same renderer (the one SDL_HINT_RENDER_DRIVER / SDL_RENDER_DRIVER names).
//
// One run measures one path at one player count, so that each path has the
// process to itself; scripts/bench.sh runs them in turn, repeated, under a
// virtual X display. Both paths play in real time, 25 pictures a second per
// player; the figures are taken over a fixed number of pictures after a
// second of warm-up. Both show the same pictures in the same rectangles of
// the same 640x480 window on the same renderer, and each thread of theirs
// waits while it has nothing to do: the library's application runs an
// event loop that waits for events (the library wakes it when it has
// pictures to show), the shortest path sleeps until its next frame
// interval. Prints one line:
//   kapl-display|<path>|<players>|<renderer>|<pictures>|<cpu s>|<wall s>
//
// Usage: kapl_bench_display --path library|sdl [--players N] [--seconds S]
//                           [--work DIR]
#include <SDL2/SDL.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench/real_time.h"
#include "kadclib.h"
#include "kadclib/encoder.h"
#include "kaplsdk.h"
#include "tools/recording_writer.h"
#include "tools/test_pattern.h"

namespace {

using kapl::bench::FRAME_SECONDS;
using kapl::bench::FRAMES_PER_SECOND;
using kapl::bench::HEIGHT;
using kapl::bench::KEY_FRAME_EVERY;
using kapl::bench::Now;
using kapl::bench::ProcessCpuSeconds;
using kapl::bench::WIDTH;

constexpr int WINDOW_WIDTH = 640;
constexpr int WINDOW_HEIGHT = 480;

// Player `i` of `players`: a cell of a grid of nearly square cells.
SDL_Rect Cell(int i, int players) {
    const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(players))));
    const int rows = (players + columns - 1) / columns;
    const int w = WINDOW_WIDTH / columns;
    const int h = WINDOW_HEIGHT / rows;
    return SDL_Rect{(i % columns) * w, (i / columns) * h, w, h};
}

std::string RendererName(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (renderer == nullptr || SDL_GetRendererInfo(renderer, &info) != 0) return "none";
    return info.name;
}

struct Result {
    std::string renderer;
    long pictures = 0;
    double cpu = 0;
    double wall = 0;
};

// Takes the CPU and wall clocks when the shown pictures reach `from` and
// again at `to`. note() is called with each count once, from any thread:
// the one call that reaches a mark takes its clocks.
struct Span {
    long from = 0;
    long to = 0;
    double cpu0 = 0, wall0 = 0, cpu1 = 0, wall1 = 0;
    std::atomic<bool> ended{false};

    Span(int players, double seconds)
        : from(static_cast<long>(players) * FRAMES_PER_SECOND),
          to(from + static_cast<long>(players) * static_cast<long>(seconds * FRAMES_PER_SECOND)) {}

    void note(long shown) {
        if (shown == from) {
            cpu0 = ProcessCpuSeconds();
            wall0 = Now();
        } else if (shown == to) {
            cpu1 = ProcessCpuSeconds();
            wall1 = Now();
            ended.store(true, std::memory_order_release);
        }
    }
};

// ---- The library.

std::atomic<long> g_pictures{0};
Span* g_span = nullptr;
// Wakes the application's event loop when the span has ended.
Uint32 g_endEvent = 0;

void KAPL_CALLBACK OnFrame(int, unsigned char*, unsigned char*, unsigned char*, int, int) {
    const long shown = g_pictures.fetch_add(1, std::memory_order_relaxed) + 1;
    g_span->note(shown);
    if (shown == g_span->to) {
        SDL_Event event{};
        event.type = g_endEvent;
        SDL_PushEvent(&event);
    }
}

std::optional<Result> ThroughTheLibrary(SDL_Window* window, const std::string& path, int players,
                                        double seconds) {
    if (KAPL_InitSDK() != 1) {
        std::fprintf(stderr, "KAPL_InitSDK failed\n");
        return std::nullopt;
    }
    KAPL_SetCallBack(&OnFrame);
    std::vector<int> indices;
    for (int i = 0; i < players; ++i) {
        const int index = KAPL_CreatePlayer();
        const SDL_Rect cell = Cell(i, players);
        const KAPL_RECT area{cell.x, cell.y, cell.x + cell.w, cell.y + cell.h};
        if (index < 0 || !KAPL_OpenFile(index, path.c_str()) ||
            (KAPL_SetVideoCrop(index, 0), !KAPL_SetVideoPreview(index, window, &area, 1))) {
            char reason[256];
            KAPL_GetLastErrorText(reason, sizeof reason);
            std::fprintf(stderr, "player %d: %s\n", i, reason);
            KAPL_ReleaseSDK();
            return std::nullopt;
        }
        indices.push_back(index);
    }
    Span span(players, seconds);
    g_span = &span;
    g_endEvent = SDL_RegisterEvents(1);
    for (int index : indices) KAPL_Play(index);
    const double deadline = Now() + seconds + 10;
    // The application's event loop waits for events; the library draws at
    // the end of its poll cycles. The timeout only bounds a run whose
    // players stall.
    while (!span.ended.load(std::memory_order_acquire) && Now() < deadline) {
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, 1000)) {
            while (SDL_PollEvent(&event)) {
            }
        }
    }
    Result result;
    result.renderer = RendererName(SDL_GetRenderer(window));
    KAPL_ReleaseSDK();
    for (int i = 0; i < 5; ++i) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
    }
    if (!span.ended.load(std::memory_order_acquire)) {
        std::fprintf(stderr, "the players showed only %ld pictures\n", g_pictures.load());
        return std::nullopt;
    }
    result.pictures = span.to - span.from;
    result.cpu = span.cpu1 - span.cpu0;
    result.wall = span.wall1 - span.wall0;
    return result;
}

// ---- The shortest SDL path.

std::optional<Result> ShortestSdlPath(SDL_Window* window, int players, double seconds) {
    // The recording's frames, as payloads.
    const int frames = FRAMES_PER_SECOND * 4;
    std::vector<std::vector<uint8_t>> payloads;
    {
        kadc::Encoder encoder(WIDTH, HEIGHT);
        kadc::Picture picture(WIDTH, HEIGHT);
        for (int frame = 0; frame < frames; ++frame) {
            kapl::tools::DrawTestPattern(frame, picture);
            payloads.push_back(*encoder.encode(picture.view(), frame % KEY_FRAME_EVERY == 0));
        }
    }
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    if (renderer == nullptr) {
        std::fprintf(stderr, "no renderer: %s\n", SDL_GetError());
        return std::nullopt;
    }
    KADC_InitSDK();
    std::vector<DecoderContext*> decoders;
    std::vector<SDL_Texture*> textures;
    for (int i = 0; i < players; ++i) {
        DecoderOpenParams params{};
        params.width = WIDTH;
        params.height = HEIGHT;
        decoders.push_back(KADC_DecodeOpen(&params));
        textures.push_back(SDL_CreateTexture(renderer, SDL_PIXELFORMAT_IYUV,
                                             SDL_TEXTUREACCESS_STREAMING, WIDTH, HEIGHT));
        if (decoders.back() == nullptr || textures.back() == nullptr) {
            std::fprintf(stderr, "no decoder or texture: %s\n", SDL_GetError());
            return std::nullopt;
        }
    }
    Span span(players, seconds);
    long shown = 0;
    double due = Now();
    for (int frame = 0; !span.ended.load(std::memory_order_relaxed); ++frame) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        const std::vector<uint8_t>& payload = payloads[static_cast<size_t>(frame % frames)];
        const bool key = frame % frames % KEY_FRAME_EVERY == 0;
        int drawn = 0;
        for (int i = 0; i < players; ++i) {
            DecoderContext* context = decoders[static_cast<size_t>(i)];
            context->frameType = key ? kapl::tools::TYPE_KEY : kapl::tools::TYPE_DELTA;
            context->inputLength = static_cast<uint32_t>(payload.size());
            std::memcpy(context->inputBuffer, payload.data(), payload.size());
            if (KADC_DecodeOneFrame(context) != 0) continue;
            const SDL_Rect cell = Cell(i, players);
            SDL_UpdateYUVTexture(textures[static_cast<size_t>(i)], nullptr, context->planeY,
                                 context->lumaPitch, context->planeU, context->chromaPitch,
                                 context->planeV, context->chromaPitch);
            SDL_RenderCopy(renderer, textures[static_cast<size_t>(i)], nullptr, &cell);
            ++drawn;
        }
        SDL_RenderPresent(renderer);
        for (int i = 0; i < drawn; ++i) span.note(++shown);
        due += FRAME_SECONDS;
        const double wait = due - Now();
        if (wait > 0) SDL_Delay(static_cast<Uint32>(wait * 1000));
    }
    Result result;
    result.renderer = RendererName(renderer);
    result.pictures = span.to - span.from;
    result.cpu = span.cpu1 - span.cpu0;
    result.wall = span.wall1 - span.wall0;
    for (SDL_Texture* texture : textures) SDL_DestroyTexture(texture);
    for (DecoderContext* context : decoders) KADC_DecodeClose(context);
    KADC_ReleaseSDK();
    SDL_DestroyRenderer(renderer);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Pictures shown in one SDL window: the library beside the shortest SDL path."};
    kapl::bench::RealTimeOptions options;
    kapl::bench::AddRealTimeOptions(app, options);
    std::string pathKind;
    app.add_option("--path", pathKind, "the path measured: the library, or SDL alone")
        ->required()
        ->check(CLI::IsMember({"library", "sdl"}));
    double seconds = 6;
    app.add_option("--seconds", seconds, "how long the pictures are measured, after a second")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 3600.0));
    CLI11_PARSE(app, argc, argv);
    if (options.players.size() > 1) {
        std::fprintf(stderr, "one player count per run\n");
        return 2;
    }
    const int players = options.players.empty() ? 1 : options.players.front();
    const std::string& work = options.work;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "SDL video: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window =
        SDL_CreateWindow("kapl bench", 0, 0, WINDOW_WIDTH, WINDOW_HEIGHT, SDL_WINDOW_SHOWN);
    if (window == nullptr) {
        std::fprintf(stderr, "no window: %s\n", SDL_GetError());
        return 1;
    }
    std::optional<Result> result;
    const std::string recording = work + "/display-bench.kap";
    if (pathKind == "library") {
        const int frames = static_cast<int>((seconds + 4) * FRAMES_PER_SECOND);
        if (!kapl::tools::WriteTestPatternRecording(recording, WIDTH, HEIGHT, frames,
                                                    KEY_FRAME_EVERY)) {
            std::fprintf(stderr, "cannot write %s\n", recording.c_str());
            return 1;
        }
        result = ThroughTheLibrary(window, recording, players, seconds);
        std::remove(recording.c_str());
    } else {
        result = ShortestSdlPath(window, players, seconds);
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    if (!result) return 1;
    std::printf("kapl-display|%s|%d|%s|%ld|%.6f|%.6f\n", pathKind.c_str(), players,
                result->renderer.c_str(), result->pictures, result->cpu, result->wall);
    return 0;
}
