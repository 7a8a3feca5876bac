/*
 * Reads and writes YUV4MPEG2 streams: a text header line, then for each frame a marker line and
 * the raw Y, U and V planes. The Y4mReader constructor checks the file and parses the header into
 * format_, and each next() then continues from the same file position, so frames come strictly in
 * file order. Y4mHeaderLine and WriteY4mFrame are the output side; the header line has to be
 * written once, before the first frame.
 */
#include "tools/kaplrec/y4m.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "tools/kaplrec/tool_error.h"

namespace kaplrec {

namespace {

constexpr std::string_view SIGNATURE = "YUV4MPEG2";
constexpr std::string_view FRAME_MARKER = "FRAME";
// Bounds what ReadLine collects from a file that has no newline, such as a large binary one.
constexpr size_t MAX_LINE = 4096;

// Reads up to and without the next newline; false at the end of the file
// before any byte. Throws for a line longer than a header can be.
bool ReadLine(std::FILE* file, std::string& line, const std::string& path) {
    line.clear();
    for (;;) {
        const int c = std::fgetc(file);
        // A last line without a newline still counts as a line; only an end with nothing read
        // reports false.
        if (c == EOF) return !line.empty();
        if (c == '\n') return true;
        line.push_back(static_cast<char>(c));
        if (line.size() > MAX_LINE) {
            throw ToolError(path + ": not a YUV4MPEG2 stream (a header line has no end)",
                            STATUS_UNREADABLE);
        }
    }
}

bool ParsePositive(std::string_view text, int32_t& value) {
    // Nine digits give at most 999999999, which fits in int32_t, so the loop below cannot
    // overflow.
    if (text.empty() || text.size() > 9) return false;
    int32_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + (c - '0');
    }
    value = result;
    return result > 0;
}

}  // namespace

std::string Y4mHeaderLine(int32_t width, int32_t height, int framesPerSecond) {
    return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" +
           std::to_string(framesPerSecond) + ":1 Ip A1:1 C420jpeg XYSCSS=420JPEG\n";
}

Y4mReader::Y4mReader(const std::string& path) : path_(path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        throw ToolError(path + ": no such file", STATUS_UNREADABLE);
    }
    if (std::filesystem::is_directory(path, error)) {
        throw ToolError(path + ": is a directory, not a YUV4MPEG2 stream", STATUS_UNREADABLE);
    }
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) throw ToolError(path + ": cannot be opened", STATUS_UNREADABLE);
    // Has to come before the first read from the file, as setvbuf requires.
    std::setvbuf(file_, nullptr, _IOFBF, size_t{1} << 20);

    // The destructor does not run for a constructor that throws, so the file is closed here first.
    const auto fail = [&](const std::string& why) {
        std::fclose(file_);
        file_ = nullptr;
        throw ToolError(path + ": " + why, STATUS_UNREADABLE);
    };
    std::string line;
    // The signature must be the whole first word: "YUV4MPEG2" followed by a space or the end of
    // the line passes, "YUV4MPEG21" does not.
    if (!ReadLine(file_, line, path) || line.compare(0, SIGNATURE.size(), SIGNATURE) != 0 ||
        (line.size() > SIGNATURE.size() && line[SIGNATURE.size()] != ' ')) {
        fail("not a YUV4MPEG2 stream (it does not start with \"YUV4MPEG2 \")");
    }
    std::string_view rest(line);
    rest.remove_prefix(SIGNATURE.size());
    // Takes one parameter a round. From " W352 H288" the token is "W352" and rest keeps " H288",
    // whose space is stripped in the next round. When a parameter is repeated, the last one wins.
    while (!rest.empty()) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        const size_t end = rest.find(' ');
        const std::string_view token = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        // Trailing spaces leave an empty token, on which substr(1) and front() below would be
        // invalid.
        if (token.empty()) continue;
        const std::string_view value = token.substr(1);
        switch (token.front()) {
            case 'W':
                if (!ParsePositive(value, format_.width))
                    fail("the width W" + std::string(value) + " is not a size");
                break;
            case 'H':
                if (!ParsePositive(value, format_.height))
                    fail("the height H" + std::string(value) + " is not a size");
                break;
            case 'F': {
                // Both sides of the colon must be positive: F30000:1001 is taken, F25 and F0:0 are
                // not.
                const size_t colon = value.find(':');
                if (colon == std::string_view::npos ||
                    !ParsePositive(value.substr(0, colon), format_.rateNumerator) ||
                    !ParsePositive(value.substr(colon + 1), format_.rateDenominator)) {
                    fail("the frame rate F" + std::string(value) + " is not a ratio");
                }
                break;
            }
            case 'C':
                format_.colourSpace = std::string(value);
                break;
            default:  // interlacing, aspect, comments: a recording has no place for them
                break;
        }
    }
    // ParsePositive refuses 0, so a field that is still 0 here means its parameter never appeared.
    if (format_.width == 0 || format_.height == 0) fail("the header gives no picture size");
    if (format_.rateNumerator == 0) fail("the header gives no frame rate");
    const std::string& c = format_.colourSpace;
    // A header without C is taken as 4:2:0. The names are compared whole, so a deeper format such
    // as 420p10 is refused although it begins with 420.
    if (!c.empty() && c != "420" && c != "420jpeg" && c != "420mpeg2" && c != "420paldv") {
        fail("its frames are C" + c +
             "; recordings hold 8-bit 4:2:0 (C420, C420jpeg, C420mpeg2 or C420paldv)");
    }
}

Y4mReader::~Y4mReader() {
    if (file_ != nullptr) std::fclose(file_);
}

bool Y4mReader::next(kadc::Picture& picture) {
    std::string line;
    // The stream ends normally only here, between frames; running out of bytes inside a plane
    // throws below.
    if (!ReadLine(file_, line, path_)) return false;
    const std::string frame = "frame " + std::to_string(frames_);
    // Only the start of the line is compared, so parameters after FRAME are accepted and ignored.
    if (line.compare(0, FRAME_MARKER.size(), FRAME_MARKER) != 0) {
        throw ToolError(path_ + ": " + frame + " does not start with FRAME", STATUS_UNREADABLE);
    }
    // A picture that already has the stream's size is reused, so a caller that passes the same one
    // each time gets it overwritten.
    if (picture.width != format_.width || picture.height != format_.height) {
        picture = kadc::Picture(format_.width, format_.height);
    }
    const size_t luma = static_cast<size_t>(picture.width) * picture.height;
    const size_t chroma = static_cast<size_t>(picture.chromaWidth) * picture.chromaHeight;
    if (std::fread(picture.y.data(), 1, luma, file_) != luma ||
        std::fread(picture.u.data(), 1, chroma, file_) != chroma ||
        std::fread(picture.v.data(), 1, chroma, file_) != chroma) {
        throw ToolError(path_ + ": " + frame + " is cut short", STATUS_UNREADABLE);
    }
    // Counted only once all three planes are in, so the frame numbers in the messages start at 0.
    ++frames_;
    return true;
}

void WriteY4mFrame(OutputFile& out, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                   int32_t width, int32_t height, int32_t lumaPitch, int32_t chromaPitch) {
    out.write("FRAME\n", 6);
    for (int32_t row = 0; row < height; ++row) {
        // Written row by row because the pitch may be larger than the width; the bytes between
        // rows must not reach the file.
        out.write(y + static_cast<size_t>(row) * lumaPitch, static_cast<size_t>(width));
    }
    // Rounded up so that an odd last column or row keeps its chroma: a 5 by 3 picture has chroma
    // planes of 3 by 2.
    const int32_t chromaWidth = (width + 1) / 2;
    const int32_t chromaHeight = (height + 1) / 2;
    for (const uint8_t* plane : {u, v}) {
        for (int32_t row = 0; row < chromaHeight; ++row) {
            out.write(plane + static_cast<size_t>(row) * chromaPitch,
                      static_cast<size_t>(chromaWidth));
        }
    }
}

}  // namespace kaplrec
