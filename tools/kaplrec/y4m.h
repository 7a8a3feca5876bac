// YUV4MPEG2 video: the plain 4:2:0 frames that kaplrec makes recordings from
// and exports them to.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "kadclib/encoder.h"
#include "tools/kaplrec/output_file.h"

namespace kaplrec {

struct Y4mFormat {
    int32_t width = 0;
    int32_t height = 0;
    int32_t rateNumerator = 0;
    int32_t rateDenominator = 0;
    std::string colourSpace;  // the C parameter as written; empty when there is none
};

// The header kaplrec writes: progressive, square pixels, 4:2:0 with JPEG
// siting, the most common way of writing such a stream, so that a file in
// this form comes back byte for byte from make then export.
std::string Y4mHeaderLine(int32_t width, int32_t height, int framesPerSecond);

class Y4mReader {
  public:
    // Opens and reads the stream header. Throws ToolError (STATUS_UNREADABLE)
    // for a missing file or a header that is not YUV4MPEG2, and for a chroma
    // format other than 4:2:0.
    explicit Y4mReader(const std::string& path);
    ~Y4mReader();
    Y4mReader(const Y4mReader&) = delete;
    Y4mReader& operator=(const Y4mReader&) = delete;

    const Y4mFormat& format() const { return format_; }
    // Reads the next frame into `picture` (of the stream's size, no pitch
    // padding). False at the end of the stream; throws ToolError for a frame
    // that is cut short or has no FRAME marker.
    bool next(kadc::Picture& picture);
    uint64_t framesRead() const { return frames_; }

  private:
    std::string path_;
    std::FILE* file_ = nullptr;
    Y4mFormat format_;
    uint64_t frames_ = 0;
};

// Appends one frame, "FRAME\n" and the planes without padding.
void WriteY4mFrame(OutputFile& out, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                   int32_t width, int32_t height, int32_t lumaPitch, int32_t chromaPitch);

}  // namespace kaplrec
