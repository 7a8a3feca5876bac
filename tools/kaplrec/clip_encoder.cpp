/*
 * Encodes a recording, or a span of it, into an MP4, Matroska or WebM file through a GStreamer
 * pipeline. The constructor chooses the encoders, checks that their elements exist, builds the
 * pipeline and connects its callbacks; run then plays it and blocks until the end or an error. For
 * a span, the streaming threads and run meet in the shared pipeline state: a probe drops data and
 * reports a pad, run seeks through that pad, and the probe opens at the segment that answers the
 * seek. Failures are thrown as ToolError.
 */
#include "tools/kaplrec/clip_encoder.h"

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "gst/plugin.h"
#include "tools/kaplrec/tool_error.h"

namespace kaplrec {

namespace {

// Ignores ASCII case in the text but not in the tail, so the tail must be given in lower case:
// "CLIP.MP4" ends with ".mp4".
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
    if (element == "kapldemux" || element == "kadcdec") return "KAPLSDK (this build's plugin)";
    if (element == "x264enc") return "gstreamer1.0-plugins-ugly";
    if (element == "avenc_aac") return "gstreamer1.0-libav";
    if (element == "opusenc" || element == "audioconvert" || element == "audioresample" ||
        element == "filesrc")
        return "gstreamer1.0-plugins-base";
    return "gstreamer1.0-plugins-good";
}

// The index into the setting tables and the name list, all of which must keep the order high,
// medium, low.
int QualityIndex(ClipQuality quality) {
    return quality == ClipQuality::kHigh ? 0 : quality == ClipQuality::kMedium ? 1 : 2;
}

// The encoders' settings for each quality: x264's constant-quality factor
// (CRF), VP9's constant-quality level (0..63), and the sound's bit rate.
constexpr int X264_QUANTIZER[] = {18, 23, 28};
// As with the x264 factor, a lower level means better quality, while the bit rates below fall as
// quality falls.
constexpr int VP9_CQ_LEVEL[] = {16, 32, 44};
constexpr int AAC_BITRATE[] = {160000, 128000, 64000};
constexpr int OPUS_BITRATE[] = {128000, 64000, 32000};

}  // namespace

// Judges by the file name alone; on false, the container argument is left as it was.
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

// Describes in words what the constructor sets up. Both read the same tables, but the fixed parts,
// such as the 20 Mbit/s limit, are written out twice and have to be changed together.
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
                              " (constant quality), no B-frames";
        codecs.audioSetting = "avenc_aac bitrate=" + std::to_string(AAC_BITRATE[q]);
    }
    return codecs;
}

// The pipeline on the plugin's elements: the recording read by kapldemux
// and its pictures decoded by kadcdec, as a player reads and decodes them,
// then encoded and muxed into the file.
//
// A part of the recording is taken with a seek to its key frame and its
// end, made once the demuxer has read the header: until the seek's segment
// comes down, a probe on the demuxer's pads lets no data through, so the
// encoders see only the clip.
struct ClipEncoder::Pipeline {
    std::string name;
    GstElement* pipeline = nullptr;
    GstElement* demux = nullptr;
    bool seekWanted = false;
    GstClockTime seekStart = 0;
    // With no stop time the clip runs to the end of the recording.
    GstClockTime seekStop = GST_CLOCK_TIME_NONE;

    std::mutex mutex;
    std::condition_variable changed;
    GstPad* flowing = nullptr;  // a pad the demuxer sent data on, while held back
    bool ended = false;         // an error or the end of the stream came
    // Zero until run has made its seek; guarded by the mutex.
    guint32 seekSeqnum = 0;
    // Atomic because the probes read it without the lock. It is true from the start when the whole
    // recording is wanted.
    std::atomic<bool> passing{true};

    ~Pipeline() {
        if (pipeline != nullptr) {
            // Going to the null state stops the streaming threads, so no callback can still be
            // using this object when the references are dropped.
            gst_element_set_state(pipeline, GST_STATE_NULL);
            if (flowing != nullptr) gst_object_unref(flowing);
            if (demux != nullptr) gst_object_unref(demux);
            gst_object_unref(pipeline);
        }
    }

    static GstPadProbeReturn HoldBack(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
        auto* p = static_cast<Pipeline*>(self);
        // Once the gate is open, each pad's probe takes itself off at the next item, which passes
        // through.
        if (p->passing.load()) return GST_PAD_PROBE_REMOVE;
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
            {
                std::lock_guard lock(p->mutex);
                // The first pad to carry data is kept, with a reference of its own; run needs just
                // one to send the seek through.
                if (p->flowing == nullptr) p->flowing = GST_PAD(gst_object_ref(pad));
            }
            p->changed.notify_all();
            // To the demuxer a dropped buffer looks delivered, so it reads on instead of blocking
            // while run prepares the seek.
            return GST_PAD_PROBE_DROP;
        }
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        switch (GST_EVENT_TYPE(event)) {
            case GST_EVENT_SEGMENT: {
                std::lock_guard lock(p->mutex);
                // The segment caused by a seek bears the seek's sequence number. The segment of
                // the initial start bears another and leaves the gate shut. The first match opens
                // it for all pads, since the flag is shared.
                if (p->seekSeqnum != 0 && gst_event_get_seqnum(event) == p->seekSeqnum) {
                    p->passing.store(true);
                }
                return GST_PAD_PROBE_OK;
            }
            case GST_EVENT_GAP:
            case GST_EVENT_EOS:
                // An end of stream let through here would finish the encoders and the muxer before
                // the clip has begun.
                return GST_PAD_PROBE_DROP;
            default:
                // Other events, such as stream start and caps, go on down so that the elements
                // behind can set themselves up.
                return GST_PAD_PROBE_OK;
        }
    }
    static void OnPadAdded(GstElement*, GstPad* pad, gpointer self) {
        auto* p = static_cast<Pipeline*>(self);
        if (p->passing.load()) return;
        gst_pad_add_probe(pad,
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                       GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          &Pipeline::HoldBack, p, nullptr);
    }
    // Runs on the thread that posts the message. It wakes run if the pipeline fails before any pad
    // has carried data, which would otherwise leave it waiting.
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
        return GST_BUS_PASS;  // kept on the bus for run()
    }
};

ClipEncoder::ClipEncoder(const std::string& name, const std::string& recording,
                         const std::string& location, ClipContainer container, ClipQuality quality,
                         bool withAudio, const ClipSpan& span)
    : pipeline_(std::make_unique<Pipeline>()) {
    GError* initError = nullptr;
    if (!gst_init_check(nullptr, nullptr, &initError)) {
        std::string text = "GStreamer does not start: ";
        text += initError ? initError->message : "?";
        g_clear_error(&initError);
        throw ToolError(text);
    }
    // The plugin's elements are built into the tool, so an installed SDK
    // needs no plugin path.
    static const bool registered = kapl::gst::RegisterStatic();
    // Registration is tried once per process and its result kept, so after a failure each later
    // construction throws here too.
    if (!registered) throw ToolError("the kapl GStreamer elements cannot be registered");
    Pipeline& p = *pipeline_;
    p.name = name;
    const int q = QualityIndex(quality);
    // A key frame at least every two seconds, counted in pictures: 25 a second give 50.
    const std::string keyEvery = std::to_string(span.framesPerSecond * 2);

    // Each element by name first, so that a missing one is named with the
    // package that brings it.
    std::vector<std::string> elements{"filesrc", "kapldemux", "kadcdec", "queue", "filesink"};
    std::string videoChain, audioChain, mux;
    if (container == ClipContainer::kWebm) {
        videoChain = "vp9enc end-usage=cq target-bitrate=20000000 cq-level=" +
                     std::to_string(VP9_CQ_LEVEL[q]) +
                     " deadline=1 cpu-used=4 threads=2 keyframe-max-dist=" + keyEvery;
        audioChain = "opusenc bitrate=" + std::to_string(OPUS_BITRATE[q]);
        mux = "webmmux";
        elements.insert(elements.end(), {"vp9enc", "opusenc", "webmmux"});
    } else {
        // No B-frames: the pictures' times then need no edit list, which
        // browsers do not all read alike (a frame early or late).
        videoChain = "x264enc pass=qual quantizer=" + std::to_string(X264_QUANTIZER[q]) +
                     " bframes=0 threads=2 key-int-max=" + keyEvery +
                     " ! video/x-h264,profile=high ! h264parse";
        audioChain = "avenc_aac bitrate=" + std::to_string(AAC_BITRATE[q]) + " ! aacparse";
        mux = container == ClipContainer::kMp4 ? "mp4mux" : "matroskamux";
        elements.insert(elements.end(), {"x264enc", "h264parse", "avenc_aac", "aacparse", mux});
    }
    if (withAudio) elements.insert(elements.end(), {"audioconvert", "audioresample"});
    for (const std::string& element : elements) {
        GstElementFactory* factory = gst_element_factory_find(element.c_str());
        if (factory == nullptr) {
            throw ToolError(name + ": the GStreamer element " + element + " is missing (Debian's " +
                            PackageOf(element) + " has it)");
        }
        gst_object_unref(factory);
    }

    // The time limit of 4 s replaces the queues' default limits on buffers and bytes, so that one
    // branch can run ahead while the muxer waits for the other. Raw pictures need this: 100
    // pictures of 352 x 288 in I420, 4 s at 25 a second, take about 15 MB, more than the default
    // 10 MB.
    const std::string description =
        "filesrc name=source ! kapldemux name=demux demux.video_0 ! queue ! kadcdec ! "
        "video/x-raw,format=I420 ! queue max-size-buffers=0 max-size-bytes=0 "
        "max-size-time=4000000000 ! " +
        videoChain + " ! queue ! mux. " +
        (withAudio ? "demux.audio_0 ! queue max-size-buffers=0 max-size-bytes=0 "
                     "max-size-time=4000000000 ! audioconvert ! audioresample ! "
                     "audio/x-raw,rate=48000,channels=1 ! " +
                         audioChain + " ! queue ! mux. "
                   : std::string()) +
        mux + " name=mux ! filesink name=sink";
    GError* parseError = nullptr;
    p.pipeline = gst_parse_launch(description.c_str(), &parseError);
    // The parser can return a pipeline together with an error, so either sign counts as failure. A
    // pipeline already stored is released by the Pipeline destructor when the exception leaves.
    if (parseError != nullptr || p.pipeline == nullptr) {
        std::string text = name + ": the encoding pipeline cannot be made: ";
        text += parseError ? parseError->message : "?";
        g_clear_error(&parseError);
        throw ToolError(text);
    }
    GstElement* source = gst_bin_get_by_name(GST_BIN(p.pipeline), "source");
    // Paths are set as properties and kept out of the description, where spaces or quotes in them
    // would be parsed as syntax.
    g_object_set(source, "location", recording.c_str(), nullptr);
    gst_object_unref(source);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(p.pipeline), "sink");
    g_object_set(sink, "location", location.c_str(), nullptr);
    gst_object_unref(sink);
    p.demux = gst_bin_get_by_name(GST_BIN(p.pipeline), "demux");

    p.seekWanted = span.seek;
    p.seekStart = span.start;
    p.seekStop = span.stop;
    // The gate is set and the handlers connected before run starts the pipeline, so no pad or
    // message can come before them.
    p.passing.store(!span.seek);
    g_signal_connect(p.demux, "pad-added", G_CALLBACK(&Pipeline::OnPadAdded), &p);
    GstBus* bus = gst_element_get_bus(p.pipeline);
    gst_bus_set_sync_handler(bus, &Pipeline::OnMessage, &p, nullptr);
    gst_object_unref(bus);
}

// Defined here because the unique_ptr needs the complete Pipeline type to delete it.
ClipEncoder::~ClipEncoder() = default;

void ClipEncoder::run() {
    Pipeline& p = *pipeline_;
    // Takes over the message and releases it, so a caller must not use it afterwards.
    const auto failure = [&](GstMessage* message) {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        std::string text = p.name + ": the encoding failed: " + (error ? error->message : "?");
        g_clear_error(&error);
        g_free(debug);
        gst_message_unref(message);
        return ToolError(text);
    };
    // Does not wait: returns null when no error is on the bus.
    const auto pendingError = [&]() -> GstMessage* {
        GstBus* bus = gst_element_get_bus(p.pipeline);
        GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        gst_object_unref(bus);
        return message;
    };
    if (gst_element_set_state(p.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        if (GstMessage* message = pendingError()) throw failure(message);
        throw ToolError(p.name + ": the encoding pipeline does not start");
    }
    if (p.seekWanted) {
        GstPad* pad = nullptr;
        {
            std::unique_lock lock(p.mutex);
            // The condition is tested before sleeping, so a pad that reported before this point is
            // not missed.
            p.changed.wait(lock, [&] { return p.flowing != nullptr || p.ended; });
            // A second reference keeps the pad valid once the lock is given up.
            if (p.flowing != nullptr) pad = GST_PAD(gst_object_ref(p.flowing));
        }
        if (pad == nullptr) {
            if (GstMessage* message = pendingError()) throw failure(message);
            throw ToolError(p.name + ": the recording ended before the clip's start");
        }
        // The key-unit and snap-before flags move the start back to a key frame: with key frames
        // at 0 s and 2 s, a start of 3 s begins at 2 s.
        GstEvent* seek = gst_event_new_seek(
            1.0, GST_FORMAT_TIME,
            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT |
                                      GST_SEEK_FLAG_SNAP_BEFORE),
            GST_SEEK_TYPE_SET, static_cast<gint64>(p.seekStart),
            GST_CLOCK_TIME_IS_VALID(p.seekStop) ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE,
            GST_CLOCK_TIME_IS_VALID(p.seekStop) ? static_cast<gint64>(p.seekStop) : -1);
        {
            // Noted before the seek is sent, because its segment can reach the probe before the
            // send returns, and because sending gives the event away. The lock is released first,
            // since the probe takes the same mutex.
            std::lock_guard lock(p.mutex);
            p.seekSeqnum = gst_event_get_seqnum(seek);
        }
        // With a flush, although nothing has gone past the probe: the
        // demuxer may have come to the end of the recording meanwhile, and
        // only a flush takes back the end of stream its pads then hold.
        const gboolean taken = gst_pad_send_event(pad, seek);
        gst_object_unref(pad);
        if (!taken) throw ToolError(p.name + ": the recording does not seek to the clip's start");
    }
    GstBus* bus = gst_element_get_bus(p.pipeline);
    // Waits without a time limit. An error or end that the handler has already seen is still found
    // here, as it was left on the bus.
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, GST_CLOCK_TIME_NONE, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    if (message == nullptr) throw ToolError(p.name + ": the encoding failed");
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) throw failure(message);
    gst_message_unref(message);
    // Makes the file sink close its file before run returns, so the caller can read the finished
    // clip at once.
    gst_element_set_state(p.pipeline, GST_STATE_NULL);
}

std::string ClipEncoder::GStreamerVersion() {
    gst_init(nullptr, nullptr);
    guint major, minor, micro, nano;
    gst_version(&major, &minor, &micro, &nano);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
}

// Reads in pieces of 1 MiB, so the size of the file does not matter to memory; an empty file
// yields the checksum of no data.
std::string Sha256OfFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw ToolError(path + ": cannot be read for its checksum");
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    std::vector<uint8_t> buffer(1 << 20);
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) {
        g_checksum_update(checksum, buffer.data(), static_cast<gssize>(n));
    }
    // Tells a read error from the end of the file, as both end the loop; it has to be asked before
    // the file is closed.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    // The text belongs to the checksum object, so it is copied before that is freed. The error is
    // thrown only after both resources are released.
    std::string hex = g_checksum_get_string(checksum);
    g_checksum_free(checksum);
    if (failed) throw ToolError(path + ": cannot be read for its checksum");
    return hex;
}

}  // namespace kaplrec
