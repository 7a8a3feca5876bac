// kaplrec export to MP4, Matroska and WebM, checked as the people who get a
// clip see it: GStreamer's discoverer for its duration and codecs, the
// pictures and the sound decoded back and compared with the recording's,
// the --from/--to range, and the manifest against sha256sum.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "nlohmann/json.hpp"
#include "tests/kaplrec/fixtures.h"
#include "tests/kaplrec/run_tool.h"
#include "tools/test_pattern.h"

namespace kaplrec::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Decoding a clip back inside this program runs GStreamer's decoders on
// their threads, which ThreadSanitizer cannot see into: every read of their
// pictures looks like a race. Under it, the tests that do so are skipped;
// kaplrec's own pipeline still runs under it in the others.
#if defined(__SANITIZE_THREAD__)
#define SKIP_DECODING_UNDER_TSAN() \
    GTEST_SKIP() << "decodes with GStreamer in the test program (not instrumented)"
#else
#define SKIP_DECODING_UNDER_TSAN() (void)0
#endif

// The clips' recording: three seconds of the moving pattern at 160 x 120,
// a key frame a second, a 440 Hz tone.
constexpr int CLIP_FRAMES = 75;
constexpr int CLIP_KEY_EVERY = 25;
constexpr double TONE_HZ = 440.0;

const std::string& ClipRecording() {
    static const std::string path = [] {
        const std::string p = TempPath("clip-source.kap");
        if (kapl::tools::WriteTestPatternRecording(p, WIDTH, HEIGHT, CLIP_FRAMES, CLIP_KEY_EVERY) ==
            0) {
            std::abort();
        }
        return p;
    }();
    return path;
}

struct Plane {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;  // rows without padding
};
struct Frame {
    Plane planes[3];
};

// The frames of a 4:2:0 YUV4MPEG2 file (kaplrec's lossless export).
std::vector<Frame> ReadY4m(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    std::vector<Frame> frames;
    size_t at = 0;
    const auto line = [&] {
        const size_t end = std::find(bytes.begin() + at, bytes.end(), '\n') - bytes.begin();
        std::string text(bytes.begin() + at, bytes.begin() + end);
        at = end + 1;
        return text;
    };
    std::istringstream head(line());
    int width = 0, height = 0;
    for (std::string word; head >> word;) {
        if (word[0] == 'W') width = std::stoi(word.substr(1));
        if (word[0] == 'H') height = std::stoi(word.substr(1));
    }
    while (at < bytes.size()) {
        EXPECT_EQ(line().rfind("FRAME", 0), 0u);
        Frame frame;
        for (int p = 0; p < 3; ++p) {
            Plane& plane = frame.planes[p];
            plane.width = p == 0 ? width : (width + 1) / 2;
            plane.height = p == 0 ? height : (height + 1) / 2;
            const size_t n = static_cast<size_t>(plane.width) * plane.height;
            plane.bytes.assign(bytes.begin() + at, bytes.begin() + at + n);
            at += n;
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

void InitGStreamer() {
    static const bool started = [] {
        gst_init(nullptr, nullptr);
        return true;
    }();
    (void)started;
}

struct DecodedClip {
    std::vector<Frame> frames;
    std::vector<float> samples;  // mono, at 48000 Hz
    bool ok = false;
    std::string error;
};

// Decodes a clip with GStreamer's own demuxers and decoders, as a player
// of these files would: every picture as I420, the sound as 48 kHz mono.
DecodedClip DecodeClip(const std::string& path) {
    InitGStreamer();
    DecodedClip clip;
    const std::string description =
        "filesrc location=\"" + path +
        "\" ! decodebin name=d d. ! queue ! videoconvert ! video/x-raw,format=I420 ! appsink "
        "name=v sync=false wait-on-eos=false d. ! queue ! audioconvert ! audioresample ! "
        "audio/x-raw,format=F32LE,channels=1,rate=48000 ! appsink name=a sync=false "
        "wait-on-eos=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) {
        clip.error = error->message;
        g_clear_error(&error);
        return clip;
    }
    GstAppSink* video = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(pipeline), "v"));
    GstAppSink* audio = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(pipeline), "a"));
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // The sinks keep every sample (no limit), so the pipeline runs to its
    // end on its own; a generous bound for a loaded machine.
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, 120 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (message == nullptr) {
        clip.error = "no end of stream within two minutes";
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        gst_message_parse_error(message, &error, nullptr);
        clip.error = error ? error->message : "error";
        g_clear_error(&error);
    } else {
        clip.ok = true;
    }
    if (message != nullptr) gst_message_unref(message);
    for (GstSample* sample; clip.ok && (sample = gst_app_sink_try_pull_sample(video, 0));) {
        GstVideoInfo info;
        gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
        // The bytes copied by GStreamer itself (a race detector that does not
        // see inside GStreamer then sees no read of its threads' memory here).
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        std::vector<uint8_t> bytes(gst_buffer_get_size(buffer));
        gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
        const GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
        Frame frame;
        for (int p = 0; p < 3; ++p) {
            Plane& plane = frame.planes[p];
            plane.width = GST_VIDEO_INFO_COMP_WIDTH(&info, p);
            plane.height = GST_VIDEO_INFO_COMP_HEIGHT(&info, p);
            const size_t offset = meta ? meta->offset[p] : GST_VIDEO_INFO_PLANE_OFFSET(&info, p);
            const int stride = meta ? meta->stride[p] : GST_VIDEO_INFO_PLANE_STRIDE(&info, p);
            for (int row = 0; row < plane.height; ++row) {
                const uint8_t* from = bytes.data() + offset + size_t(row) * size_t(stride);
                plane.bytes.insert(plane.bytes.end(), from, from + plane.width);
            }
        }
        gst_sample_unref(sample);
        clip.frames.push_back(std::move(frame));
    }
    for (GstSample* sample; clip.ok && (sample = gst_app_sink_try_pull_sample(audio, 0));) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        const size_t n = gst_buffer_get_size(buffer) / sizeof(float);
        const size_t old = clip.samples.size();
        clip.samples.resize(old + n);
        gst_buffer_extract(buffer, 0, clip.samples.data() + old, n * sizeof(float));
        gst_sample_unref(sample);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(video);
    gst_object_unref(audio);
    gst_object_unref(pipeline);
    return clip;
}

double Psnr(const Frame& a, const Frame& b) {
    double squared = 0;
    size_t count = 0;
    for (int p = 0; p < 3; ++p) {
        const Plane& x = a.planes[p];
        const Plane& y = b.planes[p];
        if (x.width != y.width || x.height != y.height) return 0;
        for (size_t i = 0; i < x.bytes.size(); ++i) {
            const double d = double(x.bytes[i]) - double(y.bytes[i]);
            squared += d * d;
        }
        count += x.bytes.size();
    }
    if (squared == 0) return 100;
    return 10 * std::log10(255.0 * 255.0 / (squared / double(count)));
}

// The strongest frequency of the samples between 50 Hz and 4 kHz, in 2 Hz
// steps (a plain DFT over one second in the middle).
double DominantFrequency(const std::vector<float>& samples, double rate) {
    const size_t n = std::min<size_t>(samples.size(), size_t(rate));
    const size_t start = (samples.size() - n) / 2;
    double best = 0, bestPower = -1;
    for (double f = 50; f < 4000; f += 2) {
        double re = 0, im = 0;
        const double w = 2 * M_PI * f / rate;
        for (size_t i = 0; i < n; ++i) {
            re += samples[start + i] * std::cos(w * double(i));
            im += samples[start + i] * std::sin(w * double(i));
        }
        const double power = re * re + im * im;
        if (power > bestPower) bestPower = power, best = f;
    }
    return best;
}

struct Discovered {
    bool ok = false;
    double seconds = 0;
    std::string container, video, audio;  // caps names
};

Discovered Discover(const std::string& path) {
    InitGStreamer();
    Discovered d;
    GError* error = nullptr;
    GstDiscoverer* discoverer = gst_discoverer_new(60 * GST_SECOND, &error);
    if (discoverer == nullptr) return d;
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri, &error);
    g_free(uri);
    g_clear_error(&error);
    if (info != nullptr && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
        d.ok = true;
        d.seconds = double(gst_discoverer_info_get_duration(info)) / double(GST_SECOND);
        const auto capsName = [](GstDiscovererStreamInfo* stream) {
            GstCaps* caps = gst_discoverer_stream_info_get_caps(stream);
            std::string name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
            gst_caps_unref(caps);
            return name;
        };
        GstDiscovererStreamInfo* top = gst_discoverer_info_get_stream_info(info);
        d.container = capsName(top);
        gst_discoverer_stream_info_unref(top);
        GList* videos = gst_discoverer_info_get_video_streams(info);
        if (videos != nullptr) d.video = capsName(GST_DISCOVERER_STREAM_INFO(videos->data));
        gst_discoverer_stream_info_list_free(videos);
        GList* audios = gst_discoverer_info_get_audio_streams(info);
        if (audios != nullptr) d.audio = capsName(GST_DISCOVERER_STREAM_INFO(audios->data));
        gst_discoverer_stream_info_list_free(audios);
    }
    if (info != nullptr) gst_discoverer_info_unref(info);
    g_object_unref(discoverer);
    return d;
}

std::string Sha256sum(const std::string& path) {
    const ToolRun run = RunProgram("/usr/bin/sha256sum", {path});
    return run.out.substr(0, 64);
}

json ReadJson(const std::string& path) {
    std::ifstream in(path);
    return json::parse(in);
}

struct Format {
    const char* extension;
    const char* container;  // caps names, as the discoverer tells them
    const char* video;
    const char* audio;
    const char* codecs[2];  // as the manifest names them
};
const Format FORMATS[] = {
    {".mp4", "video/quicktime", "video/x-h264", "audio/mpeg", {"h264", "aac"}},
    {".mkv", "video/x-matroska", "video/x-h264", "audio/mpeg", {"h264", "aac"}},
    {".webm", "video/webm", "video/x-vp9", "audio/x-opus", {"vp9", "opus"}},
};

// Each format at the default quality: the whole recording, its duration and
// codecs, every picture within the codec's error of the lossless export,
// the recording's tone, and a manifest whose hashes are the files'.
TEST(KaplrecClipExport, EachFormatCarriesTheRecordingsPicturesAndTone) {
    SKIP_DECODING_UNDER_TSAN();
    const std::string y4m = TempPath("lossless.y4m");
    ASSERT_EQ(RunTool({"export", ClipRecording(), y4m}).status, 0);
    const std::vector<Frame> lossless = ReadY4m(y4m);
    ASSERT_EQ(lossless.size(), size_t(CLIP_FRAMES));

    for (const Format& format : FORMATS) {
        SCOPED_TRACE(format.extension);
        const std::string clip = TempPath(std::string("clip") + format.extension);
        const std::string manifest = TempPath("clip.json");
        const ToolRun run = RunTool({"export", ClipRecording(), clip, "--manifest", manifest});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("75 frames"), std::string::npos) << run.out;
        // Nothing but the outputs is left beside them.
        for (const auto& entry : fs::directory_iterator(fs::path(clip).parent_path())) {
            EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
        }

        const Discovered d = Discover(clip);
        ASSERT_TRUE(d.ok);
        EXPECT_NEAR(d.seconds, 3.0, 0.1);
        EXPECT_EQ(d.container, format.container);
        EXPECT_EQ(d.video, format.video);
        EXPECT_EQ(d.audio, format.audio);

        const DecodedClip decoded = DecodeClip(clip);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        ASSERT_EQ(decoded.frames.size(), size_t(CLIP_FRAMES));
        double worst = 100;
        for (int i = 0; i < CLIP_FRAMES; ++i) {
            worst = std::min(worst, Psnr(decoded.frames[i], lossless[i]));
        }
        EXPECT_GE(worst, 40.0) << "the worst picture's PSNR";
        // 3 s of sound at 48 kHz (the encoders' padding aside), the 440 Hz tone.
        EXPECT_NEAR(double(decoded.samples.size()) / 48000.0, 3.0, 0.1);
        EXPECT_NEAR(DominantFrequency(decoded.samples, 48000), TONE_HZ, 4);

        const json m = ReadJson(manifest);
        EXPECT_EQ(m["recording"]["sha256"], Sha256sum(ClipRecording()));
        EXPECT_EQ(m["export"]["sha256"], Sha256sum(clip));
        EXPECT_EQ(m["export"]["bytes"], fs::file_size(clip));
        EXPECT_EQ(m["export"]["video"]["codec"], format.codecs[0]);
        EXPECT_EQ(m["export"]["audio"]["codec"], format.codecs[1]);
        EXPECT_EQ(m["export"]["quality"], "high");
        EXPECT_EQ(m["range"]["from"]["frame"], 0);
        EXPECT_EQ(m["range"]["lastFrame"], CLIP_FRAMES - 1);
        EXPECT_EQ(m["range"]["framesShown"], CLIP_FRAMES);
        EXPECT_EQ(m["range"]["to"]["time"], "0:03.000");
        EXPECT_EQ(m["damage"].size(), 0u);
        EXPECT_FALSE(m["tool"]["version"].get<std::string>().empty());
        EXPECT_FALSE(m["library"]["version"].get<std::string>().empty());
    }
}

// A lower quality is a smaller file and still the same pictures, roughly.
TEST(KaplrecClipExport, QualityChoosesTheEncodersSettings) {
    for (const Format& format : FORMATS) {
        SCOPED_TRACE(format.extension);
        uintmax_t sizes[2] = {};
        const char* qualities[] = {"high", "low"};
        for (int q = 0; q < 2; ++q) {
            const std::string clip = TempPath(std::string("quality") + format.extension);
            const std::string manifest = TempPath("quality.json");
            ASSERT_EQ(RunTool({"export", ClipRecording(), clip, "--quality", qualities[q],
                               "--manifest", manifest})
                          .status,
                      0);
            sizes[q] = fs::file_size(clip);
            EXPECT_EQ(ReadJson(manifest)["export"]["quality"], qualities[q]);
        }
        EXPECT_LT(sizes[1], sizes[0]);
    }
}

// --from and --to: the frames taken, the start moved back to its key frame
// (and said), the same range in the lossless export.
TEST(KaplrecClipExport, RangeStartsAtTheKeyFrameAtOrBeforeFrom) {
    SKIP_DECODING_UNDER_TSAN();
    struct Case {
        std::vector<std::string> range;
        int first, end;  // frames first..end-1
        bool moved;
    };
    const Case cases[] = {
        {{"--from", "1.1", "--to", "2.5"}, 25, 63, true},  // frame 27 -> key 25; 2.5 s ends at 63
        {{"--from", "f25", "--to", "#50"}, 25, 50, false},
        {{"--from", "#60"}, 50, CLIP_FRAMES, true},
        {{"--to", "0:00:01.000"}, 0, 25, false},
        {{"--from", "0:02", "--to", "3s"}, 50, CLIP_FRAMES, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range[1]);
        std::vector<std::string> y4mArgs{"export", ClipRecording(), TempPath("range.y4m")};
        y4mArgs.insert(y4mArgs.end(), c.range.begin(), c.range.end());
        ASSERT_EQ(RunTool(y4mArgs).status, 0);
        const std::vector<Frame> lossless = ReadY4m(y4mArgs[2]);
        ASSERT_EQ(lossless.size(), size_t(c.end - c.first));
        const kadc::Picture key = PatternFrame(0);  // size only
        Frame expected;
        {
            kadc::Picture picture(WIDTH, HEIGHT);
            kapl::tools::DrawTestPattern(c.first, picture);
            const std::vector<uint8_t>* planes[] = {&picture.y, &picture.u, &picture.v};
            for (int p = 0; p < 3; ++p) {
                const int w = p == 0 ? WIDTH : picture.chromaWidth;
                const int h = p == 0 ? HEIGHT : picture.chromaHeight;
                const int pitch = p == 0 ? picture.lumaPitch : picture.chromaPitch;
                expected.planes[p].width = w;
                expected.planes[p].height = h;
                for (int row = 0; row < h; ++row) {
                    expected.planes[p].bytes.insert(expected.planes[p].bytes.end(),
                                                    planes[p]->begin() + row * pitch,
                                                    planes[p]->begin() + row * pitch + w);
                }
            }
        }
        (void)key;
        EXPECT_EQ(Psnr(lossless[0], expected), 100) << "the first frame is the key frame";

        const std::string clip = TempPath("range.mp4");
        const std::string manifest = TempPath("range.json");
        std::vector<std::string> args{"export", ClipRecording(), clip, "--manifest", manifest};
        args.insert(args.end(), c.range.begin(), c.range.end());
        const ToolRun run = RunTool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.find("starts at the key frame") != std::string::npos, c.moved) << run.out;
        const DecodedClip decoded = DecodeClip(clip);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        ASSERT_EQ(decoded.frames.size(), size_t(c.end - c.first));
        EXPECT_GE(Psnr(decoded.frames[0], expected), 40.0);
        EXPECT_NEAR(Discover(clip).seconds, (c.end - c.first) / 25.0, 0.1);
        const json m = ReadJson(manifest);
        EXPECT_EQ(m["range"]["from"]["frame"], c.first);
        EXPECT_EQ(m["range"]["to"]["frame"], c.end);
        EXPECT_EQ(m["range"]["framesShown"], c.end - c.first);
        EXPECT_EQ(m["range"]["from"]["time"],
                  "0:0" + std::to_string(c.first * 40 / 1000) + "." +
                      std::string(3 - std::to_string(c.first * 40 % 1000).size(), '0') +
                      std::to_string(c.first * 40 % 1000));
    }
}

// A range the recording does not have, a bad position, quality or format:
// one line saying so, a non-zero status and no output.
TEST(KaplrecClipExport, RefusesWhatItCannotExport) {
    struct Case {
        std::vector<std::string> options;
        std::string out;
        std::string says;
    };
    const Case cases[] = {
        {{"--from", "10"}, ".mp4", "past the end"},
        {{"--from", "f75"}, ".webm", "past the end"},
        {{"--to", "5"}, ".mp4", "past the end"},
        {{"--to", "f76"}, ".y4m", "past the end"},
        {{"--from", "2", "--to", "1"}, ".mp4", "--to must come after --from"},
        {{"--from", "f25", "--to", "1"}, ".mkv", "--to must come after --from"},
        {{"--from", "ten"}, ".mp4", "not a position"},
        {{"--to", "1:75"}, ".mp4", "not a position"},
        {{"--quality", "best"}, ".mp4", "quality"},
        {{"--audio", "x.wav"}, ".mp4", "--audio is for .y4m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says + " " + (c.options.empty() ? "" : c.options[0]));
        const std::string out = TempPath("refused" + c.out);
        std::vector<std::string> args{"export", ClipRecording(), out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun run = RunTool(args);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

// The manifest of a damaged recording lists the damage playback meets in
// the range exported, and only that.
TEST(KaplrecClipExport, ManifestListsTheDamageInTheRange) {
    const Fixture damaged = DamagedRecording();
    ASSERT_EQ(damaged.problems.size(), 2u);
    struct Case {
        std::vector<std::string> range;
        size_t damage;  // how many of the fixture's problems, from the first
        size_t from;
    };
    const Case cases[] = {
        {{}, 2, 0},
        {{"--to", "f10"}, 1, 0},    // the broken frame word at frame 5
        {{"--from", "f20"}, 0, 0},  // after both
        {{"--from", "f11"}, 1, 1},  // the key frame 10 on: the stray bytes after frame 13
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range.empty() ? "whole" : c.range[1]);
        const std::string clip = TempPath("damaged.webm");
        const std::string manifest = TempPath("damaged.json");
        std::vector<std::string> args{"export", damaged.path, clip, "--manifest", manifest};
        args.insert(args.end(), c.range.begin(), c.range.end());
        const ToolRun run = RunTool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const json m = ReadJson(manifest);
        EXPECT_EQ(m["recording"]["sha256"], Sha256sum(damaged.path));
        EXPECT_EQ(m["export"]["sha256"], Sha256sum(clip));
        ASSERT_EQ(m["damage"].size(), c.damage) << m["damage"].dump(2);
        for (size_t i = 0; i < c.damage; ++i) {
            const ExpectedProblem& p = damaged.problems[c.from + i];
            EXPECT_EQ(m["damage"][i]["kind"], p.kind);
            EXPECT_EQ(m["damage"][i]["offset"], p.offset);
            EXPECT_EQ(m["damage"][i]["length"], p.length);
        }
        EXPECT_EQ(run.out.find("damage in the range") != std::string::npos, c.damage > 0);
    }
}

}  // namespace
}  // namespace kaplrec::testing

#if defined(__SANITIZE_ADDRESS__)
// As in kaplrec: GLib's constructor keeps a buffer that LeakSanitizer sees
// no pointer to.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\n";
}
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif

#if defined(__SANITIZE_THREAD__)
// GLib, GStreamer and its codecs are not built with ThreadSanitizer: it
// sees their objects made on one thread and used on another (a bus message,
// a buffer) but not the atomics and futexes that order them.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\nrace:libgobject-2.0.so\nrace:libgst*\nrace:libav*\n"
           "race:libx264.so\nrace:libvpx.so\nrace:libopus.so\nrace:libsw*\nrace:liborc*\n"
           "deadlock:libglib-2.0.so\ndeadlock:libgst*\nmutex:libglib-2.0.so\nmutex:libgst*\n";
}
#endif
