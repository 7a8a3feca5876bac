/*
 * Turns a walk over a recording into a Survey: counts, a table of key frames and a list of
 * problems, each of which can word itself for a report. SurveyVisitor gathers these as records and
 * gaps arrive; waitProblem_ links the two calls, naming the problem whose key-frame wait is still
 * open, or -1. SurveyRecording runs the walk and decodes either in key-frame groups on several
 * threads, merging the failures afterwards, or in file order with one decoder. The remaining
 * functions derive figures and text from the finished survey.
 */
#include "tools/kaplrec/survey.h"

#include <algorithm>
#include <cstdio>

#include "kaplsdk.h"
#include "tools/kaplrec/gop_decoder.h"
#include "tools/kaplrec/walk_ahead.h"

namespace kaplrec {

namespace {

std::string TypeName(uint32_t type) {
    switch (type) {
        case FRAME_TYPE_KEY:
            return "key frame";
        case FRAME_TYPE_AUDIO:
            return "audio block";
        default:
            return "video frame";
    }
}

std::string Plural(uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The count must be at least 1, as the last number is first + count - 1: first 10 and count 3 give
// "frames 10..12".
std::string FrameRange(uint64_t first, uint64_t count) {
    if (count == 1) return "frame " + std::to_string(first);
    return "frames " + std::to_string(first) + ".." + std::to_string(first + count - 1);
}

// Words what playback does after a problem, from the fields that later record() and gap() calls
// filled in.
std::string WaitSentence(const Problem& p) {
    std::string text;
    if (p.skippedFrames > 0 || p.skippedAudioBlocks > 0) {
        text = "playback then skips ";
        if (p.skippedFrames > 0) {
            text += Plural(p.skippedFrames, "video frame", "video frames") + " (" +
                    FrameRange(p.firstSkippedFrame, p.skippedFrames) + ")";
            if (p.skippedAudioBlocks > 0) text += " and ";
        }
        if (p.skippedAudioBlocks > 0) {
            text += Plural(p.skippedAudioBlocks, "audio block", "audio blocks");
        }
        text += ", " + Plural(p.skippedBytes, "byte", "bytes") + ", waiting for a key frame; ";
    } else {
        text = "playback then waits for a key frame; ";
    }
    // At most one of the two flags is set, since either a played record or a further gap closes
    // the wait. With neither, the walk ended while still waiting.
    if (p.runsIntoNext) {
        text += "before one comes, more damage follows at offset " + std::to_string(p.nextOffset);
    } else if (p.resumes) {
        text += "it goes on at the key frame at offset " + std::to_string(p.resumeOffset) +
                " (frame " + std::to_string(p.resumeFrame) + ")";
    } else {
        text += "none follows, so nothing more is played";
    }
    return text;
}

}  // namespace

const char* Problem::kindName() const {
    switch (kind) {
        case Kind::kNoKeyFrameAtStart:
            return "no-key-frame-at-start";
        case Kind::kDamaged:
            return "damaged";
        case Kind::kCutShort:
            return "cut-short";
        case Kind::kDecodeFailed:
            return "decode-failed";
    }
    return "";
}

std::string Problem::describe() const {
    const std::string at = "at offset " + std::to_string(offset) + ": ";
    switch (kind) {
        case Kind::kNoKeyFrameAtStart:
            return at + "the recording does not start with a key frame; " + WaitSentence(*this);
        case Kind::kDamaged:
            if (toEnd) {
                return at + Plural(length, "byte", "bytes") +
                       " that are not records run to the end of the file (no magic follows); "
                       "nothing after them is played";
            }
            return at + Plural(length, "byte", "bytes") +
                   " that are not records (the scan passes over them to the next magic); " +
                   WaitSentence(*this);
        case Kind::kCutShort:
            // With a record length of 100, a gap of 115 bytes holds the whole 108-byte record and
            // 7 stray bytes, while a gap of 50 reads "50 of its 108 bytes". The flag is set only
            // when the gap is longer than the record, so the subtraction cannot wrap.
            if (wholeRecordThenStray) {
                return at + "the last record (a " + TypeName(recordType) + ", " +
                       Plural(recordLength, "payload byte", "payload bytes") + ") is followed by " +
                       Plural(length - 8 - recordLength, "stray byte", "stray bytes") +
                       ", so playback does not play it";
            }
            return at + "the file ends inside the last record (a " + TypeName(recordType) + " of " +
                   Plural(recordLength, "payload byte", "payload bytes") + ", " +
                   std::to_string(length) + " of its " + std::to_string(8 + recordLength) +
                   " bytes are there); playback does not play it";
        case Kind::kDecodeFailed:
            return at + "frame " + std::to_string(frame) + " (a " + TypeName(recordType) + ", " +
                   Plural(length, "byte", "bytes") +
                   ") does not decode; playback neither shows nor counts it, so the frame numbers "
                   "it reports after it are one lower";
    }
    return at;
}

// Without a decoder the survey is marked as not decoded; AddDecodeResults changes that when the
// decoding was done elsewhere.
SurveyVisitor::SurveyVisitor(const RecordingFile& file, FrameDecoder* decoder) : decoder_(decoder) {
    survey_.path = file.path();
    survey_.header = file.header();
    survey_.fileSize = file.size();
    survey_.decoded = decoder != nullptr;
}

void SurveyVisitor::record(const WalkRecord& record) {
    Survey& s = survey_;
    ++s.recordsByType[record.type];
    if (record.isVideo()) ++s.videoFrames;
    if (record.isKey()) {
        ++s.keyFrames;
        s.keyFrameTable.push_back({record.number, record.offset});
    }
    if (!record.isVideo()) ++s.audioBlocks;

    // The first record that is not skipped ends the open wait, so playback resumes there. This
    // comes before the skip handling, which relies on waitProblem_ being open only while records
    // are passed over.
    if (waitProblem_ >= 0 && !record.skipped) {
        Problem& p = s.problems[static_cast<size_t>(waitProblem_)];
        p.resumes = true;
        p.resumeOffset = record.offset;
        p.resumeFrame = record.number;
        waitProblem_ = -1;
    }
    if (record.skipped) {
        if (waitProblem_ < 0) {
            // Only the start has a wait that no gap began.
            Problem& p = s.problems.emplace_back();
            p.kind = Problem::Kind::kNoKeyFrameAtStart;
            p.offset = record.offset;
            waitProblem_ = static_cast<long>(s.problems.size() - 1);
        }
        // The wait is kept as an index, not a pointer, because the problem list may move its
        // elements when it grows.
        Problem& p = s.problems[static_cast<size_t>(waitProblem_)];
        if (record.isVideo()) {
            if (p.skippedFrames == 0) p.firstSkippedFrame = record.number;
            ++p.skippedFrames;
            ++s.skippedFrames;
        } else {
            ++p.skippedAudioBlocks;
            ++s.skippedAudioBlocks;
        }
        p.skippedBytes += 8 + uint64_t{record.length};
        // No gap gave this problem a length, so it grows with the records skipped: payloads of
        // 1000 and 320 bytes, each with 8 bytes before it, make 1336.
        if (p.kind == Problem::Kind::kNoKeyFrameAtStart) p.length = p.skippedBytes;
        return;
    }

    if (!record.isVideo()) {
        ++s.playedAudioBlocks;
        return;
    }
    // Counts a frame before it is decoded, so playedFrames includes the failures and does not
    // depend on whether a decoder was given.
    ++s.playedFrames;
    if (decoder_ == nullptr) return;
    if (decoder_->decode(record.type, record.payload, record.length)) {
        ++s.decodedFrames;
        return;
    }
    ++s.failedDecodes;
    s.problems.push_back(DecodeFailure(record.offset, record.number, record.type, record.length));
}

// Builds the same problem for both ways of decoding, so their surveys read alike. The length
// covers the whole record, payload plus 8 bytes.
Problem SurveyVisitor::DecodeFailure(uint64_t offset, uint64_t frame, uint32_t type,
                                     uint32_t length) {
    Problem p;
    p.kind = Problem::Kind::kDecodeFailed;
    p.offset = offset;
    p.length = 8 + uint64_t{length};
    p.frame = frame;
    p.recordType = type;
    return p;
}

// Call this only once the walk is over: sorting moves the problems, and waitProblem_ would then
// point at the wrong one.
void AddDecodeResults(Survey& survey, uint64_t decodedFrames,
                      const std::vector<Problem>& failures) {
    survey.decoded = true;
    survey.decodedFrames = decodedFrames;
    survey.failedDecodes = failures.size();
    survey.problems.insert(survey.problems.end(), failures.begin(), failures.end());
    // The failures were appended behind the walk's own problems; sorting by offset restores the
    // file order that decoding during the walk gives directly.
    std::stable_sort(survey.problems.begin(), survey.problems.end(),
                     [](const Problem& a, const Problem& b) { return a.offset < b.offset; });
}

// A gap met during a wait closes that wait as interrupted, then becomes a problem of its own. The
// older problem must be finished first, because adding the new one may invalidate the reference to
// it.
void SurveyVisitor::gap(const WalkGap& gap) {
    if (waitProblem_ >= 0) {
        Problem& waiting = survey_.problems[static_cast<size_t>(waitProblem_)];
        waiting.runsIntoNext = true;
        waiting.nextOffset = gap.offset;
    }
    Problem& p = survey_.problems.emplace_back();
    p.offset = gap.offset;
    p.length = gap.length;
    if (gap.kind == WalkGap::Kind::kCutShort) {
        p.kind = Problem::Kind::kCutShort;
        p.recordType = gap.type;
        p.recordLength = gap.recordLength;
        p.wholeRecordThenStray = gap.length > 8 + uint64_t{gap.recordLength};
        // Nothing is played after a record cut short at the end of the file, so no wait is opened.
        waitProblem_ = -1;
        return;
    }
    p.kind = Problem::Kind::kDamaged;
    // WalkRecords stretches a last gap to the file size, so damage that no record follows meets
    // this test.
    p.toEnd = gap.offset + gap.length >= survey_.fileSize;
    // Playback needs a key frame after damage, so the records skipped from here on are charged to
    // this problem.
    waitProblem_ = static_cast<long>(survey_.problems.size() - 1);
}

namespace {

// Passes every call on to the survey and to an observer.
class Tee final : public WalkVisitor {
  public:
    // Holds references only, so both visitors must outlive the walk. The main one hears of each
    // record and gap first.
    Tee(WalkVisitor& main, WalkVisitor& observer) : main_(main), observer_(observer) {}
    void record(const WalkRecord& r) override {
        main_.record(r);
        observer_.record(r);
    }
    void gap(const WalkGap& g) override {
        main_.gap(g);
        observer_.gap(g);
    }
    // Either side can stop the walk for both; the observer is not asked once the main visitor has
    // declined.
    bool keepGoing() override { return main_.keepGoing() && observer_.keepGoing(); }
    // Only the observer hears of progress; a visitor passed as main gets none.
    void progress(uint64_t offset) override { observer_.progress(offset); }

  private:
    WalkVisitor& main_;
    WalkVisitor& observer_;
};

}  // namespace

// Surveys the file in one walk, or in two when decoding by groups turns out not to match playback.
// The observer, which may be null, is told of the same records and gaps as the survey.
Survey SurveyRecording(const RecordingFile& file, bool decode, WalkVisitor* observer,
                       unsigned decodeThreads) {
    // The decoder also gives the input capacity that the frame-word rule uses.
    FrameDecoder decoder(file.path(), file.header());
    // Here the survey only counts, while the group decoder receives the same records through the
    // tee and decodes them.
    if (decode && decodeThreads > 1) {
        SurveyVisitor survey(file, nullptr);
        GroupDecoder groups(file, decodeThreads);
        Tee both(survey, groups);
        // A Tee needs a reference, so without an observer this one is bound to a placeholder and
        // the walk uses `both` instead.
        Tee all(both, observer != nullptr ? *observer : both);
        WalkRecords(file, decoder.inputCapacity(), observer != nullptr ? all : both);
        const GroupDecodeResult result = groups.finish();
        if (!result.needsOrder) {
            std::vector<Problem> failures;
            for (const FailedDecode& f : result.failures) {
                failures.push_back(
                    SurveyVisitor::DecodeFailure(f.offset, f.number, f.type, f.length));
            }
            AddDecodeResults(survey.survey(), result.decodedFrames, failures);
            // survey() refers to a member of a local visitor, so the move avoids copying the
            // problem list and key-frame table.
            return std::move(survey.survey());
        }
        // A key frame that does not decode leaves the frames after it to the
        // picture before it: only decoding in order gives what playback gets.
    }
    // Starts afresh with a new survey and the one decoder, so nothing from a group pass carries
    // over. The observer is told of this walk from its beginning too.
    SurveyVisitor survey(file, decode ? &decoder : nullptr);
    WalkVisitor* visitor = &survey;
    Tee tee(survey, observer != nullptr ? *observer : survey);
    if (observer != nullptr) visitor = &tee;
    if (decode) {
        WalkRecordsAhead(file, decoder.inputCapacity(), *visitor);
    } else {
        WalkRecords(file, decoder.inputCapacity(), *visitor);
    }
    return std::move(survey.survey());
}

// Counts the frames that decode but follow a failed frame in their key-frame group, and so are
// drawn on a picture that is not theirs. With key frames at 0 and 10 and failures at 4 and 6,
// frames 5, 7, 8 and 9 count, giving 4.
uint64_t FramesOnWrongPicture(const Survey& survey) {
    std::vector<uint64_t> failed;
    std::vector<std::pair<uint64_t, uint64_t>> skipped;  // [first, end) of key-frame waits
    for (const Problem& p : survey.problems) {
        if (p.kind == Problem::Kind::kDecodeFailed) failed.push_back(p.frame);
        if (p.skippedFrames > 0) {
            skipped.push_back({p.firstSkippedFrame, p.firstSkippedFrame + p.skippedFrames});
        }
    }
    // The order serves both the binary search and the loop below, which takes the failures group
    // by group.
    std::sort(failed.begin(), failed.end());
    const auto isSkipped = [&](uint64_t n) {
        return std::any_of(skipped.begin(), skipped.end(),
                           [n](const auto& s) { return n >= s.first && n < s.second; });
    };
    uint64_t wrong = 0;
    // Each turn handles one group from its first failure and then moves i past the other failures
    // in it, so no frame is counted twice. A group without a later key frame runs to the end of
    // the video frames.
    for (size_t i = 0; i < failed.size();) {
        const uint64_t first = failed[i];
        // The key frames are in frame order; the group runs to the next one.
        uint64_t end = survey.videoFrames;
        for (const KeyFrameEntry& key : survey.keyFrameTable) {
            if (key.frame > first) {
                end = key.frame;
                break;
            }
        }
        // Skipped frames are never drawn and failed ones are not shown, so neither counts as
        // wrong.
        for (uint64_t n = first + 1; n < end; ++n) {
            if (!isSkipped(n) && !std::binary_search(failed.begin(), failed.end(), n)) ++wrong;
        }
        while (i < failed.size() && failed[i] < end) ++i;
    }
    return wrong;
}

// Below a minute the text is in seconds, so 59999 gives "59.999 s". From there on it is hours,
// minutes and seconds: 3725042 gives "1:02:05.042". The hours are not wrapped into days.
std::string FormatDuration(uint64_t ms) {
    char text[64];
    const uint64_t seconds = ms / 1000;
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%llu.%03llu s", static_cast<unsigned long long>(seconds),
                      static_cast<unsigned long long>(ms % 1000));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%03llu",
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60),
                      static_cast<unsigned long long>(ms % 1000));
    }
    return text;
}

}  // namespace kaplrec
