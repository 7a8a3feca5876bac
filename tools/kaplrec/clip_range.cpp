/*
 * Turns the positions a user writes into frames, and those frames into a stretch of the file that
 * starts on a key frame playback decodes. ParsePosition works on the text alone and yields a frame
 * number or milliseconds; FrameAt makes a frame of it once the header's frame interval is known.
 * FindClipRange then walks the records once, while RangeVisitor feeds the survey and notes key
 * frames and the end frame's offset. The bounds checks and the choice of start wait until the walk
 * is over, because they need the frame count and the key list.
 */
#include "tools/kaplrec/clip_range.h"

#include <cctype>
#include <limits>

#include "tools/kaplrec/commands.h"
#include "tools/kaplrec/tool_error.h"

namespace kaplrec {

namespace {

// Never returns, so the parser can dereference an optional right after testing it and calling
// this.
[[noreturn]] void Refuse(const std::string& option, const std::string& text) {
    throw ToolError(option + " " + text +
                        ": not a position; write a time (10, 10.5, 10s, 1:30, 0:01:30.250) or "
                        "a frame number (f250 or #250)",
                    STATUS_UNREADABLE);
}

// Digits only, as a number that fits; nullopt otherwise.
std::optional<uint64_t> Digits(const std::string& text) {
    // Twelve digits keep later sums inside 64 bits: even 999999999999 hours, times 3600000, is
    // about 3.6e18 milliseconds.
    if (text.empty() || text.size() > 12) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// A field of seconds with up to three decimals, as milliseconds.
std::optional<uint64_t> Seconds(const std::string& text) {
    const size_t dot = text.find('.');
    // Without a dot, substr takes the whole text. ".5" fails here, since its whole part is empty.
    const auto whole = Digits(text.substr(0, dot));
    if (!whole) return std::nullopt;
    uint64_t ms = *whole * 1000;
    if (dot != std::string::npos) {
        std::string decimals = text.substr(dot + 1);
        if (decimals.empty() || decimals.size() > 3) return std::nullopt;
        // Padding on the right makes the decimals thousandths: "10.5" gives "500", so 10000 + 500
        // = 10500 ms, and "10.05" gives 10050.
        decimals.resize(3, '0');
        const auto fraction = Digits(decimals);
        if (!fraction) return std::nullopt;
        ms += *fraction;
    }
    return ms;
}

// Lets one walk serve two purposes: records and gaps go on to the survey unchanged, and this class
// keeps only what the range needs. It holds the survey by reference, so the survey must outlive
// it.
class RangeVisitor final : public WalkVisitor {
  public:
    RangeVisitor(SurveyVisitor& survey, uint64_t endFrame) : survey_(survey), endFrame_(endFrame) {}
    void record(const WalkRecord& record) override {
        // Comes before the video test so that the survey counts audio records too.
        survey_.record(record);
        if (!record.isVideo()) return;
        if (record.isKey() && !record.skipped) keys.push_back({record.number, record.offset});
        // Skipped frames are compared as well, so the end is found even where playback shows
        // nothing.
        if (record.number == endFrame_) endOffset = record.offset;
    }
    void gap(const WalkGap& gap) override { survey_.gap(gap); }

    std::vector<KeyFrameEntry> keys;  // the key frames playback decodes
    std::optional<uint64_t> endOffset;

  private:
    SurveyVisitor& survey_;
    uint64_t endFrame_;
};

std::string FrameAndTime(uint64_t frame, const RecordingHeader& header) {
    return "frame " + std::to_string(frame) + " (" + FrameTime(frame, header) + ")";
}

}  // namespace

Position ParsePosition(const std::string& text, const std::string& option) {
    Position position;
    if (!text.empty() && (text[0] == 'f' || text[0] == 'F' || text[0] == '#')) {
        const auto frame = Digits(text.substr(1));
        if (!frame) Refuse(option, text);
        position.isFrame = true;
        position.frame = *frame;
        return position;
    }
    std::string rest = text;
    // A dropped "s" leaves rest shorter than text; the size comparison below uses that to refuse
    // "1:30s" while "90s" passes.
    if (!rest.empty() && rest.back() == 's') rest.pop_back();
    // [[hours:]minutes:]seconds
    std::vector<std::string> fields;
    // Runs at least once, so fields is never empty; empty text gives one empty field, which
    // Seconds refuses.
    for (size_t start = 0;;) {
        const size_t colon = rest.find(':', start);
        fields.push_back(rest.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (fields.size() > 3 || (fields.size() > 1 && rest.size() != text.size())) {
        Refuse(option, text);
    }
    const auto seconds = Seconds(fields.back());
    if (!seconds) Refuse(option, text);
    uint64_t ms = *seconds;
    uint64_t scale = 60000;
    // Goes from the minutes field back to the hours, with scale growing from 60000 to 3600000.
    // "0:01:30.250" gives 30250 + 1 * 60000 + 0 = 90250 ms.
    for (size_t i = fields.size() - 1; i-- > 0; scale *= 60) {
        const auto value = Digits(fields[i]);
        if (!value) Refuse(option, text);
        ms += *value * scale;
    }
    // Seconds stay below 60 only when a larger field stands before them: "1:75" is refused, while
    // "75" alone means 75 seconds.
    if (fields.size() > 1 && *seconds >= 60000) Refuse(option, text);
    position.milliseconds = ms;
    return position;
}

uint64_t FrameAt(const Position& position, const RecordingHeader& header, bool roundUp) {
    if (position.isFrame) return position.frame;
    const uint64_t interval = header.frameIntervalMs();
    // At 40 ms a frame, 10500 ms falls inside frame 262: rounding down gives 262, and rounding up
    // gives 10539 / 40 = 263. An end rounded up keeps the frame shown at that moment in the clip.
    return roundUp ? (position.milliseconds + interval - 1) / interval
                   : position.milliseconds / interval;
}

ClipRange FindClipRange(const RecordingFile& file, const std::optional<Position>& from,
                        const std::optional<Position>& to) {
    const RecordingHeader& header = file.header();
    ClipRange range;
    range.requestedFrom = from ? FrameAt(*from, header, false) : 0;
    // Without --to the largest value stands in, which no frame number reaches, so the visitor
    // records no end offset.
    const uint64_t wantedEnd =
        to ? FrameAt(*to, header, true) : std::numeric_limits<uint64_t>::max();

    // Built only for its input capacity, which the walk needs; no picture is decoded here.
    FrameDecoder decoder(file.path(), header);
    SurveyVisitor survey(file, nullptr);
    RangeVisitor visitor(survey, wantedEnd);
    WalkRecords(file, decoder.inputCapacity(), visitor);
    range.survey = std::move(survey.survey());
    const uint64_t frames = range.survey.videoFrames;
    range.recordingFrames = frames;
    const std::string path = file.path();
    const std::string extent = " (it has " + std::to_string(frames) + " frames, " +
                               FormatDuration(range.survey.durationMs()) + ")";

    // Tested only when --from was given, so an empty recording exported whole gets past this
    // point.
    if (from && range.requestedFrom >= frames) {
        throw ToolError(path + ": --from " + FrameAndTime(range.requestedFrom, header) +
                        " is past the end of the recording" + extent);
    }
    if (to) {
        if (wantedEnd <= range.requestedFrom) {
            throw ToolError(path + ": --to must come after --from (--to comes to " +
                            FrameAndTime(wantedEnd, header) + ", --from to " +
                            FrameAndTime(range.requestedFrom, header) + ")");
        }
        if (wantedEnd > frames) {
            throw ToolError(path + ": --to " + FrameAndTime(wantedEnd, header) +
                            " is past the end of the recording" + extent);
        }
        range.endFrame = wantedEnd;
        // --to may equal the frame count. With 100 frames, f100 names no record, so the end falls
        // back to the file's size.
        range.endOffset = visitor.endOffset ? *visitor.endOffset : file.size();
    } else {
        range.endFrame = frames;
        range.endOffset = file.size();
    }

    // A picture needs the key frame it is coded against: the clip starts at
    // the last key frame playback decodes at or before --from.
    const KeyFrameEntry* key = nullptr;
    // The keys are in walk order, so the last match is the nearest one: with keys at 0, 25 and 50,
    // --from f30 picks 25.
    for (const KeyFrameEntry& entry : visitor.keys) {
        if (entry.frame <= range.requestedFrom) key = &entry;
    }
    if (key == nullptr) {
        // Reached when playback decodes no key frame up to the requested start. The first one
        // before the end is taken instead: with keys from 25 on, f10 to f60 starts at 25.
        for (const KeyFrameEntry& entry : visitor.keys) {
            if (entry.frame < range.endFrame) {
                key = &entry;
                break;
            }
        }
        if (key == nullptr && !from && !to) {
            // Nothing is shown: the whole recording gives an empty export,
            // as a player of it shows nothing.
            range.firstOffset = range.survey.fileSize > 64 ? 64 : range.survey.fileSize;
            range.problems = range.survey.problems;
            return range;
        }
        if (key == nullptr) {
            throw ToolError(path + ": no frame from " + FrameAndTime(range.requestedFrom, header) +
                            " up to " + FrameAndTime(range.endFrame, header) +
                            " is shown: playback reaches no key frame there");
        }
        range.startNote = "no key frame comes before " + FrameAndTime(range.requestedFrom, header) +
                          " and playback does not show it; the clip starts at the first key "
                          "frame after it, " +
                          FrameAndTime(key->frame, header);
    } else if (key->frame != range.requestedFrom) {
        range.startNote = "the clip starts at the key frame " + std::to_string(key->frame) + " (" +
                          FrameTime(key->frame, header) + ")" + ", the last one at or before " +
                          FrameAndTime(range.requestedFrom, header);
    }
    range.firstFrame = key->frame;
    range.firstOffset = key->offset;
    // Damage is chosen by where it begins, with the end offset excluded. Damage that begins inside
    // the range and runs past its end is kept whole.
    for (const Problem& problem : range.survey.problems) {
        if (problem.offset >= range.firstOffset && problem.offset < range.endOffset) {
            range.problems.push_back(problem);
        }
    }
    return range;
}

}  // namespace kaplrec
