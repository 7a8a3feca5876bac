#include "tools/kaplrec/clip_encoder.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video-info.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "tools/kaplrec/tool_error.h"

namespace kaplrec {

namespace {

bool EndsWith(const std::string& text, const char* tail) {
    const size_t n = std::strlen(tail);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[text.size() - n + i];
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != tail[i]) return false;
    }
    return true;
}

// Which Debian package brings an element, for the message when it is missing.
const char* PackageOf(const std::string& element) {
    if (element == "x264enc") return "gstreamer1.0-plugins-ugly";
    if (element == "avenc_aac") return "gstreamer1.0-libav";
    if (element == "opusenc" || element == "audioconvert" || element == "audioresample" ||
        element == "audiorate" || element == "appsrc")
        return "gstreamer1.0-plugins-base";
    return "gstreamer1.0-plugins-good";
}

int QualityIndex(ClipQuality quality) {
    return quality == ClipQuality::kHigh ? 0 : quality == ClipQuality::kMedium ? 1 : 2;
}

// The encoders' settings for each quality: x264's constant-quality factor
// (CRF), VP9's constant-quality level (0..63), and the sound's bit rate.
constexpr int X264_QUANTIZER[] = {18, 23, 28};
constexpr int VP9_CQ_LEVEL[] = {16, 32, 44};
constexpr int AAC_BITRATE[] = {160000, 128000, 64000};
constexpr int OPUS_BITRATE[] = {128000, 64000, 32000};

GstClockTime FrameTime(uint64_t index, int framesPerSecond) {
    return gst_util_uint64_scale(index, GST_SECOND, static_cast<uint64_t>(framesPerSecond));
}

}  // namespace

bool ClipContainerOf(const std::string& path, ClipContainer& container) {
    if (EndsWith(path, ".mp4")) {
        container = ClipContainer::kMp4;
    } else if (EndsWith(path, ".mkv")) {
        container = ClipContainer::kMatroska;
    } else if (EndsWith(path, ".webm")) {
        container = ClipContainer::kWebm;
    } else {
        return false;
    }
    return true;
}

const char* ClipQualityName(ClipQuality quality) {
    static const char* const names[] = {"high", "medium", "low"};
    return names[QualityIndex(quality)];
}

ClipCodecs CodecsOf(ClipContainer container, ClipQuality quality) {
    const int q = QualityIndex(quality);
    ClipCodecs codecs;
    if (container == ClipContainer::kWebm) {
        codecs.container = "webm";
        codecs.video = "vp9";
        codecs.audio = "opus";
        codecs.videoSetting = "vp9enc end-usage=cq cq-level=" + std::to_string(VP9_CQ_LEVEL[q]) +
                              " (constrained quality, up to 20 Mbit/s)";
        codecs.audioSetting = "opusenc bitrate=" + std::to_string(OPUS_BITRATE[q]);
    } else {
        codecs.container = container == ClipContainer::kMp4 ? "mp4" : "matroska";
        codecs.video = "h264";
        codecs.audio = "aac";
        codecs.videoSetting = "x264enc pass=qual quantizer=" + std::to_string(X264_QUANTIZER[q]) +
                              " (constant quality)";
        codecs.audioSetting = "avenc_aac bitrate=" + std::to_string(AAC_BITRATE[q]);
    }
    return codecs;
}

// The pipeline, its two sources, and the flow control between the walk that
// feeds them and the streaming threads that drain them: the walk waits while
// a source holds enough, until it asks for more or the pipeline fails.
struct ClipEncoder::Pipeline {
    std::string name;
    GstElement* pipeline = nullptr;
    GstAppSrc* video = nullptr;
    GstAppSrc* audio = nullptr;
    GstVideoInfo info{};
    int framesPerSecond = 25;

    std::mutex mutex;
    std::condition_variable changed;
    bool videoFull = false;
    bool audioFull = false;
    bool ended = false;  // an error or the end of the stream came

    ~Pipeline() {
        if (pipeline != nullptr) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            if (video != nullptr) gst_object_unref(video);
            if (audio != nullptr) gst_object_unref(audio);
            gst_object_unref(pipeline);
        }
    }

    static void OnEnough(GstAppSrc* source, gpointer self) {
        auto* p = static_cast<Pipeline*>(self);
        std::lock_guard lock(p->mutex);
        (source == p->video ? p->videoFull : p->audioFull) = true;
    }
    static void OnNeed(GstAppSrc* source, guint, gpointer self) {
        auto* p = static_cast<Pipeline*>(self);
        {
            std::lock_guard lock(p->mutex);
            (source == p->video ? p->videoFull : p->audioFull) = false;
        }
        p->changed.notify_all();
    }
    static GstBusSyncReply OnMessage(GstBus*, GstMessage* message, gpointer self) {
        auto* p = static_cast<Pipeline*>(self);
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_EOS) {
            {
                std::lock_guard lock(p->mutex);
                p->ended = true;
            }
            p->changed.notify_all();
        }
        return GST_BUS_PASS;  // kept on the bus for finish()
    }

    // The error on the bus as a ToolError, if there is one.
    void throwIfFailed() {
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        gst_object_unref(bus);
        if (message == nullptr) return;
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        std::string text = name + ": the encoding failed: " + (error ? error->message : "?");
        if (debug != nullptr) text += std::string(" (") + debug + ")";
        g_clear_error(&error);
        g_free(debug);
        gst_message_unref(message);
        throw ToolError(text);
    }

    void push(GstAppSrc* source, GstBuffer* buffer) {
        {
            std::unique_lock lock(mutex);
            bool& full = source == video ? videoFull : audioFull;
            changed.wait(lock, [&] { return !full || ended; });
        }
        // Takes the buffer; fails once the pipeline has stopped.
        if (gst_app_src_push_buffer(source, buffer) != GST_FLOW_OK) {
            throwIfFailed();
            throw ToolError(name + ": the encoding stopped early");
        }
    }
};

ClipEncoder::ClipEncoder(const std::string& name, const std::string& location,
                         ClipContainer container, ClipQuality quality, int32_t width,
                         int32_t height, int framesPerSecond, bool withAudio)
    : pipeline_(std::make_unique<Pipeline>()) {
    GError* initError = nullptr;
    if (!gst_init_check(nullptr, nullptr, &initError)) {
        std::string text = "GStreamer does not start: ";
        text += initError ? initError->message : "?";
        g_clear_error(&initError);
        throw ToolError(text);
    }
    Pipeline& p = *pipeline_;
    p.name = name;
    p.framesPerSecond = framesPerSecond;
    const int q = QualityIndex(quality);
    const std::string fps = std::to_string(framesPerSecond);

    // Each element by name first, so that a missing one is named with the
    // package that brings it.
    std::vector<std::string> elements{"appsrc", "queue", "filesink"};
    std::string videoChain, audioChain, mux;
    if (container == ClipContainer::kWebm) {
        videoChain = "vp9enc end-usage=cq target-bitrate=20000000 cq-level=" +
                     std::to_string(VP9_CQ_LEVEL[q]) + " deadline=1 cpu-used=4 keyframe-max-dist=" +
                     std::to_string(framesPerSecond * 2) + " threads=2";
        audioChain = "opusenc bitrate=" + std::to_string(OPUS_BITRATE[q]);
        mux = "webmmux";
        elements.insert(elements.end(), {"vp9enc", "opusenc", "webmmux"});
    } else {
        videoChain = "x264enc pass=qual quantizer=" + std::to_string(X264_QUANTIZER[q]) +
                     " key-int-max=" + std::to_string(framesPerSecond * 2) +
                     " threads=2 ! video/x-h264,profile=high ! h264parse";
        audioChain = "avenc_aac bitrate=" + std::to_string(AAC_BITRATE[q]) + " ! aacparse";
        mux = container == ClipContainer::kMp4 ? "mp4mux" : "matroskamux";
        elements.insert(elements.end(), {"x264enc", "h264parse", "avenc_aac", "aacparse", mux});
    }
    if (withAudio) elements.insert(elements.end(), {"audiorate", "audioconvert", "audioresample"});
    for (const std::string& element : elements) {
        GstElementFactory* factory = gst_element_factory_find(element.c_str());
        if (factory == nullptr) {
            throw ToolError(name + ": the GStreamer element " + element + " is missing (Debian's " +
                            PackageOf(element) + " has it)");
        }
        gst_object_unref(factory);
    }

    const std::string description =
        "appsrc name=video format=time is-live=false do-timestamp=false caps=video/x-raw,format="
        "I420,width=" +
        std::to_string(width) + ",height=" + std::to_string(height) + ",framerate=" + fps +
        "/1,pixel-aspect-ratio=1/1 ! queue ! " + videoChain + " ! queue ! mux. " +
        (withAudio ? "appsrc name=audio format=time caps=audio/x-raw,format=U8,rate=8000,"
                     "channels=1,layout=interleaved ! audiorate ! audioconvert ! "
                     "audioresample ! audio/x-raw,rate=48000 ! queue ! " +
                         audioChain + " ! queue ! mux. "
                   : std::string()) +
        mux + " name=mux ! filesink name=sink";
    GError* parseError = nullptr;
    p.pipeline = gst_parse_launch(description.c_str(), &parseError);
    if (parseError != nullptr || p.pipeline == nullptr) {
        std::string text = name + ": the encoding pipeline cannot be made: ";
        text += parseError ? parseError->message : "?";
        g_clear_error(&parseError);
        throw ToolError(text);
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(p.pipeline), "sink");
    g_object_set(sink, "location", location.c_str(), nullptr);
    gst_object_unref(sink);

    gst_video_info_set_format(&p.info, GST_VIDEO_FORMAT_I420, static_cast<guint>(width),
                              static_cast<guint>(height));
    // Enough pictures queued to cover the encoders' look-ahead, so that the
    // sound, which comes in file order beside them, is never held up.
    const guint64 videoBytes = static_cast<guint64>(GST_VIDEO_INFO_SIZE(&p.info)) * 120;
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = &Pipeline::OnNeed;
    callbacks.enough_data = &Pipeline::OnEnough;
    p.video = GST_APP_SRC(gst_bin_get_by_name(GST_BIN(p.pipeline), "video"));
    gst_app_src_set_max_bytes(p.video, videoBytes);
    gst_app_src_set_callbacks(p.video, &callbacks, &p, nullptr);
    if (withAudio) {
        p.audio = GST_APP_SRC(gst_bin_get_by_name(GST_BIN(p.pipeline), "audio"));
        gst_app_src_set_max_bytes(p.audio, 320 * 25 * 120);  // two minutes
        gst_app_src_set_callbacks(p.audio, &callbacks, &p, nullptr);
    }
    GstBus* bus = gst_element_get_bus(p.pipeline);
    gst_bus_set_sync_handler(bus, &Pipeline::OnMessage, &p, nullptr);
    gst_object_unref(bus);
    if (gst_element_set_state(p.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        p.throwIfFailed();
        throw ToolError(name + ": the encoding pipeline does not start");
    }
}

ClipEncoder::~ClipEncoder() = default;

void ClipEncoder::frame(const PictureRef& picture, uint64_t index) {
    Pipeline& p = *pipeline_;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&p.info), nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    const uint8_t* planes[3] = {picture.y, picture.u, picture.v};
    const int32_t pitches[3] = {picture.lumaPitch, picture.chromaPitch, picture.chromaPitch};
    for (int plane = 0; plane < 3; ++plane) {
        const int32_t rows = plane == 0 ? picture.height : picture.chromaHeight();
        const int32_t columns = plane == 0 ? picture.width : picture.chromaWidth();
        const size_t stride = static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&p.info, plane));
        uint8_t* to = map.data + GST_VIDEO_INFO_PLANE_OFFSET(&p.info, plane);
        for (int32_t row = 0; row < rows; ++row) {
            std::memcpy(to + row * stride,
                        planes[plane] + static_cast<ptrdiff_t>(row) * pitches[plane],
                        static_cast<size_t>(columns));
        }
    }
    gst_buffer_unmap(buffer, &map);
    GST_BUFFER_PTS(buffer) = FrameTime(index, p.framesPerSecond);
    GST_BUFFER_DURATION(buffer) = FrameTime(index + 1, p.framesPerSecond) - GST_BUFFER_PTS(buffer);
    p.push(p.video, buffer);
}

void ClipEncoder::audio(const uint8_t* block, uint64_t index) {
    Pipeline& p = *pipeline_;
    if (p.audio == nullptr) return;
    GstBuffer* buffer = gst_buffer_new_memdup(block, 320);
    GST_BUFFER_PTS(buffer) = index * 40 * GST_MSECOND;
    GST_BUFFER_DURATION(buffer) = 40 * GST_MSECOND;
    GST_BUFFER_OFFSET(buffer) = index * 320;
    GST_BUFFER_OFFSET_END(buffer) = (index + 1) * 320;
    p.push(p.audio, buffer);
}

void ClipEncoder::finish() {
    Pipeline& p = *pipeline_;
    gst_app_src_end_of_stream(p.video);
    if (p.audio != nullptr) gst_app_src_end_of_stream(p.audio);
    GstBus* bus = gst_element_get_bus(p.pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, GST_CLOCK_TIME_NONE, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    const bool failed = message == nullptr || GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
    if (message != nullptr) {
        if (failed) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            std::string text = p.name + ": the encoding failed: " + (error ? error->message : "?");
            g_clear_error(&error);
            gst_message_unref(message);
            throw ToolError(text);
        }
        gst_message_unref(message);
    }
    if (failed) throw ToolError(p.name + ": the encoding failed");
    gst_element_set_state(p.pipeline, GST_STATE_NULL);
}

std::string ClipEncoder::GStreamerVersion() {
    gst_init(nullptr, nullptr);
    guint major, minor, micro, nano;
    gst_version(&major, &minor, &micro, &nano);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
}

std::string Sha256OfFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw ToolError(path + ": cannot be read for its checksum");
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    std::vector<uint8_t> buffer(1 << 20);
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) {
        g_checksum_update(checksum, buffer.data(), static_cast<gssize>(n));
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    std::string hex = g_checksum_get_string(checksum);
    g_checksum_free(checksum);
    if (failed) throw ToolError(path + ": cannot be read for its checksum");
    return hex;
}

}  // namespace kaplrec
