// Encoding a clip in a format people share: one GStreamer pipeline that
// takes the pictures and the sound a player shows and plays, encodes them
// and muxes them into a file. Only in builds with GStreamer (the native one).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/kaplrec/frame_decoder.h"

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

class ClipEncoder {
  public:
    // Builds and starts the pipeline writing `location`; `name` is the
    // output as the user named it, for messages. Throws ToolError when an
    // element is missing or the pipeline does not start.
    ClipEncoder(const std::string& name, const std::string& location, ClipContainer container,
                ClipQuality quality, int32_t width, int32_t height, int framesPerSecond,
                bool withAudio);
    ~ClipEncoder();
    ClipEncoder(const ClipEncoder&) = delete;
    ClipEncoder& operator=(const ClipEncoder&) = delete;

    // A picture shown `index` frame intervals after the clip's start.
    void frame(const PictureRef& picture, uint64_t index);
    // An audio block (320 samples, 8000 Hz, unsigned 8-bit) played `index`
    // blocks after the clip's start.
    void audio(const uint8_t* block, uint64_t index);
    // Ends the streams and waits until the file is complete. Throws ToolError
    // when the pipeline failed.
    void finish();

    // "GStreamer 1.22.0"
    static std::string GStreamerVersion();

  private:
    struct Pipeline;
    std::unique_ptr<Pipeline> pipeline_;
};

// SHA-256 of a file as 64 hex digits (GLib's checksum). Throws ToolError
// when it cannot be read.
std::string Sha256OfFile(const std::string& path);

}  // namespace kaplrec
