// kapldemux, kadcdec and the typefinder under GStreamer's test harness, on
// recordings whose played frames and sound are known (tests/kaplrec's
// fixtures, with the frames a player shows of each), and playbin playing a
// recording as an application would.
#include <gst/base/gsttypefindhelper.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "gst/plugin.h"
#include "tests/fixtures/recording_builder.h"
#include "tests/gst/gst_test_support.h"
#include "tests/kaplrec/fixtures.h"
#include "tools/kaplrec/played_media.h"
#include "tools/kaplrec/recording_file.h"
#include "tools/test_pattern.h"

namespace kapl::gst::testing {
namespace {

namespace fx = kaplrec::testing;

// One frame at 25 frames a second, and also the length of one sound block: 320 one-byte samples at
// 8000 Hz last 40 ms. Frame and block numbers therefore share one time scale.
constexpr GstClockTime FRAME_25 = 40 * GST_MSECOND;

// Rounds down, so a time inside a frame counts as that frame: 400 ms gives 10, 399 ms gives 9. The
// result is a place in the recording, not in the list of buffers, which is what shows up frames
// left out.
uint64_t FrameOf(const Sent& sent, GstClockTime interval = FRAME_25) {
    return sent.pts / interval;
}

// The expected bytes of sound block `block`, brought to exactly 320 bytes so that they compare
// equal to a whole buffer from the sound pad.
std::vector<uint8_t> Tone(int block) {
    std::vector<uint8_t> tone = tools::ToneBlock(block);
    tone.resize(320);
    return tone;
}

// A missing field, or one that is not an int, leaves `value` at -1, so a comparison with a real
// size fails instead of reading garbage. Only the first structure of the caps is looked at.
int IntField(GstCaps* caps, const char* name) {
    gint value = -1;
    gst_structure_get_int(gst_caps_get_structure(caps, 0), name, &value);
    return value;
}

TEST(KaplDemux, CapsTimestampsAndTheEndOfACleanRecording) {
    const fx::Fixture f = fx::CleanRecording();
    DemuxHarness demux(f.path);
    const Collected video = demux.videoToEnd();
    const Collected audio = demux.audioToEnd();

    // An assertion, not an expectation: the lines below take the caps apart and need them to be
    // there.
    ASSERT_NE(video.caps, nullptr);
    const GstStructure* s = gst_caps_get_structure(video.caps, 0);
    EXPECT_STREQ(gst_structure_get_name(s), "video/x-kadc");
    EXPECT_EQ(IntField(video.caps, "width"), fx::WIDTH);
    EXPECT_EQ(IntField(video.caps, "height"), fx::HEIGHT);
    gint num = 0, den = 0;
    EXPECT_TRUE(gst_structure_get_fraction(s, "framerate", &num, &den));
    EXPECT_EQ(num, 25);
    EXPECT_EQ(den, 1);
    ASSERT_NE(audio.caps, nullptr);
    // The whole caps are compared, so a field too many fails as well as a wrong value.
    GstCaps* sound =
        gst_caps_from_string("audio/x-raw, format=U8, rate=8000, channels=1, layout=interleaved");
    EXPECT_TRUE(gst_caps_is_equal(audio.caps, sound)) << gst_caps_to_string(audio.caps);
    gst_caps_unref(sound);
    // Both pads have to open and close their stream. segment() gives an undefined format when no
    // segment event came, so the format check also covers a missing one.
    for (const Collected* pad : {&video, &audio}) {
        EXPECT_TRUE(pad->has(GST_EVENT_STREAM_START));
        EXPECT_TRUE(pad->has(GST_EVENT_EOS));
        const GstSegment segment = pad->segment();
        EXPECT_EQ(segment.format, GST_FORMAT_TIME);
        EXPECT_EQ(segment.start, 0u);
    }

    // Has to stop the test on a mismatch, since the loop indexes the buffers by frame number.
    ASSERT_EQ(video.buffers.size(), size_t{fx::FRAMES});
    for (int i = 0; i < fx::FRAMES; ++i) {
        const Sent& frame = video.buffers[i];
        EXPECT_EQ(frame.pts, i * FRAME_25) << i;
        EXPECT_EQ(frame.duration, FRAME_25) << i;
        // Frames whose number is a multiple of KEY_EVERY are key frames and must not carry the
        // delta flag; frame 0 is one of them.
        EXPECT_EQ(frame.delta, i % fx::KEY_EVERY != 0) << i;
        // Only the start of the stream is a discontinuity; in a clean recording no later frame may
        // claim one.
        EXPECT_EQ(frame.discont, i == 0) << i;
    }
    ASSERT_EQ(audio.buffers.size(), size_t{fx::FRAMES});
    for (int i = 0; i < fx::FRAMES; ++i) {
        EXPECT_EQ(audio.buffers[i].pts, i * FRAME_25) << i;
        EXPECT_EQ(audio.buffers[i].duration, FRAME_25) << i;
        // Block i is due with frame i, so its number gives both its time and its tone.
        EXPECT_EQ(audio.buffers[i].bytes, Tone(i)) << i;
    }
}

// The frame interval and the frame rate come from the header's flag, the
// duration from its frame count; a recording without sound has no sound pad.
TEST(KaplDemux, FrameIntervalAndDurationFromTheHeader) {
    struct Case {
        int32_t rateFlag;
        int framesPerSecond;
        GstClockTime interval;
    };
    // At 30 frames a second the interval is a whole 33 ms, not a thirtieth of a second: frame 4 is
    // due at 132 ms although the caps say 30/1.
    for (const Case c : {Case{0, 25, 40 * GST_MSECOND}, Case{1, 30, 33 * GST_MSECOND}}) {
        SCOPED_TRACE(c.framesPerSecond);
        kapl::testing::RecordingBuilder builder({64, 48, c.rateFlag, 0, 0});
        builder.key().delta().delta().key().delta();
        // Deliberately not the five frames written above, so that the duration shows where it came
        // from: 7 x 40 = 280 ms or 7 x 33 = 231 ms, where counting frames would give 200 or 165
        // ms.
        builder.setTotalFrames(7);
        DemuxHarness demux(builder.write());
        const Collected video = demux.videoToEnd();
        ASSERT_NE(video.caps, nullptr);
        gint num = 0, den = 0;
        gst_structure_get_fraction(gst_caps_get_structure(video.caps, 0), "framerate", &num, &den);
        EXPECT_EQ(num, c.framesPerSecond);
        ASSERT_EQ(video.buffers.size(), 5u);
        for (size_t i = 0; i < video.buffers.size(); ++i) {
            EXPECT_EQ(video.buffers[i].pts, i * c.interval);
            EXPECT_EQ(video.buffers[i].duration, c.interval);
        }
        gint64 duration = -1;
        GstPad* pad = gst_element_get_static_pad(demux.demux(), "video_0");
        EXPECT_TRUE(gst_pad_query_duration(pad, GST_FORMAT_TIME, &duration));
        gst_object_unref(pad);
        EXPECT_EQ(duration, static_cast<gint64>(7 * c.interval));
        // The lookup gives null for a pad that does not exist, which is what is wanted here; a pad
        // that is found comes with a reference to release.
        GstPad* soundPad = gst_element_get_static_pad(demux.demux(), "audio_0");
        EXPECT_EQ(soundPad, nullptr);
        if (soundPad != nullptr) gst_object_unref(soundPad);
    }
}

// Sound that stops while the pictures go on: the sound pad is told of the
// silent time (a GAP), so that its sink does not wait for blocks that never
// come.
TEST(KaplDemux, SilenceWhilePicturesGoOnIsAGap) {
    kapl::testing::RecordingBuilder builder({64, 48, 0, 0, 0});
    // A single sound block beside the first of 60 frames: sound covers 0 to 40 ms, pictures run to
    // 2400 ms.
    builder.key().audio();
    for (int i = 1; i < 60; ++i) builder.delta();
    DemuxHarness demux(builder.write());
    const Collected video = demux.videoToEnd();
    const Collected audio = demux.audioToEnd();
    ASSERT_EQ(video.buffers.size(), 60u);
    ASSERT_EQ(audio.buffers.size(), 1u);
    // Zero stands for no gap seen yet. The first gap has to start at 40 ms, where the only block
    // ends, and each later one exactly where the one before it ended, so the silence has no holes
    // or overlaps.
    GstClockTime silentUntil = 0;
    for (GstEvent* event : audio.events) {
        if (GST_EVENT_TYPE(event) != GST_EVENT_GAP) continue;
        GstClockTime start = 0, duration = 0;
        gst_event_parse_gap(event, &start, &duration);
        EXPECT_EQ(start, silentUntil == 0 ? FRAME_25 : silentUntil);
        silentUntil = start + duration;
    }
    // The gaps may trail the pictures by a second and one frame. The last frame is due at 2360 ms,
    // so they have to reach past 2360 - 1000 - 40 = 1320 ms. With no gap at all the value is still
    // 0 and this fails.
    EXPECT_GT(silentUntil, 59 * FRAME_25 - GST_SECOND - FRAME_25);
}

// Damage as a player meets it: the frames it shows (by number and picture)
// and the sound it plays are what the demuxer sends and kadcdec decodes.
TEST(KaplDemux, DamageGivesTheFramesAndSoundAPlayerPlays) {
    // `shown` pairs the number of a frame in the recording with the number of the pattern it
    // pictures. The first is checked against timestamps, the second against decoded pixels.
    const std::vector<fx::Fixture> fixtures = {fx::CleanRecording(), fx::DamagedRecording(),
                                               fx::CutShortRecording(), fx::NoKeyFrameRecording()};
    for (const fx::Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        DemuxHarness demux(f.path);
        const Collected video = demux.videoToEnd();
        EXPECT_TRUE(video.has(GST_EVENT_EOS));
        // The loops below index both lists together, so the counts have to agree before they run.
        ASSERT_EQ(video.buffers.size(), f.shown.size());
        for (size_t i = 0; i < f.shown.size(); ++i) {
            EXPECT_EQ(FrameOf(video.buffers[i]), f.shown[i].first) << i;
        }
        // A recording that shows no frame has nothing to decode, and an empty list of buffers is
        // already its full result.
        if (!f.shown.empty()) {
            const std::vector<Sent> pictures = Decode(video.caps, video.buffers);
            ASSERT_EQ(pictures.size(), f.shown.size());
            for (size_t i = 0; i < f.shown.size(); ++i) {
                EXPECT_EQ(FrameOf(pictures[i]), f.shown[i].first) << i;
                EXPECT_TRUE(SamePicture(pictures[i].buffer, fx::WIDTH, fx::HEIGHT,
                                        fx::PatternFrame(f.shown[i].second)))
                    << "frame " << f.shown[i].first;
            }
        }
        // Each first frame after a stretch the player passed over is a
        // discontinuity.
        for (size_t i = 1; i < f.shown.size(); ++i) {
            // Frames 4 and 5 in a row are continuous; 4 followed by 7 makes 7 a discontinuity. The
            // loop starts at 1 because the first frame has none before it to compare with.
            const bool gap = f.shown[i].first != f.shown[i - 1].first + 1;
            EXPECT_EQ(video.buffers[i].discont, gap) << "frame " << f.shown[i].first;
        }
        // Without sound blocks there is no sound to compare, so the rest of the pass is left out.
        if (f.audioBlocks == 0) continue;
        const Collected audio = demux.audioToEnd();
        EXPECT_TRUE(audio.has(GST_EVENT_EOS));
        ASSERT_EQ(audio.buffers.size(), f.playedBlocks.size());
        for (size_t i = 0; i < f.playedBlocks.size(); ++i) {
            // Blocks keep the time of their own number even when earlier ones were not played, so
            // sound does not slide forward over damage.
            EXPECT_EQ(FrameOf(audio.buffers[i]), uint64_t(f.playedBlocks[i])) << i;
            EXPECT_EQ(audio.buffers[i].bytes, Tone(f.playedBlocks[i])) << i;
        }
    }
}

// A player plays a block shorter than 320 bytes with what earlier records
// left in the decoder's input buffer behind it; so does the demuxer. The
// blocks played are kaplrec's, which plays a recording as the library does.
TEST(KaplDemux, ShortSoundBlocksPlayAsAPlayerPlaysThem) {
    const fx::Fixture f = fx::ShortToneRecording(100);
    // Filled by kaplrec's walk over the same recording and used as the reference. The callback
    // copies 320 bytes for each block, and those copies are what outlives the scope below.
    std::vector<std::vector<uint8_t>> played;
    {
        // The scope ends kaplrec's file and decoder before the demuxer opens the same recording.
        const kaplrec::RecordingFile file(f.path);
        kaplrec::FrameDecoder decoder(f.path, file.header());
        kaplrec::PlayedMedia media(decoder, nullptr,
                                   [&](const kaplrec::WalkRecord&, const uint8_t* block) {
                                       played.emplace_back(block, block + 320);
                                   });
        kaplrec::WalkRecords(file, decoder.inputCapacity(), media);
    }
    ASSERT_EQ(played.size(), size_t{fx::FRAMES});
    DemuxHarness demux(f.path);
    const Collected audio = demux.audioToEnd();
    ASSERT_EQ(audio.buffers.size(), played.size());
    for (size_t i = 0; i < played.size(); ++i) {
        EXPECT_EQ(audio.buffers[i].bytes, played[i]) << i;
        // Guards the fixture: were a played block the same as the full tone, the comparison above
        // would pass without showing that the bytes behind a short block matter.
        EXPECT_NE(audio.buffers[i].bytes, Tone(static_cast<int>(i))) << i;
    }
}

// A seek in time goes to the key frame at or before the frame due then, as
// a player's seek to that frame does; with KEY_UNIT the segment starts
// there, without it at the time asked for. A snap after goes to the next
// key frame, to the nearest the closer one (a tie before), and where no key
// frame follows to the one before.
TEST(KaplDemux, SeekLandsOnAKeyFrame) {
    // `to` is the time asked for, `keyFrame` the frame the first buffer must be, `segmentStart`
    // what the new segment must say. The last two differ when KEY_UNIT is absent.
    struct Case {
        GstClockTime to;
        GstSeekFlags flags;
        int keyFrame;
        GstClockTime segmentStart;
    };
    const auto keyUnit = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT);
    const auto snapAfter = static_cast<GstSeekFlags>(keyUnit | GST_SEEK_FLAG_SNAP_AFTER);
    const auto nearest = static_cast<GstSeekFlags>(keyUnit | GST_SEEK_FLAG_SNAP_NEAREST);
    // At 40 ms a frame, 600 ms is frame 15, five from key frames 10 and 20 alike: the tie goes to
    // 10. 680 ms is frame 17, seven from 10 and three from 20, so nearest takes 20. 399 ms is
    // still frame 9 and falls back to 0, while 400 ms is frame 10 itself. 1160 ms is frame 29,
    // with no key frame after it, so even a snap after lands on 20.
    const Case cases[] = {
        {600 * GST_MSECOND, keyUnit, 10, 400 * GST_MSECOND},
        {600 * GST_MSECOND, GST_SEEK_FLAG_FLUSH, 10, 600 * GST_MSECOND},
        {399 * GST_MSECOND, keyUnit, 0, 0},
        {400 * GST_MSECOND, keyUnit, 10, 400 * GST_MSECOND},
        {1160 * GST_MSECOND, keyUnit, 20, 800 * GST_MSECOND},
        {0, keyUnit, 0, 0},
        {600 * GST_MSECOND, snapAfter, 20, 800 * GST_MSECOND},
        {600 * GST_MSECOND, nearest, 10, 400 * GST_MSECOND},
        {680 * GST_MSECOND, nearest, 20, 800 * GST_MSECOND},
        {1160 * GST_MSECOND, snapAfter, 20, 800 * GST_MSECOND},
    };
    const fx::Fixture f = fx::CleanRecording();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "seek to " << c.to / GST_MSECOND << " ms");
        DemuxHarness demux(f.path);
        // Playing both pads to the end first empties the harness queues, so what is collected
        // after the seek belongs to the seek alone. It also means that the seek reaches a demuxer
        // that has already sent its EOS.
        const Collected first = demux.videoToEnd();
        const Collected firstAudio = demux.audioToEnd();
        // Rate 1.0 with a start and no stop: the stream has to run from the key frame to the end
        // of the recording again.
        ASSERT_TRUE(demux.sendUpstream(gst_event_new_seek(
            1.0, GST_FORMAT_TIME, c.flags, GST_SEEK_TYPE_SET, c.to, GST_SEEK_TYPE_NONE, 0)));
        const Collected video = demux.videoToEnd();
        const Collected audio = demux.audioToEnd();
        EXPECT_TRUE(video.has(GST_EVENT_FLUSH_START));
        EXPECT_TRUE(video.has(GST_EVENT_FLUSH_STOP));
        // segment() returns the last segment event's, here the one sent after the flush.
        EXPECT_EQ(video.segment().start, c.segmentStart);
        // From the key frame to the end nothing may be missing, including frames due before the
        // time asked for: with FLUSH alone the segment starts at 600 ms, yet buffers start at 400
        // ms, since the decoder needs them to build the picture due at 600 ms.
        const size_t expected = fx::FRAMES - c.keyFrame;
        ASSERT_EQ(video.buffers.size(), expected);
        EXPECT_EQ(video.buffers[0].pts, c.keyFrame * FRAME_25);
        EXPECT_FALSE(video.buffers[0].delta);
        EXPECT_TRUE(video.buffers[0].discont);
        EXPECT_EQ(video.buffers.back().pts, (fx::FRAMES - 1) * FRAME_25);
        // Sound starts again at the key frame's time too, with the block of the same number, so
        // both pads resume together.
        ASSERT_EQ(audio.buffers.size(), expected);
        EXPECT_EQ(audio.buffers[0].pts, c.keyFrame * FRAME_25);
        EXPECT_EQ(audio.buffers[0].bytes, Tone(c.keyFrame));
        gint64 position = -1;
        GstPad* pad = gst_element_get_static_pad(demux.demux(), "video_0");
        EXPECT_TRUE(gst_pad_query_position(pad, GST_FORMAT_TIME, &position));
        gst_object_unref(pad);
        // The position is the start time of the last frame sent, not the end of the stream.
        EXPECT_EQ(position, static_cast<gint64>((fx::FRAMES - 1) * FRAME_25));
    }
}

// A seek with a stop ends the stream at the stop, the frames due before it
// sent; so does a demuxer brought back from READY after a play to the end.
TEST(KaplDemux, SeekWithAStopAndPlayingAgain) {
    const fx::Fixture f = fx::CleanRecording();
    DemuxHarness demux(f.path);
    // The collection is a temporary and releases its buffers and events at the end of this
    // statement; the call is needed to empty the queue before the seek.
    EXPECT_EQ(demux.videoToEnd().buffers.size(), size_t{fx::FRAMES});
    demux.audioToEnd();
    const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT);
    // Key frame 10 is due at 400 ms, and frame 20 at 800 ms is the first one outside. That leaves
    // frames 10 to 19: ten buffers, the last at 760 ms.
    ASSERT_TRUE(demux.sendUpstream(gst_event_new_seek(1.0, GST_FORMAT_TIME, flags,
                                                      GST_SEEK_TYPE_SET, 400 * GST_MSECOND,
                                                      GST_SEEK_TYPE_SET, 800 * GST_MSECOND)));
    const Collected video = demux.videoToEnd();
    const Collected audio = demux.audioToEnd();
    EXPECT_EQ(video.segment().stop, 800 * GST_MSECOND);
    ASSERT_EQ(video.buffers.size(), 10u);
    EXPECT_EQ(video.buffers.front().pts, 400 * GST_MSECOND);
    EXPECT_EQ(video.buffers.back().pts, 760 * GST_MSECOND);
    EXPECT_TRUE(audio.has(GST_EVENT_EOS));
    for (const Sent& block : audio.buffers) EXPECT_LT(block.pts, 800 * GST_MSECOND);

    // The full count and the zero segment start below show that neither the seek's start nor its
    // stop outlives READY. The harnesses are new, so nothing collected before mixes in.
    demux.restart();
    const Collected again = demux.videoToEnd();
    ASSERT_EQ(again.buffers.size(), size_t{fx::FRAMES});
    EXPECT_EQ(again.buffers.front().pts, 0u);
    EXPECT_EQ(again.segment().start, 0u);
}

// kadcdec's pictures are the frames that were encoded, byte for byte.
TEST(KadcDec, PicturesAreTheEncodedFrames) {
    const fx::Fixture f = fx::CleanRecording();
    DemuxHarness demux(f.path);
    const Collected video = demux.videoToEnd();
    // The demuxer's own buffers and caps are fed on, so flags and timestamps reach the decoder as
    // an application would see them.
    const std::vector<Sent> pictures = Decode(video.caps, video.buffers);
    ASSERT_EQ(pictures.size(), size_t{fx::FRAMES});
    for (int i = 0; i < fx::FRAMES; ++i) {
        EXPECT_EQ(pictures[i].pts, i * FRAME_25);
        EXPECT_EQ(pictures[i].duration, FRAME_25);
        EXPECT_TRUE(SamePicture(pictures[i].buffer, fx::WIDTH, fx::HEIGHT, fx::PatternFrame(i)))
            << i;
    }
}

// As a player does: after the start and after a flush, frames before the
// next key frame are passed over; a frame that does not decode is dropped
// and leaves the picture the next delta builds on as it was.
TEST(KadcDec, DeltaFramesWithoutTheirReference) {
    // The encoder carries its reference from call to call, so the order of the three calls below
    // matters: d1 builds on k0, and d2 on d1. Each payload is returned by value and can be fed
    // several times and in another order.
    kadc::Encoder encoder(fx::WIDTH, fx::HEIGHT);
    const auto encode = [&](int frame, bool key) {
        return *encoder.encode(fx::PatternFrame(frame).view(), key);
    };
    const std::vector<uint8_t> k0 = encode(0, true), d1 = encode(1, false), d2 = encode(2, false);
    // Bytes that the decoder is expected to reject, sent once as a delta and once as a key frame.
    const std::vector<uint8_t> garbage(200, 0x55);
    // `key` decides only how the buffer is flagged, not what its payload holds; that is how the
    // garbage can pass for a key frame.
    struct Frame {
        const std::vector<uint8_t>* payload;  // null: a flush
        bool key;
    };
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        std::vector<int> shown;  // pattern frames of the pictures
    };
    // After the flush d2 is passed over, although its reference was decoded earlier, and pictures
    // resume with k0. In the last two cases the rejected payload leaves the picture alone: d1
    // still finds k0, and d2 still finds d1, so their pictures come out exact.
    const Case cases[] = {
        {"a delta first", {{&d1, false}, {&k0, true}, {&d1, false}, {&d2, false}}, {0, 1, 2}},
        {"a delta after a flush",
         {{&k0, true}, {&d1, false}, {nullptr, false}, {&d2, false}, {&k0, true}, {&d1, false}},
         {0, 1, 0, 1}},
        {"a delta that does not decode", {{&k0, true}, {&garbage, false}, {&d1, false}}, {0, 1}},
        {"a key frame that does not decode ends the wait",
         {{&k0, true}, {&d1, false}, {&garbage, true}, {&d2, false}},
         {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new decoder for each case, so that no picture or waiting state carries over.
        GstHarness* harness = gst_harness_new("kadcdec");
        // The size is written out here and has to agree with fx::WIDTH and fx::HEIGHT, which the
        // encoder and SamePicture use.
        gst_harness_set_src_caps_str(harness,
                                     "video/x-kadc, width=160, height=120, "
                                     "framerate=25/1");
        GstClockTime pts = 0;
        for (const Frame& frame : c.frames) {
            if (frame.payload == nullptr) {
                gst_harness_push_event(harness, gst_event_new_flush_start());
                // The flush discards the segment, so a new one has to follow before the next
                // buffer. `pts` runs on across it.
                gst_harness_push_event(harness, gst_event_new_flush_stop(TRUE));
                GstSegment segment;
                gst_segment_init(&segment, GST_FORMAT_TIME);
                gst_harness_push_event(harness, gst_event_new_segment(&segment));
                continue;
            }
            GstBuffer* buffer = gst_buffer_new_memdup(frame.payload->data(), frame.payload->size());
            GST_BUFFER_PTS(buffer) = pts;
            GST_BUFFER_DURATION(buffer) = FRAME_25;
            pts += FRAME_25;
            // A buffer without this flag counts as a key frame, so it has to be set on each delta.
            if (!frame.key) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
            // Holds for skipped and undecodable frames too: dropping one must not stop the stream
            // with an error.
            EXPECT_EQ(gst_harness_push(harness, buffer), GST_FLOW_OK);
        }
        gst_harness_push_event(harness, gst_event_new_eos());
        std::vector<GstBuffer*> out;
        while (GstBuffer* buffer = gst_harness_try_pull(harness)) out.push_back(buffer);
        // Skipped and dropped frames must give no buffer at all, so the count is checked before
        // pictures are matched by index.
        ASSERT_EQ(out.size(), c.shown.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_TRUE(SamePicture(out[i], fx::WIDTH, fx::HEIGHT, fx::PatternFrame(c.shown[i])))
                << i;
            gst_buffer_unref(out[i]);
        }
        gst_harness_teardown(harness);
    }
}

// What one playback left behind. When neither EOS nor an error came in time, `ended` is false and
// `error` is empty.
struct PlaybinRun {
    int videoBuffers = 0;
    int audioBuffers = 0;
    bool ended = false;
    bool seeked = false;
    std::string error;
    std::vector<std::string> factories;
};

// Runs on the sink's streaming thread, hence the atomic increment; `counter` points into the
// PlaybinRun of the Play call that is waiting.
void CountBuffer(GstElement*, GstBuffer*, GstPad*, gpointer counter) {
    g_atomic_int_inc(static_cast<gint*>(counter));
}

// Called for each element in the bin. An element made without a factory has no name to note and is
// skipped. The factory is borrowed from the element, and its name is copied.
void NoteFactory(const GValue* value, gpointer names) {
    auto* element = GST_ELEMENT(g_value_get_object(value));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory != nullptr) {
        static_cast<std::vector<std::string>*>(names)->push_back(GST_OBJECT_NAME(factory));
    }
}

// Plays `path` in playbin to its end; with `seekTo`, first prerolls and seeks
// there (FLUSH, KEY_UNIT).
PlaybinRun Play(const std::string& path, GstClockTime seekTo = GST_CLOCK_TIME_NONE) {
    PlaybinRun run;
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    GstElement* videoSink = gst_element_factory_make("fakesink", nullptr);
    GstElement* audioSink = gst_element_factory_make("fakesink", nullptr);
    // Without sync the sinks take buffers as fast as they are decoded, so a run does not last as
    // long as the recording. fakesink emits handoff only when signal-handoffs is set.
    g_object_set(videoSink, "sync", FALSE, "signal-handoffs", TRUE, nullptr);
    g_object_set(audioSink, "sync", FALSE, "signal-handoffs", TRUE, nullptr);
    g_signal_connect(videoSink, "handoff", G_CALLBACK(CountBuffer), &run.videoBuffers);
    g_signal_connect(audioSink, "handoff", G_CALLBACK(CountBuffer), &run.audioBuffers);
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    // playbin takes over the floating references of both sinks, which is why they are not released
    // separately below.
    g_object_set(playbin, "uri", uri, "video-sink", videoSink, "audio-sink", audioSink, nullptr);
    g_free(uri);
    GstBus* bus = gst_element_get_bus(playbin);
    if (GST_CLOCK_TIME_IS_VALID(seekTo)) {
        gst_element_set_state(playbin, GST_STATE_PAUSED);
        // The seek needs a prerolled pipeline, so the state change is waited for. Buffers that
        // preroll the sinks raise preroll-handoff, not handoff, and so are not counted as played.
        gst_element_get_state(playbin, nullptr, nullptr, 60 * GST_SECOND);
        run.seeked = gst_element_seek_simple(
            playbin, GST_FORMAT_TIME,
            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), seekTo);
        // A flushing seek makes the sinks preroll again; this waits until they hold data from the
        // new position.
        gst_element_get_state(playbin, nullptr, nullptr, 60 * GST_SECOND);
    }
    gst_element_set_state(playbin, GST_STATE_PLAYING);
    // Gives null after two minutes without either message, which leaves `ended` false instead of
    // hanging the test.
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, 120 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) run.ended = true;
    if (message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        run.error = error->message;
        g_error_free(error);
    }
    if (message != nullptr) gst_message_unref(message);
    // The names are gathered before the state goes to NULL, while the elements playbin chose for
    // the recording are still in it.
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(playbin));
    gst_iterator_foreach(elements, NoteFactory, &run.factories);
    gst_iterator_free(elements);
    gst_object_unref(bus);
    // Stops the streaming threads, so the handoff callbacks no longer write into `run` when it is
    // returned. An element also has to be in NULL before its last reference goes.
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    return run;
}

TEST(Playbin, PlaysARecordingToItsEnd) {
    const std::string path = fx::TempPath("sample.kap");
    // 50 frames at 25 a second, two seconds in all. A result of 0 ends the test here, before
    // playbin is given the path.
    ASSERT_GT(tools::WriteTestPatternRecording(path, 352, 288, 50, 25), 0u);
    const PlaybinRun run = Play(path);
    EXPECT_TRUE(run.ended) << run.error;
    EXPECT_EQ(run.videoBuffers, 50);
    EXPECT_EQ(run.audioBuffers, 50);
    // Shows that playbin found the two elements by itself, through the typefinder and their caps,
    // as nothing here names them to it.
    const auto has = [&](const char* name) {
        return std::find(run.factories.begin(), run.factories.end(), name) != run.factories.end();
    };
    EXPECT_TRUE(has("kapldemux"));
    EXPECT_TRUE(has("kadcdec"));

    // A seek to 1.2 s plays from the key frame at 1 s (frame 25) on.
    const PlaybinRun seeked = Play(path, 1200 * GST_MSECOND);
    EXPECT_TRUE(seeked.seeked);
    EXPECT_TRUE(seeked.ended) << seeked.error;
    // Frames 25 to 49 remain after the key frame, 25 pictures and as many sound blocks.
    EXPECT_EQ(seeked.videoBuffers, 25);
    EXPECT_EQ(seeked.audioBuffers, 25);
}

TEST(Typefind, KnowsRecordingsAndNothingElse) {
    const std::vector<uint8_t> recording = kapl::testing::RecordingBuilder().key().delta().build();
    // Exactly the first 64 bytes, with no record behind them; `shortHeader` below stops at 40,
    // inside that header.
    std::vector<uint8_t> headerOnly(recording.begin(), recording.begin() + 64);
    std::vector<uint8_t> wrongMagic = recording;
    wrongMagic[3] = 0x05;
    std::vector<uint8_t> noSize = recording;
    // Clears bytes 4 to 11 and leaves the magic as it is, so the magic alone must not be enough.
    std::memset(noSize.data() + 4, 0, 8);
    std::vector<uint8_t> shortHeader(recording.begin(), recording.begin() + 40);
    // A complete 44-byte WAV header with no samples: PCM, one channel, 8 bits, 8000 Hz (0x1f40),
    // the same sound format the demuxer sends.
    std::vector<uint8_t> wav = {'R', 'I', 'F',  'F',  36,  0,   0,    0,    'W', 'A', 'V',
                                'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,   1,   0,
                                1,   0,   0x40, 0x1f, 0,   0,   0x40, 0x1f, 0,   0,   1,
                                0,   8,   0,    'd',  'a', 't', 'a',  0,    0,   0,   0};
    std::vector<uint8_t> y4m(200, 0x80);
    const char* y4mHead = "YUV4MPEG2 W2 H2 F25:1 C420jpeg\nFRAME\n";
    // Copied without the terminating zero; the rest of the 200 bytes stays at 0x80 as picture
    // data.
    std::memcpy(y4m.data(), y4mHead, std::strlen(y4mHead));
    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        GstTypeFindProbability ours;  // GST_TYPE_FIND_NONE: not ours
    };
    // The same header scores lower when nothing follows it: what comes after it is needed for full
    // certainty.
    const Case cases[] = {
        {"recording", &recording, GST_TYPE_FIND_MAXIMUM},
        {"header alone", &headerOnly, GST_TYPE_FIND_LIKELY},
        {"wrong magic", &wrongMagic, GST_TYPE_FIND_NONE},
        {"no picture size", &noSize, GST_TYPE_FIND_NONE},
        {"cut inside the header", &shortHeader, GST_TYPE_FIND_NONE},
        {"wav", &wav, GST_TYPE_FIND_NONE},
        {"y4m", &y4m, GST_TYPE_FIND_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GstTypeFindProbability probability = GST_TYPE_FIND_NONE;
        GstCaps* caps =
            gst_type_find_helper_for_data(nullptr, c.bytes->data(), c.bytes->size(), &probability);
        // Other typefinders see the same bytes and may recognise them, as with the WAV, so the
        // caps can be set without being ours. The name decides.
        const bool ours = caps != nullptr &&
                          gst_structure_has_name(gst_caps_get_structure(caps, 0), "video/x-kap");
        EXPECT_EQ(ours, c.ours != GST_TYPE_FIND_NONE);
        // When the caps are another type's, the probability is that type's too and says nothing
        // about ours.
        if (ours) {
            EXPECT_EQ(probability, c.ours);
        }
        if (caps != nullptr) gst_caps_unref(caps);
    }
}

}  // namespace
}  // namespace kapl::gst::testing

// GLib allocates a block as it is loaded and keeps it for the process's life;
// the leak check knows it by the loader's frame, which a full stack shows.
extern "C" const char* __lsan_default_options() {
    // Turns off the quick frame-pointer unwinder at allocations, which can stop short in libraries
    // built without frame pointers. The price is slower allocation under the sanitizer.
    return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:_dl_init\n";
}

// GStreamer has to be initialised before the elements are registered, and both come before the
// first test makes an element by name. gst_init removes its own options from argv and leaves the
// rest to GoogleTest. If registration fails, no test runs and the exit code is 1. gst_deinit comes
// last, as GStreamer cannot be used after it.
int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (!kapl::gst::RegisterStatic()) return 1;
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    gst_deinit();
    return result;
}
