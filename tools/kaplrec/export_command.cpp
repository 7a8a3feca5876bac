// export: the pictures a player shows and the sound it plays, whole or a
// part of the recording: as YUV4MPEG2 and WAV (lossless, every build) or,
// in builds with GStreamer, encoded as MP4, Matroska or WebM.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "kaplsdk_version.h"
#include "nlohmann/json.hpp"
#include "tools/kaplrec/clip_range.h"
#include "tools/kaplrec/commands.h"
#include "tools/kaplrec/tool_error.h"
#include "tools/kaplrec/walk_ahead.h"
#include "tools/kaplrec/wav.h"
#include "tools/kaplrec/y4m.h"
#ifdef KAPLREC_WITH_GSTREAMER
#include "tools/kaplrec/clip_encoder.h"
#endif

namespace kaplrec {

namespace {

// Turns a recording, or a part of it, into a video file, with the sound in a WAV file beside it or
// inside the clip. RunExport settles options, output names and the frame range before it creates
// an output, then sends the records from the range's key frame through ClipWalker. For YUV4MPEG2
// the walker's sinks write pictures and sound as they come. For an encoded clip the sinks stay
// empty: the walk only decodes, counts and collects failures, and ClipEncoder then fills the
// temporary file. Outputs get their names after that, and the summary and manifest come last
// because they describe finished files.
bool EndsWith(const std::string& path, const char* tail) {
    const std::string t(tail);
    // Without this test the unsigned subtraction below would wrap for a path shorter than the
    // tail.
    if (path.size() < t.size()) return false;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = path[path.size() - t.size() + i];
        // Only the path's letters are folded to lower case, so `tail` has to be given in lower
        // case: "CLIP.MP4" matches ".mp4", but a tail of ".MP4" would match no path.
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != t[i]) return false;
    }
    return true;
}

// Names that ask for an encoded clip; any other name is YUV4MPEG2.
bool NamesClip(const std::string& path) {
    return EndsWith(path, ".mp4") || EndsWith(path, ".mkv") || EndsWith(path, ".webm");
}

// The records from the clip's key frame up to its end, as playback plays
// them: each picture decoded, each audio block with what a player plays.
class ClipWalker final : public WalkVisitor {
  public:
    using FrameSink = std::function<void(uint64_t index, const PictureRef& picture)>;
    using AudioSink = std::function<void(uint64_t index, const uint8_t* block)>;

    // Keeps references to the decoder and the range, so both must outlive the walker. Either sink
    // may be empty; decoding and counting go on without it.
    ClipWalker(FrameDecoder& decoder, const ClipRange& range, FrameSink onFrame, AudioSink onAudio)
        : decoder_(decoder),
          range_(range),
          onFrame_(std::move(onFrame)),
          onAudio_(std::move(onAudio)) {}

    void record(const WalkRecord& record) override {
        // Only a video record ends the walk. With an end frame of 100, audio blocks stored between
        // frames 99 and 100 still belong to the clip, and frame 100 itself is neither decoded nor
        // counted.
        if (record.isVideo() && record.number >= range_.endFrame) {
            done_ = true;
            return;
        }
        // Set before the test for skipped records, so a skipped first block still fixes the
        // origin: if block 40 is skipped, block 41 reaches the sink with index 1.
        if (!record.isVideo() && !firstBlock_) firstBlock_ = record.number;
        if (record.skipped) return;
        // Must come before audio and video part ways. A 200-byte audio block is played with 120
        // bytes left by earlier records, and those may be video, so copying only audio payloads
        // would change the sound.
        audio_.copy(record.payload, record.length);
        if (!record.isVideo()) {
            ++blocks;
            if (onAudio_) onAudio_(record.number - *firstBlock_, audio_.block());
            return;
        }
        // A record that fails to decode gives no picture and leaves no filler in its place, so the
        // export can hold fewer frames than the range spans.
        if (decoder_.decode(record.type, record.payload, record.length)) {
            if (frames == 0) firstShown = record.number;
            lastShown = record.number;
            ++frames;
            // The sink has to use the picture before it returns, since the next decode overwrites
            // the planes it points to.
            if (onFrame_) onFrame_(record.number - range_.firstFrame, decoder_.picture());
        } else {
            failures.push_back(SurveyVisitor::DecodeFailure(record.offset, record.number,
                                                            record.type, record.length));
        }
    }
    void gap(const WalkGap&) override {}
    bool keepGoing() override { return !done_; }

    uint64_t frames = 0;
    uint64_t blocks = 0;
    // This and lastShown keep their 0 when nothing decodes, so they mean something only when
    // `frames` is above 0.
    uint64_t firstShown = 0;
    uint64_t lastShown = 0;
    std::vector<Problem> failures;

  private:
    FrameDecoder& decoder_;
    const ClipRange& range_;
    FrameSink onFrame_;
    AudioSink onAudio_;
    PlayedAudio audio_;
    // Optional, so that a first block numbered 0 still counts as set.
    std::optional<uint64_t> firstBlock_;
    bool done_ = false;
};

#ifdef KAPLREC_WITH_GSTREAMER
// Multiplies in whole milliseconds and divides once at the end, so no rounding adds up over the
// frames: at 40 ms a frame, frame 250 is 10000 ms, or 10.0 seconds.
nlohmann::ordered_json FramePoint(uint64_t frame, const RecordingHeader& header) {
    return {{"frame", frame},
            {"time", FrameTime(frame, header)},
            {"seconds", static_cast<double>(frame * header.frameIntervalMs()) / 1000.0}};
}
#endif

}  // namespace

// Failures leave as exceptions. Damage inside the range is not one of them: it is printed, listed
// in the manifest, and the status is still STATUS_OK.
int RunExport(const std::string& path, const std::string& out, const ExportOptions& options,
              bool force) {
    const bool y4m = !NamesClip(out);
#ifdef KAPLREC_WITH_GSTREAMER
    // For a .y4m output this value stays as it is; the codecs derived from it are read only for
    // encoded clips.
    ClipContainer container = ClipContainer::kMp4;
    if (!y4m) ClipContainerOf(out, container);
    ClipQuality quality = ClipQuality::kHigh;
    if (options.quality == "medium") {
        quality = ClipQuality::kMedium;
    } else if (options.quality == "low") {
        quality = ClipQuality::kLow;
    } else if (options.quality != "high") {
        // Checked for .y4m exports too, although the quality has no effect on them.
        throw ToolError("--quality " + options.quality + ": choose high, medium or low",
                        STATUS_UNREADABLE);
    }
#else
    if (!y4m) {
        throw ToolError(out +
                        ": this build of kaplrec exports YUV4MPEG2 (.y4m) and WAV only; "
                        "the Linux build also writes .mp4, .mkv and .webm");
    }
    if (!options.manifest.empty()) {
        throw ToolError(
            "--manifest: this build of kaplrec writes no manifest; the Linux build does");
    }
#endif
    if (!y4m && !options.audio.empty()) {
        throw ToolError("--audio is for .y4m exports: " + out + " carries the sound itself");
    }
    // A bound that was not given stays empty, which is different from a position of 0.
    std::optional<Position> from, to;
    if (!options.from.empty()) from = ParsePosition(options.from, "--from");
    if (!options.to.empty()) to = ParsePosition(options.to, "--to");

    const std::vector<std::string> inputs{path};
    std::vector<std::string> outputs{out};
    if (!options.audio.empty()) outputs.push_back(options.audio);
    if (!options.manifest.empty()) outputs.push_back(options.manifest);
    // All names are checked before any work, because the manifest's OutputFile is not created
    // until the export is finished, and a refusal then would come after the whole encoding. Each
    // name is compared with those before it: with three outputs, 1 with 0, then 2 with 0 and 1.
    for (size_t i = 0; i < outputs.size(); ++i) {
        CheckOutputPath(outputs[i], force, inputs);
        for (size_t j = 0; j < i; ++j) {
            if (outputs[i] == outputs[j]) throw ToolError(outputs[i] + ": named for two outputs");
        }
    }

    RecordingFile file(path);
    const RecordingHeader& header = file.header();
    const ClipRange range = FindClipRange(file, from, to);
    FrameDecoder decoder(path, header);

    // Created only once the recording, the range and the decoder have been accepted, so a refusal
    // by any of them leaves no temporary file to remove.
    OutputFile video(out, force, inputs);
    // Declared before `wav`, which writes into it: locals are destroyed in reverse order, so the
    // writer goes first.
    std::unique_ptr<OutputFile> audio;
    std::unique_ptr<WavWriter> wav;
    ClipWalker::FrameSink onFrame;
    ClipWalker::AudioSink onAudio;
#ifdef KAPLREC_WITH_GSTREAMER
    std::unique_ptr<ClipEncoder> encoder;
    const ClipCodecs codecs = CodecsOf(container, quality);
#endif
    if (y4m) {
        const std::string head =
            Y4mHeaderLine(header.width, header.height, header.framesPerSecond());
        // The stream header has to precede the first frame, so it is written before the walk
        // starts.
        video.write(head.data(), head.size());
        onFrame = [&](uint64_t, const PictureRef& p) {
            WriteY4mFrame(video, p.y, p.u, p.v, p.width, p.height, p.lumaPitch, p.chromaPitch);
        };
        if (!options.audio.empty()) {
            audio = std::make_unique<OutputFile>(options.audio, force, inputs);
            wav = std::make_unique<WavWriter>(*audio);
            onAudio = [&](uint64_t, const uint8_t* block) {
                // Each block is written at its full 320 bytes whatever its payload's length: at
                // 8000 one-byte samples a second, 40 ms of sound.
                wav->write(block, PlayedAudio::BLOCK_BYTES);
            };
        }
    } else {
#ifdef KAPLREC_WITH_GSTREAMER
        ClipSpan span;
        span.framesPerSecond = header.framesPerSecond();
        // A seek is asked for only when the clip leaves out something at the start or the end.
        span.seek = range.firstFrame > 0 || range.endFrame < range.recordingFrames;
        // Milliseconds to nanoseconds, widened to 64 bits first: at 40 ms a frame the interval is
        // 40,000,000, and frame 250 starts at 10,000,000,000, which 32 bits cannot hold.
        const uint64_t interval = uint64_t{header.frameIntervalMs()} * 1000000u;
        span.start = range.firstFrame * interval;
        if (range.endFrame < range.recordingFrames) span.stop = range.endFrame * interval;
        // The encoder writes to the temporary file of `video`, so nothing may be written through
        // `video` itself in this branch. The commit below then names the clip just as it does a
        // .y4m file.
        encoder = std::make_unique<ClipEncoder>(out, path, video.temporaryPath(), container,
                                                quality, range.survey.playedAudioBlocks > 0, span);
#endif
    }

    ClipWalker walker(decoder, range, onFrame, onAudio);
    WalkStart start;
    start.offset = range.firstOffset;
    // The walk starts in the middle of the file, so it is told the number of the first frame
    // there. Record numbers then agree with the range's bounds, which ClipWalker compares them
    // with.
    start.videoNumber = range.firstFrame;
    WalkRecordsAhead(file, decoder.inputCapacity(), walker, start);
    // Thrown before the encoder runs and before any commit, so no output appears. A .y4m export
    // goes on and consists of its header line alone.
    if (walker.frames == 0 && !y4m) {
        throw ToolError(path + ": no frame of the range decodes; nothing was exported");
    }
#ifdef KAPLREC_WITH_GSTREAMER
    // The clip itself: the plugin's elements read the recording again, as
    // the walk above did, and the encoders take what they give.
    if (encoder) encoder->run();
#endif
    // The WAV file must be finished before its OutputFile is committed, because commit() closes
    // the file.
    if (wav) wav->finish();
    video.commit();
    if (audio) audio->commit();

    if (!range.startNote.empty()) std::printf("%s: %s\n", out.c_str(), range.startNote.c_str());
    std::string format = "YUV4MPEG2";
#ifdef KAPLREC_WITH_GSTREAMER
    if (!y4m) {
        format = codecs.container + " (" + codecs.video +
                 (range.survey.playedAudioBlocks > 0 ? " and " + codecs.audio : "") + ", quality " +
                 ClipQualityName(quality) + ")";
    }
#endif
    std::string span;
    // The end frame is exclusive, so the last frame is one less while the end time is that of the
    // end frame: 250 to 500 prints as "250 to 499" with the time of frame 500. The test also keeps
    // the subtraction from wrapping at 0.
    if (range.endFrame > range.firstFrame) {
        span = " (" + std::to_string(range.firstFrame) + " to " +
               std::to_string(range.endFrame - 1) + ", " + FrameTime(range.firstFrame, header) +
               " to " + FrameTime(range.endFrame, header) + ")";
    }
    std::printf("%s: %llu frames%s of %dx%d at %d frames a second, %s\n", out.c_str(),
                static_cast<unsigned long long>(walker.frames), span.c_str(), header.width,
                header.height, header.framesPerSecond(), format.c_str());
    if (y4m && audio) {
        std::printf("%s: %llu audio blocks\n", options.audio.c_str(),
                    static_cast<unsigned long long>(walker.blocks));
    } else if (!y4m) {
        std::printf("%s: %llu audio blocks of sound\n", out.c_str(),
                    static_cast<unsigned long long>(walker.blocks));
    }
    // The range's own problems and the decode failures come from separate passes, so they are
    // merged and sorted by offset to read in file order.
    std::vector<Problem> damage = range.problems;
    damage.insert(damage.end(), walker.failures.begin(), walker.failures.end());
    std::sort(damage.begin(), damage.end(),
              [](const Problem& a, const Problem& b) { return a.offset < b.offset; });
    for (const Problem& p : damage) {
        std::printf("%s: damage in the range: %s %s\n", out.c_str(), p.kindName(),
                    p.describe().c_str());
    }

#ifdef KAPLREC_WITH_GSTREAMER
    // Built after the commits, since the hashes and the size are read from the outputs under their
    // final names.
    if (!options.manifest.empty()) {
        nlohmann::ordered_json m;
        m["tool"] = {{"name", "kaplrec"}, {"version", KAPLREC_VERSION}};
        m["library"] = {{"name", "KAPLSDK"}, {"version", KAPL_VERSION_STRING}};
        m["gstreamer"] = ClipEncoder::GStreamerVersion();
        m["recording"] = {{"path", path},
                          {"sha256", Sha256OfFile(path)},
                          {"bytes", file.size()},
                          {"width", header.width},
                          {"height", header.height},
                          {"framesPerSecond", header.framesPerSecond()},
                          {"frames", range.recordingFrames},
                          {"duration", FrameTime(range.recordingFrames, header)}};
        std::error_code sizeError;
        // The error_code form does not throw; a size that cannot be read is recorded as 0.
        const uint64_t bytes = std::filesystem::file_size(out, sizeError);
        nlohmann::ordered_json exported = {
            {"path", out}, {"sha256", Sha256OfFile(out)}, {"bytes", sizeError ? 0 : bytes}};
        if (y4m) {
            exported["format"] = "yuv4mpeg2";
            exported["video"] = {{"codec", "raw I420"}};
            if (audio) {
                exported["audioFile"] = {{"path", options.audio},
                                         {"sha256", Sha256OfFile(options.audio)},
                                         {"codec", "pcm u8 8000 Hz mono"}};
            }
        } else {
            exported["format"] = codecs.container;
            exported["quality"] = ClipQualityName(quality);
            exported["video"] = {{"codec", codecs.video}, {"encoder", codecs.videoSetting}};
            // The same condition decides whether the encoder is given sound, so the manifest lists
            // an audio codec only for a clip made with it.
            if (range.survey.playedAudioBlocks > 0) {
                exported["audio"] = {{"codec", codecs.audio},
                                     {"encoder", codecs.audioSetting},
                                     {"rate", codecs.audioRate},
                                     {"channels", 1},
                                     {"from", "8000 Hz unsigned 8-bit mono, resampled"}};
            }
        }
        m["export"] = exported;
        nlohmann::ordered_json r;
        // The start asked for and the start used can differ: a request for frame 260 whose key
        // frame is 250 gives 260 here and 250 in "from".
        r["requestedFrom"] = FramePoint(range.requestedFrom, header);
        r["from"] = FramePoint(range.firstFrame, header);
        r["from"]["offset"] = range.firstOffset;
        r["to"] = FramePoint(range.endFrame, header);
        r["to"]["exclusive"] = true;
        r["lastFrame"] = range.endFrame - 1;  // a clip has at least one frame
        r["framesShown"] = walker.frames;
        r["firstShown"] = walker.firstShown;
        r["lastShown"] = walker.lastShown;
        r["audioBlocks"] = walker.blocks;
        if (!range.startNote.empty()) r["startNote"] = range.startNote;
        m["range"] = r;
        // Made an array explicitly, so that a range without damage gives [] and not null.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const Problem& p : damage) {
            list.push_back({{"kind", p.kindName()},
                            {"offset", p.offset},
                            {"length", p.length},
                            {"description", p.describe()}});
        }
        m["damage"] = list;
        const std::string text = m.dump(2) + "\n";
        OutputFile manifest(options.manifest, force, inputs);
        manifest.write(text.data(), text.size());
        manifest.commit();
        std::printf("%s: manifest of %s\n", options.manifest.c_str(), out.c_str());
    }
#endif
    return STATUS_OK;
}

}  // namespace kaplrec
