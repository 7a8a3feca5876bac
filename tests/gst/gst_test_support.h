// What the GStreamer tests share: the demuxer of a recording under two
// harnesses (its video and its sound pad), the buffers and events they
// collect, and the pictures of decoded frames.
#pragma once

#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <string>
#include <vector>

#include "kadclib/encoder.h"

namespace kapl::gst::testing {

// A buffer as a pad sent it.
struct Sent {
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    bool delta = false;
    bool discont = false;
    std::vector<uint8_t> bytes;
    GstBuffer* buffer = nullptr;  // owned; released with the collection
};

struct Collected {
    std::vector<Sent> buffers;
    std::vector<GstEvent*> events;  // owned
    GstCaps* caps = nullptr;        // the last caps event's

    Collected() = default;
    Collected(const Collected&) = delete;
    Collected& operator=(const Collected&) = delete;
    Collected(Collected&& other) noexcept { *this = std::move(other); }
    Collected& operator=(Collected&& other) noexcept;
    ~Collected();

    bool has(GstEventType type) const;
    // The last segment event's segment.
    GstSegment segment() const;
};

// filesrc ! kapldemux, with a harness on the video pad and one on the sound
// pad (when the recording has sound), each made as the demuxer adds its pad.
class DemuxHarness {
  public:
    explicit DemuxHarness(const std::string& path);
    ~DemuxHarness();
    DemuxHarness(const DemuxHarness&) = delete;
    DemuxHarness& operator=(const DemuxHarness&) = delete;

    // Everything up to the end of the stream (an EOS on each pad); the
    // buffers and events that came since the last call.
    Collected videoToEnd() { return ToEnd(video_); }
    Collected audioToEnd() { return ToEnd(audio_); }
    // Takes the demuxer down to READY and plays it again from the start,
    // new pads, new harnesses.
    void restart();
    // Sends `event` upstream from the video pad's harness.
    bool sendUpstream(GstEvent* event) { return gst_harness_push_upstream_event(video_, event); }

    GstHarness* video() const { return video_; }
    GstHarness* audio() const { return audio_; }
    GstElement* demux() const { return demux_; }

  private:
    static Collected ToEnd(GstHarness* harness);
    static void PadAdded(GstElement* element, GstPad* pad, gpointer self);
    static void NoMorePads(GstElement* element, gpointer self);
    void WaitForPads();

    GMutex lock_;
    GCond changed_;
    bool allPads_ = false;
    GstElement* source_ = nullptr;
    GstElement* demux_ = nullptr;
    GstHarness* video_ = nullptr;
    GstHarness* audio_ = nullptr;
};

// kadcdec under a harness, fed with the demuxer's buffers and caps; the
// pictures it sends, in order.
std::vector<Sent> Decode(GstCaps* caps, const std::vector<Sent>& frames);

// Whether an I420 buffer of width x height holds exactly `picture`.
bool SamePicture(GstBuffer* buffer, int width, int height, const kadc::Picture& picture);

}  // namespace kapl::gst::testing
