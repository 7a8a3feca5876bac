/*
 * Writes finished surveys as aligned text or as JSON, and frame numbers as times. No recording is
 * read here: the counts and problems arrive filled in, and both writers take the wording of a
 * problem from its describe(), so text and JSON tell the same story. The text form covers one
 * survey and the JSON form a list, with ProblemJson adding the fields that suit each kind of
 * problem.
 */
#include <cstdio>

#include "nlohmann/json.hpp"
#include "tools/kaplrec/commands.h"

namespace kaplrec {

// The time is that of the frame's start, counted from frame 0: at 40 ms a frame, frame 2263 is
// 90520 ms, written "1:30.520". Minutes are not carried into hours, so an hour and a half reads
// "90:00.000".
std::string FrameTime(uint64_t frame, const RecordingHeader& header) {
    const uint64_t ms = frame * header.frameIntervalMs();
    char text[48];
    // The casts match %llu on platforms where uint64_t is another type than unsigned long long.
    std::snprintf(text, sizeof text, "%llu:%02llu.%03llu",
                  static_cast<unsigned long long>(ms / 60000),
                  static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

// withDecoding comes from the caller and is not compared with s.decoded, so the two must agree for
// the decoded and damage lines to be true.
std::string SurveyText(const Survey& s, bool withDecoding) {
    const RecordingHeader& h = s.header;
    std::string text = s.path + "\n";
    const auto line = [&](const char* label, const std::string& value) {
        char head[24];
        // Two spaces and a label padded to 12 make the values start in one column. snprintf cuts a
        // label after 21 characters, so a long kind name cannot overrun head.
        std::snprintf(head, sizeof head, "  %-12s", label);
        text += head + value + "\n";
    };
    line("picture", std::to_string(h.width) + "x" + std::to_string(h.height) + ", " +
                        std::to_string(h.framesPerSecond()) + " frames a second (" +
                        std::to_string(h.frameIntervalMs()) + " ms a frame)");
    line("header", "claims " + std::to_string(h.totalFrames) + " frames; extra word " +
                       std::to_string(h.headerExtra));
    line("file", std::to_string(s.fileSize) + " bytes");
    // The index is the record type: 1 is a key frame, 2 is audio, and 0, 3 and 4 are the other
    // video records.
    line("records", "key " + std::to_string(s.recordsByType[1]) + ", other video " +
                        std::to_string(s.recordsByType[0]) + " (type 0) " +
                        std::to_string(s.recordsByType[3]) + " (type 3) " +
                        std::to_string(s.recordsByType[4]) + " (type 4), audio " +
                        std::to_string(s.recordsByType[2]));
    line("frames", std::to_string(s.videoFrames) + " there, " + std::to_string(s.keyFrames) +
                       " key frames; " + std::to_string(s.playedFrames) + " played, " +
                       std::to_string(s.skippedFrames) + " skipped waiting for a key frame");
    if (withDecoding) {
        line("decoded", std::to_string(s.decodedFrames) + " frames, " +
                            std::to_string(s.failedDecodes) + " failed");
    } else {
        // Quick: the records are read, their pictures are not decoded, so a
        // frame that does not decode is not found here.
        line("decoded", "no: kaplrec verify decodes every frame");
    }
    line("audio", std::to_string(s.audioBlocks) + " blocks there; " +
                      std::to_string(s.playedAudioBlocks) + " played, " +
                      std::to_string(s.skippedAudioBlocks) + " skipped");
    line("duration", FormatDuration(s.durationMs()) + " of video, " +
                         FormatDuration(s.audioDurationMs()) + " of audio");
    // Adds a second header line only when the claimed count differs from the frames found.
    if (!s.headerCountAgrees()) {
        line("header", "claims " + std::to_string(h.totalFrames) + " frames, but " +
                           std::to_string(s.videoFrames) + " are there");
    }
    // An empty list means "none" only after decoding; without it, a picture that does not decode
    // could still be there.
    if (s.problems.empty()) {
        line("damage", withDecoding ? "none" : "not decoded: run verify (the records read clean)");
    } else {
        for (const Problem& p : s.problems) line(p.kindName(), p.describe());
    }
    return text;
}

namespace {

// ordered_json keeps keys in the order they are added, so the order of these lines is the order in
// the output. The switch has no default: a kind without a case would get only the common fields
// and the description.
nlohmann::ordered_json ProblemJson(const Problem& p) {
    nlohmann::ordered_json j;
    j["kind"] = p.kindName();
    j["offset"] = p.offset;
    j["length"] = p.length;
    switch (p.kind) {
        case Problem::Kind::kNoKeyFrameAtStart:
        case Problem::Kind::kDamaged:
            j["skippedFrames"] = p.skippedFrames;
            // Left out when no frame was skipped, since there is then no first one to name.
            if (p.skippedFrames > 0) j["firstSkippedFrame"] = p.firstSkippedFrame;
            j["skippedAudioBlocks"] = p.skippedAudioBlocks;
            j["skippedBytes"] = p.skippedBytes;
            if (p.kind == Problem::Kind::kDamaged) j["toEndOfFile"] = p.toEnd;
            // Tested before resumes, and exactly one of three outcomes is written: endsAtDamage
            // when the stretch runs into the next damage, resumesAt with an offset and frame when
            // playback picks up again, or resumesAt as null when it does not.
            if (p.runsIntoNext) {
                j["endsAtDamage"] = p.nextOffset;
            } else if (p.resumes) {
                j["resumesAt"] = {{"offset", p.resumeOffset}, {"frame", p.resumeFrame}};
            } else {
                j["resumesAt"] = nullptr;
            }
            break;
        case Problem::Kind::kCutShort:
            j["recordType"] = p.recordType;
            j["recordLength"] = p.recordLength;
            j["wholeRecordThenStrayBytes"] = p.wholeRecordThenStray;
            break;
        case Problem::Kind::kDecodeFailed:
            j["frame"] = p.frame;
            j["recordType"] = p.recordType;
            break;
    }
    j["description"] = p.describe();
    return j;
}

}  // namespace

// The result is an array even for a single survey, and "[]" for none, so a reader handles one
// shape. A negative indent makes dump write it all on one line.
std::string SurveyJson(const std::vector<Survey>& surveys, int indent) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const Survey& s : surveys) {
        nlohmann::ordered_json j;
        j["file"] = s.path;
        j["size"] = s.fileSize;
        // A braced list of pairs that each begin with a string becomes a JSON object, not an
        // array.
        j["header"] = {{"width", s.header.width},
                       {"height", s.header.height},
                       {"framesPerSecond", s.header.framesPerSecond()},
                       {"frameRateFlag", s.header.frameRateFlag},
                       {"extra", s.header.headerExtra},
                       {"totalFrames", s.header.totalFrames}};
        nlohmann::ordered_json byType;
        // JSON keys are strings, so the types appear as "0" to "4", with zero counts included.
        for (int type = 0; type < 5; ++type) byType[std::to_string(type)] = s.recordsByType[type];
        j["recordsByType"] = byType;
        j["frames"] = s.videoFrames;
        j["keyFrames"] = s.keyFrames;
        j["audioBlocks"] = s.audioBlocks;
        j["playedFrames"] = s.playedFrames;
        j["skippedFrames"] = s.skippedFrames;
        j["playedAudioBlocks"] = s.playedAudioBlocks;
        j["skippedAudioBlocks"] = s.skippedAudioBlocks;
        // false: the frames were not decoded, so problems cannot hold a
        // frame that does not decode.
        j["decoded"] = s.decoded;
        // These two keys are absent, not zero, without decoding, so that a zero for failedDecodes
        // means frames were really tried.
        if (s.decoded) {
            j["decodedFrames"] = s.decodedFrames;
            j["failedDecodes"] = s.failedDecodes;
        }
        j["durationMs"] = s.durationMs();
        j["audioDurationMs"] = s.audioDurationMs();
        j["headerCountAgrees"] = s.headerCountAgrees();
        // Created as an array first, so a recording without problems gives [] and not null.
        nlohmann::ordered_json problems = nlohmann::ordered_json::array();
        for (const Problem& p : s.problems) problems.push_back(ProblemJson(p));
        j["problems"] = problems;
        all.push_back(j);
    }
    return all.dump(indent) + "\n";
}

}  // namespace kaplrec
