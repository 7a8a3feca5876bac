// Encoding a clip in a format people share: one GStreamer pipeline on the
// SDK's plugin elements that reads the recording as a player does, encodes
// the pictures and the sound and muxes them into a file. Only in builds with GStreamer (the native
// one).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kaplrec {

enum class ClipContainer { kMp4, kMatroska, kWebm };
enum class ClipQuality { kHigh, kMedium, kLow };

// The container an output name asks for (.mp4, .mkv, .webm), or nullopt.
bool ClipContainerOf(const std::string& path, ClipContainer& container);
const char* ClipQualityName(ClipQuality quality);

// What a clip is made of, as the manifest and the summary tell it.
struct ClipCodecs {
    std::string container;     // "mp4", "matroska", "webm"
    std::string video;         // "h264", "vp9"
    std::string audio;         // "aac", "opus"
    std::string videoSetting;  // the encoder's quality setting, e.g. "x264enc quantizer=18
                               // (constant quality)"
    std::string audioSetting;
    int audioRate = 48000;
};
ClipCodecs CodecsOf(ClipContainer container, ClipQuality quality);

// The part of the recording a clip takes, in the demuxer's times (frame
// number times the frame interval).
struct ClipSpan {
    bool seek = false;           // false: the whole recording
    uint64_t start = 0;          // nanoseconds: the clip's key frame
    uint64_t stop = UINT64_MAX;  // nanoseconds, not included; UINT64_MAX: the end
    int framesPerSecond = 25;
};

class ClipEncoder {
  public:
    // Builds the pipeline that reads `recording` with the plugin's kapldemux
    // and kadcdec and writes `location`; `name` is the output as the user
    // named it, for messages. Throws ToolError when an element is missing.
    ClipEncoder(const std::string& name, const std::string& recording, const std::string& location,
                ClipContainer container, ClipQuality quality, bool withAudio, const ClipSpan& span);
    ~ClipEncoder();
    ClipEncoder(const ClipEncoder&) = delete;
    ClipEncoder& operator=(const ClipEncoder&) = delete;

    // Runs the pipeline until the file is complete. Throws ToolError when
    // it fails.
    void run();

    // "1.22.0"
    static std::string GStreamerVersion();

  private:
    struct Pipeline;
    std::unique_ptr<Pipeline> pipeline_;
};

// SHA-256 of a file as 64 hex digits (GLib's checksum). Throws ToolError
// when it cannot be read.
std::string Sha256OfFile(const std::string& path);

}  // namespace kaplrec
