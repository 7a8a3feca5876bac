/*
 * Runs the demuxer on a recording and gathers what its pads send, and runs the decoder on those
 * buffers to compare its pictures with known ones. The demuxer's streaming thread reports its pads
 * through signals, each new pad gets a harness, and the constructing thread waits until the last
 * pad is announced. ToEnd then drains one harness into a Collected, which owns the events, caps
 * and buffers it holds. Decode feeds such buffers to a second harness, and SamePicture checks the
 * result plane by plane.
 */
#include "tests/gst/gst_test_support.h"

#include <utility>

namespace kapl::gst::testing {

// Swapping hands this object's old contents to `other`, whose destructor releases them, so nothing
// is released twice. The move constructor relies on this with members that start out empty.
Collected& Collected::operator=(Collected&& other) noexcept {
    std::swap(buffers, other.buffers);
    std::swap(events, other.events);
    std::swap(caps, other.caps);
    return *this;
}

Collected::~Collected() {
    for (Sent& sent : buffers) gst_buffer_unref(sent.buffer);
    for (GstEvent* event : events) gst_event_unref(event);
    if (caps != nullptr) gst_caps_unref(caps);
}

bool Collected::has(GstEventType type) const {
    for (GstEvent* event : events) {
        if (GST_EVENT_TYPE(event) == type) return true;
    }
    return false;
}

// With no segment event the result keeps its undefined format, which callers can test. After a
// seek the later segment overwrites the earlier one. The parsed pointer belongs to the event,
// hence the copy.
GstSegment Collected::segment() const {
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_UNDEFINED);
    for (GstEvent* event : events) {
        if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT) continue;
        const GstSegment* sent = nullptr;
        gst_event_parse_segment(event, &sent);
        gst_segment_copy_into(sent, &segment);
    }
    return segment;
}

DemuxHarness::DemuxHarness(const std::string& path) {
    g_mutex_init(&lock_);
    g_cond_init(&changed_);
    source_ = gst_element_factory_make("filesrc", nullptr);
    demux_ = gst_element_factory_make("kapldemux", nullptr);
    g_object_set(source_, "location", path.c_str(), nullptr);
    gst_element_link(source_, demux_);
    // The pads come once the demuxer has read the header, on its streaming
    // thread, before anything is sent on them.
    g_signal_connect(demux_, "pad-added", G_CALLBACK(PadAdded), this);
    // Both signals are connected before the state changes, or a pad could appear unnoticed.
    g_signal_connect(demux_, "no-more-pads", G_CALLBACK(NoMorePads), this);
    // No bin holds the two elements, so their states are set one by one. The source goes no
    // further than READY; the demuxer reads through its pad.
    gst_element_set_state(source_, GST_STATE_READY);
    gst_element_set_state(demux_, GST_STATE_PLAYING);
    WaitForPads();
}

// READY stops streaming before the harnesses go. Their pointers and `allPads_` have to be reset
// before PLAYING, or WaitForPads would return at once on the last run's flag.
void DemuxHarness::restart() {
    gst_element_set_state(demux_, GST_STATE_READY);
    for (GstHarness** harness : {&audio_, &video_}) {
        if (*harness != nullptr) gst_harness_teardown(*harness);
        *harness = nullptr;
    }
    g_mutex_lock(&lock_);
    allPads_ = false;
    g_mutex_unlock(&lock_);
    gst_element_set_state(demux_, GST_STATE_PLAYING);
    WaitForPads();
}

// The deadline is fixed once, so spurious wake-ups do not extend the minute. On a timeout it
// simply returns; a harness that was not made stays null, and ToEnd gives an empty collection for
// it.
void DemuxHarness::WaitForPads() {
    const gint64 until = g_get_monotonic_time() + 60 * G_TIME_SPAN_SECOND;
    g_mutex_lock(&lock_);
    while (!allPads_ && g_cond_wait_until(&changed_, &lock_, until)) {
    }
    g_mutex_unlock(&lock_);
}

// Runs on the demuxer's streaming thread inside the signal, so the harness is linked before the
// pad's first event. A name such as video_0 goes to `video_`, any other to `audio_`.
void DemuxHarness::PadAdded(GstElement* element, GstPad* pad, gpointer self) {
    auto* harness = static_cast<DemuxHarness*>(self);
    gchar* name = gst_pad_get_name(pad);
    GstHarness* made = gst_harness_new_with_element(element, nullptr, name);
    g_mutex_lock(&harness->lock_);
    (g_str_has_prefix(name, "video") ? harness->video_ : harness->audio_) = made;
    g_mutex_unlock(&harness->lock_);
    g_free(name);
}

void DemuxHarness::NoMorePads(GstElement*, gpointer self) {
    auto* harness = static_cast<DemuxHarness*>(self);
    g_mutex_lock(&harness->lock_);
    // Set under the lock, so the waiter cannot miss it between testing the flag and going to
    // sleep.
    harness->allPads_ = true;
    g_cond_broadcast(&harness->changed_);
    g_mutex_unlock(&harness->lock_);
}

DemuxHarness::~DemuxHarness() {
    // The demuxer stops first, so that no callback uses the harnesses or the lock while they are
    // taken down.
    gst_element_set_state(demux_, GST_STATE_NULL);
    if (audio_ != nullptr) gst_harness_teardown(audio_);
    if (video_ != nullptr) gst_harness_teardown(video_);
    gst_element_set_state(source_, GST_STATE_NULL);
    gst_object_unref(demux_);
    gst_object_unref(source_);
    g_cond_clear(&changed_);
    g_mutex_clear(&lock_);
}

Collected DemuxHarness::ToEnd(GstHarness* harness) {
    Collected collected;
    // A recording without sound has no sound harness; its collection is empty, without even an
    // EOS.
    if (harness == nullptr) return collected;
    for (;;) {
        GstEvent* event = gst_harness_pull_event(harness);
        if (event == nullptr) break;  // none within the harness's minute
        collected.events.push_back(event);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            GstCaps* caps = nullptr;
            gst_event_parse_caps(event, &caps);
            // The event only lends its caps. gst_caps_replace takes a reference of its own and
            // drops that of earlier caps.
            gst_caps_replace(&collected.caps, caps);
        }
        if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) break;
    }
    // Buffers sent before the end are queued by now.
    while (GstBuffer* buffer = gst_harness_try_pull(harness)) {
        Sent sent;
        sent.pts = GST_BUFFER_PTS(buffer);
        sent.duration = GST_BUFFER_DURATION(buffer);
        sent.delta = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        sent.discont = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        sent.bytes.resize(gst_buffer_get_size(buffer));
        gst_buffer_extract(buffer, 0, sent.bytes.data(), sent.bytes.size());
        sent.buffer = buffer;
        collected.buffers.push_back(std::move(sent));
    }
    return collected;
}

std::vector<Sent> Decode(GstCaps* caps, const std::vector<Sent>& frames) {
    GstHarness* harness = gst_harness_new("kadcdec");
    // The harness takes over the caps it is given, so it gets a copy and the caller keeps its own.
    gst_harness_set_src_caps(harness, gst_caps_copy(caps));
    for (const Sent& frame : frames) {
        // The push consumes a reference; the extra one keeps the caller's frames usable
        // afterwards.
        gst_harness_push(harness, gst_buffer_ref(frame.buffer));
    }
    gst_harness_push_event(harness, gst_event_new_eos());
    std::vector<Sent> pictures;
    while (GstBuffer* buffer = gst_harness_try_pull(harness)) {
        Sent sent;
        sent.pts = GST_BUFFER_PTS(buffer);
        sent.duration = GST_BUFFER_DURATION(buffer);
        sent.delta = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        sent.buffer = buffer;
        pictures.push_back(std::move(sent));
    }
    gst_harness_teardown(harness);
    return pictures;
}

// Compares visible pixels only, row by row, since the two sides may pad their rows differently.
// Chroma sizes round up: 160 x 120 has 80 x 60 chroma, and a width of 5 would have 3. A buffer
// that cannot be mapped at this size counts as different.
bool SamePicture(GstBuffer* buffer, int width, int height, const kadc::Picture& picture) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, width, height);
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return false;
    const kadc::PictureView view = picture.view();
    const struct {
        const uint8_t* plane;
        int pitch;
        int width;
        int height;
    } planes[3] = {{view.y, view.lumaPitch, width, height},
                   {view.u, view.chromaPitch, (width + 1) / 2, (height + 1) / 2},
                   {view.v, view.chromaPitch, (width + 1) / 2, (height + 1) / 2}};
    // Ends both loops at the first difference without returning, so the frame is still unmapped.
    bool same = true;
    for (guint p = 0; p < 3 && same; ++p) {
        const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, p));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p);
        for (int row = 0; row < planes[p].height && same; ++row) {
            same = std::equal(data + row * stride, data + row * stride + planes[p].width,
                              planes[p].plane + row * planes[p].pitch);
        }
    }
    gst_video_frame_unmap(&frame);
    return same;
}

}  // namespace kapl::gst::testing
