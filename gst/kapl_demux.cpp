/*
 * Turns a KAP recording, pulled from upstream at will, into timed picture and sound buffers. A
 * task on the sink pad repeats one small step: read the header and make the pads if that is still
 * to do, send a segment if one is due, then take one event from the record walk and push what it
 * holds. A seek comes in on another thread, halts the task, moves the walk to a key frame and
 * starts the task again. The state that seeks, queries and the task share is either atomic or
 * changed only under the sink pad's stream lock or with the task stopped.
 */
#include "gst/kapl_demux.h"

#include <gst/base/gstflowcombiner.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "decoder/decoder_library.h"
#include "format/key_frame_scan.h"
#include "format/record_reader.h"
#include "format/record_walk.h"
#include "format/records.h"
#include "gst/kadc_meta.h"
#include "gst/pull_source.h"
#include "kaplsdk.h"

GST_DEBUG_CATEGORY_STATIC(kapl_demux_debug);
#define GST_CAT_DEFAULT kapl_demux_debug

namespace {

using kapl::FileHeader;
using kapl::RecordWalk;
using kapl::WalkEvent;
using kapl::WalkRecord;
using kapl::gst::PullSource;

// A frame is due every 40 ms at 25 frames a second and every 33 ms at 30,
// as the playback loop paces them; an audio block is 320 samples, 40 ms.
constexpr GstClockTime AUDIO_BLOCK_TIME = 40 * GST_MSECOND;
// The sound pad is told of the time that passes without sound (a GAP) when it
// lags the pictures by more than this.
constexpr GstClockTime AUDIO_GAP_LAG = GST_SECOND;

// GObject hands out an instance as zeroed memory and runs no C++ constructors, so the members that
// need one live here, behind a pointer that kapl_demux_init fills and Finalize deletes.
struct DemuxState {
    explicit DemuxState(GstPad* sinkPad) : source(sinkPad) {}

    // The walk is built on the source and the window, so it is declared after both: members are
    // destroyed in reverse order, and the walk goes first.
    PullSource source;
    std::unique_ptr<uint8_t[]> window;
    std::unique_ptr<RecordWalk> walk;
    // The header was read and the pads made. Set by the streaming thread
    // after the header and the pads; queries on other threads look at it
    // before they read the header.
    std::atomic<bool> started{false};
    FileHeader header;
    GstClockTime interval = 40 * GST_MSECOND;
    int framesPerSecond = 25;

    // The segment in force; a seek works on a copy and stores it here when it is done. While
    // needSegment is set, the loop sends it before it pushes more data.
    GstSegment segment;
    bool needSegment = true;
    // Sequence number of the last seek, put on the events and messages that result from it so an
    // application can match them. 0 means no seek yet, as GStreamer gives no event that number.
    guint32 seqnum = 0;
    // Set at the start, after a seek and after a gap in the file. Each pad has its own flag,
    // cleared by the first buffer that carries the mark.
    bool videoDiscont = true;
    bool audioDiscont = true;

    // Sound blocks are stamped from a base on, 40 ms each: from 0 at the
    // start, from a seek's key frame after a seek.
    GstClockTime audioBase = 0;
    // The number of the sound record that is due at audioBase. With a base of 4 s and 0 here,
    // record 3 is stamped 4.12 s.
    uint64_t audioFirstNumber = 0;
    GstClockTime audioEnd = 0;  // end of the last block or gap sent
    // What a player hands the sound device for a block: the first 320 bytes
    // of the decoder's input buffer, into which every played record's
    // payload is copied (a short block plays with what an earlier record
    // left behind it).
    uint8_t playedAudio[kapl::AUDIO_PAYLOAD_BYTES] = {};

    // Asks a walk or a scan in progress to give up; KeepGoing reads it. It is set by a flushing
    // seek or by deactivation, on a thread other than the one that is reading.
    std::atomic<bool> flushing{false};
    // Start time of the last picture pushed, or of the key frame a seek went to. It stays
    // GST_CLOCK_TIME_NONE until then, and position queries fail.
    std::atomic<GstClockTime> position{GST_CLOCK_TIME_NONE};
};

}  // namespace

// The pad pointers are borrowed: the element owns its pads. Both source pads are null until Start
// makes them, and the sound pad stays null for a recording in which HasSound finds no sound.
struct _KaplDemux {
    GstElement parent;
    GstPad* sinkPad;
    GstPad* videoPad;
    GstPad* audioPad;
    GstFlowCombiner* flows;
    DemuxState* state;
};

// Defines kapl_demux_get_type and kapl_demux_parent_class, through which ChangeState and Finalize
// chain up, and ties in the class_init and init functions at the end of the file.
G_DEFINE_TYPE(KaplDemux, kapl_demux, GST_TYPE_ELEMENT)

namespace {

GstStaticPadTemplate g_sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-kap"));
// The source pads are "sometimes" pads because the picture size, the frame rate and the presence
// of sound are known only once the recording has been read.
GstStaticPadTemplate g_videoTemplate = GST_STATIC_PAD_TEMPLATE(
    "video_%u", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("video/x-kadc, width=(int)[1, 8192], height=(int)[1, 8192], "
                    "framerate=(fraction){25/1, 30/1}"));
GstStaticPadTemplate g_audioTemplate =
    GST_STATIC_PAD_TEMPLATE("audio_%u", GST_PAD_SRC, GST_PAD_SOMETIMES,
                            GST_STATIC_CAPS("audio/x-raw, format=(string)U8, rate=(int)8000, "
                                            "channels=(int)1, layout=(string)interleaved"));

// Called back by the walk and by the key-frame scan, with the element as the opaque pointer; false
// makes them stop early.
bool KeepGoing(const void* demux) {
    return !static_cast<const KaplDemux*>(demux)->state->flushing.load();
}

// Total frames times the frame interval: 1500 frames at 40 ms give 60 s. `started` is tested first
// because queries call this from other threads, and the header and interval may be read only after
// it is set. A count of zero or less gives an unknown duration.
GstClockTime DurationOf(const DemuxState& state) {
    if (!state.started.load() || state.header.totalFrames <= 0) return GST_CLOCK_TIME_NONE;
    return static_cast<GstClockTime>(state.header.totalFrames) * state.interval;
}

// Whether the first window of records holds a sound block: a recording with
// sound interleaves its blocks with the pictures from the start.
bool HasSound(KaplDemux* demux) {
    // A failed pull counts as no sound: no sound pad is made then, and PushAudio drops the blocks
    // the walk may still meet. A file shorter than the window gives a shorter buffer, which is why
    // the loop goes by map.size.
    GstBuffer* buffer = nullptr;
    if (gst_pad_pull_range(demux->sinkPad, kapl::FIRST_RECORD_OFFSET, kapl::READ_WINDOW_SIZE,
                           &buffer) != GST_FLOW_OK) {
        return false;
    }
    GstMapInfo map;
    bool found = false;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // ParseFrameWord writes the record's type and length into a decoder context, so a blank
        // one serves as scratch space here. No decoder is opened for it.
        DecoderContext rule{};
        rule.inputCapacity = kapl::MAX_RECORD_PAYLOAD;
        // Only the 8 bytes or so of a record's header must lie inside the window, not its payload,
        // so a sound block cut off by the window's end still counts. The first record that does
        // not parse ends the search with what was found.
        for (gsize at = 0; at + kapl::RECORD_HEADER_BYTES <= map.size && !found;) {
            if (kapl::LoadWord(map.data + at) != kapl::RECORD_MAGIC ||
                kapl::ParseFrameWord(&rule, map.data + at + 4) != 0) {
                break;
            }
            found = rule.frameType == FRAME_TYPE_AUDIO;
            at += kapl::RECORD_HEADER_BYTES + rule.inputLength;
        }
        gst_buffer_unmap(buffer, &map);
    }
    gst_buffer_unref(buffer);
    return found;
}

GstPad* MakeSourcePad(KaplDemux* demux, GstStaticPadTemplate* padTemplate, const char* name,
                      const char* streamName, GstCaps* caps, GstStreamFlags flags);

gboolean SourceQuery(GstPad* pad, GstObject* parent, GstQuery* query);
gboolean SourceEvent(GstPad* pad, GstObject* parent, GstEvent* event);

// Reads the header and makes the pads. False, with an error posted, when the
// upstream bytes are not a recording a player would open.
// `flow` tells a failed pull (a flush) from bytes that are not a recording.
bool Start(KaplDemux* demux, GstFlowReturn& flow) {
    DemuxState& state = *demux->state;
    GstBuffer* buffer = nullptr;
    flow = gst_pad_pull_range(demux->sinkPad, 0, kapl::FILE_HEADER_BYTES, &buffer);
    if (flow == GST_FLOW_EOS) {
        GST_ELEMENT_ERROR(demux, STREAM, WRONG_TYPE, (nullptr),
                          ("not a recording: it holds no header"));
        return false;
    }
    if (flow != GST_FLOW_OK) return false;
    uint8_t bytes[kapl::FILE_HEADER_BYTES] = {};
    // A pull near the end of a file may succeed with fewer bytes than asked for. The number of
    // bytes copied shows it, so that a cut-short header is refused before it is parsed.
    const gsize got = gst_buffer_extract(buffer, 0, bytes, sizeof bytes);
    gst_buffer_unref(buffer);
    if (got != sizeof bytes) {
        GST_ELEMENT_ERROR(demux, STREAM, WRONG_TYPE, (nullptr),
                          ("not a recording: it ends after %u bytes, inside the 64-byte header",
                           static_cast<unsigned>(got)));
        return false;
    }
    state.header = kapl::ParseFileHeader(bytes);
    if (state.header.magic != kapl::RECORD_MAGIC) {
        GST_ELEMENT_ERROR(
            demux, STREAM, WRONG_TYPE, (nullptr),
            ("not a recording: the header's magic is 0x%08X, not 0x%08X",
             static_cast<unsigned>(state.header.magic), static_cast<unsigned>(kapl::RECORD_MAGIC)));
        return false;
    }
    // The frame-word rule is that of the decoder the records are for.
    DecoderContext* context = kapl::OpenDecoder(state.header.width, state.header.height);
    if (context == nullptr) {
        GST_ELEMENT_ERROR(
            demux, STREAM, DECODE, (nullptr),
            ("picture size %d x %d refused (each side 1 to %d pixels, at most "
             "%lld pixels in all): a damaged header?",
             static_cast<int>(state.header.width), static_cast<int>(state.header.height),
             static_cast<int>(kapl::MAX_PICTURE_SIDE),
             static_cast<long long>(kapl::MAX_PICTURE_AREA)));
        return false;
    }
    // The context was opened only to test the picture size and to learn the input capacity, which
    // bounds the records the walk accepts. The value is copied out before the context is closed.
    const uint32_t capacity = context->inputCapacity;
    kapl::Decoder().close(context);

    // The caps carry the nominal rate while timestamps use whole milliseconds. With the flag set
    // the caps say 30/1, yet frame 300 is stamped 9.9 s, not 10 s.
    state.framesPerSecond = state.header.frameRateFlag != 0 ? 30 : 25;
    state.interval = (state.header.frameRateFlag != 0 ? 33 : 40) * GST_MSECOND;
    state.window = std::make_unique<uint8_t[]>(kapl::READ_WINDOW_SIZE);
    state.walk = std::make_unique<RecordWalk>(state.source, state.window.get(), capacity);
    state.walk->setKeepGoing(&KeepGoing, demux);
    const bool sound = HasSound(demux);
    state.walk->begin();

    GstCaps* videoCaps = gst_caps_new_simple(
        "video/x-kadc", "width", G_TYPE_INT, static_cast<int>(state.header.width), "height",
        G_TYPE_INT, static_cast<int>(state.header.height), "framerate", GST_TYPE_FRACTION,
        state.framesPerSecond, 1, nullptr);
    demux->videoPad =
        MakeSourcePad(demux, &g_videoTemplate, "video_0", "video", videoCaps, GST_STREAM_FLAG_NONE);
    gst_caps_unref(videoCaps);
    if (sound) {
        GstCaps* audioCaps = gst_caps_from_string(kapl::gst::AUDIO_CAPS);
        demux->audioPad = MakeSourcePad(demux, &g_audioTemplate, "audio_0", "audio", audioCaps,
                                        GST_STREAM_FLAG_NONE);
        gst_caps_unref(audioCaps);
    }
    // Tells autopluggers that no further pad will come, so they can finish linking. Only after
    // this is `started` set, which lets seeks and queries use the header, the walk and the pads.
    gst_element_no_more_pads(GST_ELEMENT(demux));
    state.started.store(true);
    return true;
}

GstPad* MakeSourcePad(KaplDemux* demux, GstStaticPadTemplate* padTemplate, const char* name,
                      const char* streamName, GstCaps* caps, GstStreamFlags flags) {
    // The order matters. An inactive pad refuses events, so it is activated first; stream-start
    // has to come before caps. Both events are sticky and stay on the unlinked pad, so whoever
    // links it on the pad-added signal, raised by gst_element_add_pad, finds its caps already set.
    // The element takes ownership of the pad there, and the returned pointer is borrowed.
    GstPad* pad = gst_pad_new_from_static_template(padTemplate, name);
    gst_pad_set_query_function(pad, SourceQuery);
    gst_pad_set_event_function(pad, SourceEvent);
    gst_pad_use_fixed_caps(pad);
    gst_pad_set_active(pad, TRUE);

    gchar* streamId = gst_pad_create_stream_id(pad, GST_ELEMENT(demux), streamName);
    GstEvent* start = gst_event_new_stream_start(streamId);
    g_free(streamId);
    gst_event_set_group_id(start, gst_util_group_id_next());
    gst_event_set_stream_flags(start, flags);
    gst_pad_push_event(pad, start);
    gst_pad_set_caps(pad, caps);

    gst_flow_combiner_add_pad(demux->flows, pad);
    gst_element_add_pad(GST_ELEMENT(demux), pad);
    return pad;
}

// Takes over the caller's reference to the event. Each push consumes a reference of its own, and
// the last one is dropped at the end, so with no pads yet the event is simply freed.
void PushToSources(KaplDemux* demux, GstEvent* event) {
    for (GstPad* pad : {demux->videoPad, demux->audioPad}) {
        if (pad != nullptr) gst_pad_push_event(pad, gst_event_ref(event));
    }
    gst_event_unref(event);
}

void SendSegment(KaplDemux* demux) {
    DemuxState& state = *demux->state;
    GstEvent* segment = gst_event_new_segment(&state.segment);
    if (state.seqnum != 0) gst_event_set_seqnum(segment, state.seqnum);
    PushToSources(demux, segment);
    // Tags go out once, after the first segment: a seek leaves a nonzero sequence number, so the
    // segments that follow seeks carry none.
    if (state.segment.position == 0 && state.seqnum == 0) {
        GstTagList* tags = gst_tag_list_new(GST_TAG_CONTAINER_FORMAT, "KAP recording",
                                            GST_TAG_VIDEO_CODEC, "KADC", nullptr);
        gst_tag_list_set_scope(tags, GST_TAG_SCOPE_GLOBAL);
        PushToSources(demux, gst_event_new_tag(tags));
    }
    state.needSegment = false;
}

// Takes over the buffer. The combiner weighs the results of both pads together, so one unlinked
// pad does not stop the stream while the other still takes data; not-linked comes back only when
// that holds for both.
GstFlowReturn Push(KaplDemux* demux, GstPad* pad, GstBuffer* buffer) {
    const GstFlowReturn flow = gst_pad_push(pad, buffer);
    return gst_flow_combiner_update_pad_flow(demux->flows, pad, flow);
}

// A picture's time comes from its frame number, not from a running clock: frame 100 at 40 ms is
// due at 4 s, whatever was lost before it. Reaching the segment's stop here is what ends a bounded
// playback.
GstFlowReturn PushVideo(KaplDemux* demux, const WalkRecord& record) {
    DemuxState& state = *demux->state;
    const GstClockTime pts = record.number * state.interval;
    if (GST_CLOCK_TIME_IS_VALID(state.segment.stop) && pts >= state.segment.stop) {
        return GST_FLOW_EOS;
    }
    // Copied, because downstream may hold the buffer long after the walk has gone on and filled
    // its window with other records.
    GstBuffer* buffer = gst_buffer_new_memdup(record.payload, record.length);
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = state.interval;
    GST_BUFFER_OFFSET(buffer) = record.offset;
    if (record.type != FRAME_TYPE_KEY) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    if (state.videoDiscont) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    state.videoDiscont = false;
    kapl::gst::AddFrameType(buffer, record.type);
    state.position.store(pts);
    GstFlowReturn flow = Push(demux, demux->videoPad, buffer);

    // The sound pad hears of the time that passes without sound.
    if (demux->audioPad != nullptr && flow == GST_FLOW_OK && state.audioEnd + AUDIO_GAP_LAG < pts) {
        gst_pad_push_event(demux->audioPad,
                           gst_event_new_gap(state.audioEnd, pts - state.audioEnd));
        state.audioEnd = pts;
    }
    return flow;
}

// Sound past the segment's stop is dropped with GST_FLOW_OK, not GST_FLOW_EOS, since pictures
// before the stop may still follow; PushVideo decides when the stream ends.
GstFlowReturn PushAudio(KaplDemux* demux, const WalkRecord& record) {
    DemuxState& state = *demux->state;
    if (demux->audioPad == nullptr) return GST_FLOW_OK;
    const GstClockTime pts =
        state.audioBase + (record.number - state.audioFirstNumber) * AUDIO_BLOCK_TIME;
    if (GST_CLOCK_TIME_IS_VALID(state.segment.stop) && pts >= state.segment.stop) {
        return GST_FLOW_OK;
    }
    // The buffer is taken from playedAudio, which Loop has just updated, and not from the record,
    // so it has the full block length even when the record is short.
    GstBuffer* buffer = gst_buffer_new_memdup(state.playedAudio, sizeof state.playedAudio);
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = AUDIO_BLOCK_TIME;
    GST_BUFFER_OFFSET(buffer) = record.offset;
    if (state.audioDiscont) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    state.audioDiscont = false;
    // A gap may already have carried the sound's end past this block; taking the larger value
    // keeps the next gap from starting over time already announced.
    state.audioEnd = std::max(state.audioEnd, pts + AUDIO_BLOCK_TIME);
    return Push(demux, demux->audioPad, buffer);
}

// Stops the task and tells downstream why. After a segment seek the end is reported as
// segment-done, without EOS, so the application can seek again and loop without a flush.
// GST_FLOW_FLUSHING matches neither branch and pauses silently, since whoever flushed will restart
// the task.
void PauseWith(KaplDemux* demux, GstFlowReturn flow) {
    DemuxState& state = *demux->state;
    GST_DEBUG_OBJECT(demux, "pausing: %s", gst_flow_get_name(flow));
    gst_pad_pause_task(demux->sinkPad);
    if (flow == GST_FLOW_EOS) {
        if (state.segment.flags & GST_SEGMENT_FLAG_SEGMENT) {
            const GstClockTime stop = GST_CLOCK_TIME_IS_VALID(state.segment.stop)
                                          ? state.segment.stop
                                          : state.position.load();
            GstMessage* message =
                gst_message_new_segment_done(GST_OBJECT(demux), GST_FORMAT_TIME, stop);
            gst_message_set_seqnum(message, state.seqnum);
            gst_element_post_message(GST_ELEMENT(demux), message);
            GstEvent* done = gst_event_new_segment_done(GST_FORMAT_TIME, stop);
            gst_event_set_seqnum(done, state.seqnum);
            PushToSources(demux, done);
        } else {
            GstEvent* eos = gst_event_new_eos();
            if (state.seqnum != 0) gst_event_set_seqnum(eos, state.seqnum);
            PushToSources(demux, eos);
        }
    } else if (flow == GST_FLOW_NOT_LINKED || flow < GST_FLOW_EOS) {
        // Reached for not-linked and for the codes below GST_FLOW_EOS, such as not-negotiated and
        // error. The EOS after the error message lets downstream elements finish instead of
        // waiting for data.
        GST_ELEMENT_FLOW_ERROR(demux, flow);
        PushToSources(demux, gst_event_new_eos());
    }
}

// One step of the streaming task, run under the sink pad's stream lock. GStreamer calls it again
// and again until something pauses the task, so each step handles a single walk event and a seek
// can get in between steps.
void Loop(gpointer data) {
    auto* demux = static_cast<KaplDemux*>(data);
    DemuxState& state = *demux->state;
    if (!state.started.load()) {
        GstFlowReturn pulled = GST_FLOW_OK;
        if (!Start(demux, pulled)) {
            gst_pad_pause_task(demux->sinkPad);
            // When upstream is flushing, the stream has not ended, so no EOS is sent. The header
            // is then read when the task next runs, as `started` is still false.
            if (pulled != GST_FLOW_FLUSHING) PushToSources(demux, gst_event_new_eos());
            return;
        }
    }
    if (state.needSegment) SendSegment(demux);

    GstFlowReturn flow = GST_FLOW_OK;
    const WalkEvent event = state.walk->next();
    if (state.source.flow() != GST_FLOW_OK) {
        // A flush or a failure upstream: what the walk saw is not the file.
        flow = state.source.flow();
        // Cleared so that this failure is not taken for one of the next pull after the task is
        // started again.
        state.source.resetFlow();
        if (flow != GST_FLOW_FLUSHING) {
            PauseWith(demux, flow);
        } else {
            gst_pad_pause_task(demux->sinkPad);
        }
        return;
    }
    switch (event.kind) {
        // The walk only read more of the file; the task calls again for the next record.
        case WalkEvent::Kind::kRefilled:
            break;
        case WalkEvent::Kind::kEnd:
            flow = GST_FLOW_EOS;
            break;
        case WalkEvent::Kind::kStopped:
            flow = GST_FLOW_FLUSHING;
            break;
        case WalkEvent::Kind::kGap:
            GST_WARNING_OBJECT(
                demux,
                "%s at file offset %" G_GUINT64_FORMAT ", %" G_GUINT64_FORMAT
                " bytes: passed over, then a wait for a key frame",
                event.gap.kind == kapl::WalkGap::Kind::kDamaged ? "damage" : "a cut-short end",
                event.gap.offset, event.gap.length);
            state.videoDiscont = state.audioDiscont = true;
            break;
        case WalkEvent::Kind::kRecord: {
            const WalkRecord& record = event.record;
            // Skipped records leave before the copy below, so playedAudio holds bytes of played
            // records only.
            if (record.skipped) {
                GST_LOG_OBJECT(demux, "record of type %u skipped: waiting for a key frame",
                               record.type);
                break;
            }
            // Pictures are copied here as well as sound. If a sound record of 200 bytes follows a
            // longer picture, bytes 200 to 319 of the block are those of the picture.
            std::memcpy(state.playedAudio, record.payload,
                        std::min<uint32_t>(record.length, sizeof state.playedAudio));
            flow = record.isVideo() ? PushVideo(demux, record) : PushAudio(demux, record);
            break;
        }
    }
    // The last record is pushed first and then turned into an end of stream in the same step. A
    // push that failed keeps its own result.
    if (flow == GST_FLOW_OK && event.last) flow = GST_FLOW_EOS;
    if (flow != GST_FLOW_OK) PauseWith(demux, flow);
}

struct KeyFrame {
    bool found = false;
    uint64_t offset = 0;  // file offset of its magic
    uint64_t number = 0;  // its frame number
};

// The first key frame the walk reaches after frame `after`, walking on from
// the key frame `from`. The walk is restarted afterwards.
KeyFrame NextKeyFrame(DemuxState& state, const KeyFrame& from, uint64_t after) {
    // Runs only inside Seek, with the stream lock held, because it moves the walk the task uses.
    // The starting key frame is met again and passed over by the strict comparison: with key
    // frames 50 and 100 and `after` 80, the result is 100. A failed pull, a stop or the file's end
    // gives a frame not found.
    state.walk->restart(from.offset, from.number, 0);
    for (;;) {
        const WalkEvent event = state.walk->next();
        if (state.source.flow() != GST_FLOW_OK) return {};
        switch (event.kind) {
            case WalkEvent::Kind::kRecord:
                if (event.record.isKey() && event.record.number > after) {
                    return {true, event.record.offset, event.record.number};
                }
                if (event.last) return {};
                break;
            case WalkEvent::Kind::kRefilled:
                break;
            case WalkEvent::Kind::kGap:
                if (event.last) return {};
                break;
            case WalkEvent::Kind::kEnd:
            case WalkEvent::Kind::kStopped:
                return {};
        }
    }
}

// Seeks in time to the key frame that a player's seek to the same frame
// goes to (the key-frame scan), with or without a flush. A snap after (or
// to the nearest) walks on to the next key frame.
gboolean Seek(KaplDemux* demux, GstEvent* event) {
    DemuxState& state = *demux->state;
    gdouble rate = 1.0;
    GstFormat format = GST_FORMAT_UNDEFINED;
    GstSeekFlags flags = GST_SEEK_FLAG_NONE;
    GstSeekType startType = GST_SEEK_TYPE_NONE, stopType = GST_SEEK_TYPE_NONE;
    gint64 start = 0, stop = 0;
    gst_event_parse_seek(event, &rate, &format, &flags, &startType, &start, &stopType, &stop);
    if (format != GST_FORMAT_TIME || rate <= 0.0) {
        GST_DEBUG_OBJECT(demux, "only forward seeks in time are taken");
        return FALSE;
    }
    // Before this point there is no window or walk to search with, and the header's frame interval
    // is not known.
    if (!state.started.load()) return FALSE;
    const guint32 seqnum = gst_event_get_seqnum(event);
    const bool flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;

    // The flag ends a walk in progress, and flush-start makes a push that is blocked downstream
    // return. Both free the streaming thread, so the stream lock below is soon to be had; without
    // a flush, the seek waits for the current step to finish.
    if (flush) {
        state.flushing.store(true);
        GstEvent* flushStart = gst_event_new_flush_start();
        gst_event_set_seqnum(flushStart, seqnum);
        PushToSources(demux, flushStart);
    }
    // Pausing keeps the task from beginning another step, and taking the lock waits for the one
    // under way. From here to the unlock this thread has the walk, the source and the segment to
    // itself.
    gst_pad_pause_task(demux->sinkPad);
    GST_PAD_STREAM_LOCK(demux->sinkPad);
    // The loop is paused: what stops a scan from here on is a later flush.
    state.flushing.store(false);

    GstSegment segment = state.segment;
    gboolean update = FALSE;
    gst_segment_do_seek(&segment, rate, format, flags, startType, start, stopType, stop, &update);

    // Frame F of the recording is due at F intervals; the scan finds the
    // last key frame among the first F + 1 video records, as a seek of a
    // player to that frame (which counts frames from 1) does.
    const uint64_t frame = segment.position / state.interval;
    // The step just interrupted may have left a failed pull behind, which would be read below as a
    // failure of the scan.
    state.source.resetFlow();
    // At 40 ms a position of 10.05 s is frame 251, so the first 252 video records are searched.
    // The scan borrows the walk's window and overwrites it, so the walk has to be restarted before
    // the task runs again.
    const kapl::KeyFrameScan scan = kapl::ScanForKeyFrame(
        state.source, state.walk->window(),
        static_cast<uint32_t>(std::min<uint64_t>(frame + 1, UINT32_MAX)), &KeepGoing, demux);
    const GstFlowReturn pulled = state.source.flow();
    state.source.resetFlow();
    if (pulled != GST_FLOW_OK) {
        GST_DEBUG_OBJECT(demux, "the scan for the key frame failed: %s", gst_flow_get_name(pulled));
    }
    KeyFrame key{scan.found, scan.offset, static_cast<uint64_t>(scan.number)};
    // If the scan's key frame is the wanted frame itself, no later one is looked for.
    if ((flags & GST_SEEK_FLAG_SNAP_AFTER) && scan.found && key.number < frame) {
        const KeyFrame next = NextKeyFrame(state, key, frame);
        state.source.resetFlow();
        // Nearest: the later one only when it is closer; a tie goes before.
        const bool nearest = (flags & GST_SEEK_FLAG_SNAP_BEFORE) != 0;
        // With key frames 50 and 100, frame 80 goes to 100 (20 frames away against 30), while
        // frame 75 is 25 from both and stays with 50. A snap after without the snap-before flag
        // takes the later one at any distance.
        if (next.found && (!nearest || next.number - frame < frame - key.number)) key = next;
    }
    const GstClockTime keyTime = key.number * state.interval;
    // These flags move the segment to the key frame. Without them it keeps the requested start:
    // for 3.2 s with a key frame at 2 s, pictures go out from 2 s on so they can be decoded, and
    // those before 3.2 s fall outside the segment.
    if (flags & (GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE | GST_SEEK_FLAG_SNAP_AFTER)) {
        segment.start = segment.position = segment.time = keyTime;
    }
    // Without a key frame before it, the seek starts from the first record
    // and waits for one, as a player does.
    state.walk->restart(key.offset, key.number, 0);
    // Sound is stamped afresh from the key frame's time, which keeps it in step with the pictures:
    // a key frame 100 at 40 ms puts sound record 0 at 4 s.
    state.audioBase = keyTime;
    state.audioFirstNumber = 0;
    state.audioEnd = keyTime;
    state.position.store(keyTime);
    GST_DEBUG_OBJECT(demux,
                     "seek to %" GST_TIME_FORMAT ": key frame %d at offset %" G_GUINT64_FORMAT,
                     GST_TIME_ARGS(static_cast<GstClockTime>(start)), static_cast<int>(key.number),
                     static_cast<guint64>(key.offset));

    // Flush-stop lets the pads take data again and, being TRUE, sets running time back to zero. It
    // also drops the segment downstream had, hence needSegment below.
    if (flush) {
        GstEvent* flushStop = gst_event_new_flush_stop(TRUE);
        gst_event_set_seqnum(flushStop, seqnum);
        PushToSources(demux, flushStop);
    }
    // Forgets what the pads last returned; a flushing or EOS result from before the seek would
    // otherwise count against the first new pushes.
    gst_flow_combiner_reset(demux->flows);
    state.segment = segment;
    state.seqnum = seqnum;
    state.needSegment = true;
    state.videoDiscont = state.audioDiscont = true;
    // Pairs with the segment-done message that PauseWith posts at the end of the segment, under
    // the same sequence number.
    if (segment.flags & GST_SEGMENT_FLAG_SEGMENT) {
        GstMessage* message =
            gst_message_new_segment_start(GST_OBJECT(demux), GST_FORMAT_TIME, segment.position);
        gst_message_set_seqnum(message, seqnum);
        gst_element_post_message(GST_ELEMENT(demux), message);
    }
    // The task takes the stream lock for each step, so Loop cannot run before the unlock, when the
    // new state is complete.
    gst_pad_start_task(demux->sinkPad, Loop, demux, nullptr);
    GST_PAD_STREAM_UNLOCK(demux->sinkPad);
    return TRUE;
}

gboolean SourceEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
    auto* demux = KAPL_DEMUX(parent);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
        const gboolean done = Seek(demux, event);
        // An event function owns its event. Seek only reads it, so it is released here;
        // gst_pad_event_default releases the others itself.
        gst_event_unref(event);
        return done;
    }
    return gst_pad_event_default(pad, parent, event);
}

// May be called on any thread while the task runs, so it touches only atomics and, through
// DurationOf, what `started` guards. A format other than time fails these queries.
gboolean SourceQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
    auto* demux = KAPL_DEMUX(parent);
    DemuxState& state = *demux->state;
    switch (GST_QUERY_TYPE(query)) {
        case GST_QUERY_DURATION: {
            GstFormat format;
            gst_query_parse_duration(query, &format, nullptr);
            const GstClockTime duration = DurationOf(state);
            if (format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(duration)) return FALSE;
            gst_query_set_duration(query, GST_FORMAT_TIME, static_cast<gint64>(duration));
            return TRUE;
        }
        case GST_QUERY_POSITION: {
            GstFormat format;
            gst_query_parse_position(query, &format, nullptr);
            const GstClockTime position = state.position.load();
            if (format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(position)) return FALSE;
            gst_query_set_position(query, GST_FORMAT_TIME, static_cast<gint64>(position));
            return TRUE;
        }
        case GST_QUERY_SEEKING: {
            GstFormat format;
            gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
            if (format != GST_FORMAT_TIME) return FALSE;
            const GstClockTime duration = DurationOf(state);
            // Not seekable until started, in line with Seek, which refuses until then. An end of
            // -1 stands for an unknown duration.
            gst_query_set_seeking(
                query, GST_FORMAT_TIME, state.started.load(), 0,
                GST_CLOCK_TIME_IS_VALID(duration) ? static_cast<gint64>(duration) : -1);
            return TRUE;
        }
        default:
            return gst_pad_query_default(pad, parent, query);
    }
}

// Pull mode alone is not enough: seeks and the key-frame scan jump about the file, so upstream
// must be seekable too. If the peer does not answer the query, activation fails.
gboolean SinkActivate(GstPad* pad, GstObject*) {
    GstQuery* query = gst_query_new_scheduling();
    bool pull = false;
    if (gst_pad_peer_query(pad, query)) {
        pull = gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL,
                                                        GST_SCHEDULING_FLAG_SEEKABLE);
    }
    gst_query_unref(query);
    if (!pull) {
        GST_WARNING_OBJECT(pad, "upstream cannot be read in pull mode; kapldemux needs it");
        return FALSE;
    }
    return gst_pad_activate_mode(pad, GST_PAD_MODE_PULL, TRUE);
}

gboolean SinkActivateMode(GstPad* pad, GstObject* parent, GstPadMode mode, gboolean active) {
    auto* demux = KAPL_DEMUX(parent);
    if (mode != GST_PAD_MODE_PULL) return FALSE;
    if (active) {
        demux->state->flushing.store(false);
        return gst_pad_start_task(pad, Loop, demux, nullptr);
    }
    // The flag is raised first so that a long walk gives up; gst_pad_stop_task then waits for the
    // step under way to end.
    demux->state->flushing.store(true);
    return gst_pad_stop_task(pad);
}

// Goes over the addresses of the members so that they can be set to null, which PushToSources and
// PushAudio test for and which leaves room for the pads of the next recording.
void RemoveSourcePads(KaplDemux* demux) {
    for (GstPad** pad : {&demux->videoPad, &demux->audioPad}) {
        if (*pad == nullptr) continue;
        gst_flow_combiner_remove_pad(demux->flows, *pad);
        gst_element_remove_pad(GST_ELEMENT(demux), *pad);
        *pad = nullptr;
    }
}

// The task must not be running. The walk goes before the window it was given. With `started`
// false, the next run reads the header again and sets the interval and frame rate, which are left
// alone here.
void ResetState(KaplDemux* demux) {
    DemuxState& state = *demux->state;
    state.walk.reset();
    state.window.reset();
    state.started.store(false);
    state.header = {};
    gst_segment_init(&state.segment, GST_FORMAT_TIME);
    state.needSegment = true;
    state.seqnum = 0;
    state.videoDiscont = state.audioDiscont = true;
    state.audioBase = 0;
    state.audioFirstNumber = 0;
    state.audioEnd = 0;
    std::memset(state.playedAudio, 0, sizeof state.playedAudio);
    state.position.store(GST_CLOCK_TIME_NONE);
    state.source.resetFlow();
}

// On the way up, the reset comes before the parent's handler, which activates the sink pad and so
// starts the task. On the way down it comes after it, once the pads are deactivated and the task
// has stopped.
GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
    auto* demux = KAPL_DEMUX(element);
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) ResetState(demux);
    const GstStateChangeReturn result =
        GST_ELEMENT_CLASS(kapl_demux_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
        RemoveSourcePads(demux);
        ResetState(demux);
    }
    return result;
}

void Finalize(GObject* object) {
    auto* demux = KAPL_DEMUX(object);
    delete demux->state;
    gst_flow_combiner_free(demux->flows);
    G_OBJECT_CLASS(kapl_demux_parent_class)->finalize(object);
}

}  // namespace

static void kapl_demux_class_init(KaplDemuxClass* klass) {
    GST_DEBUG_CATEGORY_INIT(kapl_demux_debug, "kapldemux", 0, "KAP recording demuxer");
    G_OBJECT_CLASS(klass)->finalize = Finalize;
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    element->change_state = ChangeState;
    gst_element_class_add_static_pad_template(element, &g_sinkTemplate);
    gst_element_class_add_static_pad_template(element, &g_videoTemplate);
    gst_element_class_add_static_pad_template(element, &g_audioTemplate);
    gst_element_class_set_static_metadata(
        element, "KAP recording demuxer", "Codec/Demuxer",
        "Splits a KAP recording into its KADC video frames and 8 kHz sound blocks, as a player "
        "plays them",
        "KAPLSDK developers");
}

// The state is made after the sink pad, since its pull source is built on that pad.
static void kapl_demux_init(KaplDemux* demux) {
    demux->sinkPad = gst_pad_new_from_static_template(&g_sinkTemplate, "sink");
    gst_pad_set_activate_function(demux->sinkPad, SinkActivate);
    gst_pad_set_activatemode_function(demux->sinkPad, SinkActivateMode);
    gst_element_add_pad(GST_ELEMENT(demux), demux->sinkPad);
    demux->videoPad = nullptr;
    demux->audioPad = nullptr;
    demux->flows = gst_flow_combiner_new();
    demux->state = new DemuxState(demux->sinkPad);
    gst_segment_init(&demux->state->segment, GST_FORMAT_TIME);
}

namespace kapl::gst {

// Primary rank lets autopluggers such as decodebin pick this element for video/x-kap without being
// told to.
gboolean RegisterDemux(GstPlugin* plugin) {
    return gst_element_register(plugin, "kapldemux", GST_RANK_PRIMARY, KAPL_TYPE_DEMUX);
}

}  // namespace kapl::gst
