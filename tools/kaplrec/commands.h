// The commands of kaplrec. Each returns the exit status and reports a
// failure by throwing ToolError (main prints it as one line).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kaplrec/survey.h"

namespace kaplrec {

int RunInfo(const std::vector<std::string>& files, bool json);
int RunIndex(const std::string& file, bool json);
// jobs: threads at work (0: one for each processor): files side by side, and
// with fewer files than threads, the key-frame groups of each file too.
int RunVerify(const std::vector<std::string>& files, unsigned jobs);
// jobs: threads that decode the key-frame groups side by side (0: one for
// each processor).
int RunRepair(const std::string& in, const std::string& out, bool force, unsigned jobs);
int RunSnapshot(const std::string& file, uint64_t frame, const std::string& out, bool force);

struct ThumbsOptions {
    uint64_t every = 0;  // every this many frames; 0: key frames
    int32_t columns = 5;
    int32_t width = 160;  // of each thumbnail, pixels
};
int RunThumbs(const std::string& file, const std::string& out, const ThumbsOptions& options,
              bool force);
int RunAudio(const std::string& file, const std::string& out, bool force);

struct ExportOptions {
    std::string audio;  // .y4m only: the sound as this WAV file; empty: none
    std::string from;   // positions as the user wrote them (ParsePosition); empty: none
    std::string to;
    std::string quality = "high";  // .mp4, .mkv, .webm: high, medium or low
    std::string manifest;          // JSON file to write; empty: none
};
// The output's name chooses the format: .y4m (every build), .mp4, .mkv,
// .webm (builds with GStreamer).
int RunExport(const std::string& file, const std::string& out, const ExportOptions& options,
              bool force);

struct MakeOptions {
    std::string audio;      // WAV to add; empty: none
    uint32_t keyEvery = 0;  // a key frame every this many frames; 0: one a second
    int level = 6;          // zlib level of the codec
};
int RunMake(const std::string& in, const std::string& out, const MakeOptions& options, bool force);

// Shared by the commands: a survey as text lines and as JSON text.
std::string SurveyText(const Survey& survey, bool withDecoding);
std::string SurveyJson(const std::vector<Survey>& surveys, int indent);

// "0:04.920" for a frame number at the recording's rate, as the sheet and the
// reports write times.
std::string FrameTime(uint64_t frame, const RecordingHeader& header);

}  // namespace kaplrec
