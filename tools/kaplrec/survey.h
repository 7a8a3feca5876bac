// What a walk through a recording finds: records by type, the key-frame
// table, and every stretch where playback loses something, with what it
// loses. info, index and verify report from it; verify adds the decoding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kaplrec/frame_decoder.h"
#include "tools/kaplrec/record_walk.h"

namespace kaplrec {

struct KeyFrameEntry {
    uint64_t frame = 0;   // frame number
    uint64_t offset = 0;  // file offset of its magic
};

// A stretch where playback loses something.
struct Problem {
    enum class Kind {
        kNoKeyFrameAtStart,  // the records before the first key frame are skipped
        kDamaged,            // bytes the scan passes over, then the key-frame wait
        kCutShort,           // the last record is cut short or followed by stray bytes
        kDecodeFailed,       // a video record whose payload does not decode
    };
    Kind kind = Kind::kDamaged;
    uint64_t offset = 0;  // file offset where it starts
    // kDamaged, kCutShort: bytes not read as records. kNoKeyFrameAtStart:
    // bytes of the records skipped. kDecodeFailed: bytes of the record.
    uint64_t length = 0;

    // The key-frame wait after it (kNoKeyFrameAtStart, kDamaged): records
    // reached but not played, and where playback picks up again.
    uint64_t skippedFrames = 0;
    uint64_t firstSkippedFrame = 0;  // valid when skippedFrames > 0
    uint64_t skippedAudioBlocks = 0;
    uint64_t skippedBytes = 0;  // bytes of those records
    bool resumes = false;       // a key frame follows
    uint64_t resumeOffset = 0;  // its magic
    uint64_t resumeFrame = 0;   // its frame number
    // kDamaged: no magic follows, so the stretch runs to the end of the file.
    bool toEnd = false;
    // Instead of a key frame, more damage (a later problem) ends the wait.
    bool runsIntoNext = false;
    uint64_t nextOffset = 0;

    // kCutShort: what the frame word of the record says; whole is true when
    // the record is complete and 1..7 stray bytes follow it.
    uint32_t recordType = 0;
    uint32_t recordLength = 0;
    bool wholeRecordThenStray = false;
    // kDecodeFailed: its frame number and type.
    uint64_t frame = 0;

    const char* kindName() const;
    // One sentence for people.
    std::string describe() const;
};

struct Survey {
    std::string path;
    RecordingHeader header;
    uint64_t fileSize = 0;

    uint64_t recordsByType[5] = {};  // records reached, by frame type 0..4
    uint64_t videoFrames = 0;        // video records reached (numbered 0..)
    uint64_t keyFrames = 0;
    uint64_t audioBlocks = 0;
    uint64_t playedFrames = 0;  // handed to the decoder
    uint64_t playedAudioBlocks = 0;
    uint64_t skippedFrames = 0;  // passed over by key-frame waits
    uint64_t skippedAudioBlocks = 0;

    bool decoded = false;  // the played frames were decoded (verify)
    uint64_t decodedFrames = 0;
    uint64_t failedDecodes = 0;

    std::vector<KeyFrameEntry> keyFrameTable;
    std::vector<Problem> problems;  // in file order

    bool headerCountAgrees() const {
        return header.totalFrames >= 0 && uint64_t(header.totalFrames) == videoFrames;
    }
    bool clean() const { return problems.empty() && headerCountAgrees(); }
    uint64_t durationMs() const { return videoFrames * header.frameIntervalMs(); }
    uint64_t audioDurationMs() const { return audioBlocks * 40; }
};

// Collects a Survey from a walk; with a decoder, decodes every played frame.
class SurveyVisitor : public WalkVisitor {
  public:
    SurveyVisitor(const RecordingFile& file, FrameDecoder* decoder);

    void record(const WalkRecord& record) override;
    void gap(const WalkGap& gap) override;

    Survey& survey() { return survey_; }
    // A problem for a frame that does not decode.
    static Problem DecodeFailure(uint64_t offset, uint64_t frame, uint32_t type, uint32_t length);

  private:
    Survey survey_;
    FrameDecoder* decoder_;
    long waitProblem_ = -1;  // index of the problem whose key-frame wait is on
};

// Walks the whole recording; `observer` (may be null) sees every call too,
// e.g. for progress. With `decode`, every played frame is decoded: with one
// thread in order, the reading ahead on a thread of its own; with more, its
// key-frame groups side by side on that many threads.
Survey SurveyRecording(const RecordingFile& file, bool decode, WalkVisitor* observer = nullptr,
                       unsigned decodeThreads = 1);

// Adds what decoding found to a survey made without decoding.
void AddDecodeResults(Survey& survey, uint64_t decodedFrames, const std::vector<Problem>& failures);

// Frames that decode but are drawn on a picture that is not theirs: the
// played frames after a frame that does not decode, up to the next key frame.
uint64_t FramesOnWrongPicture(const Survey& survey);

// Seconds as "12.345 s" / "1:02:03.456".
std::string FormatDuration(uint64_t milliseconds);

}  // namespace kaplrec
