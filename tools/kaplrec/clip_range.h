// Which part of a recording an export takes: the --from and --to positions
// as the user writes them, and the frames they come to in a recording,
// found with one walk that decodes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/kaplrec/recording_file.h"
#include "tools/kaplrec/survey.h"

namespace kaplrec {

// A position in a recording: a time (milliseconds from its start, at the
// recording's frame interval, as the tool writes times) or a frame number.
struct Position {
    bool isFrame = false;
    uint64_t frame = 0;
    uint64_t milliseconds = 0;
};

// Reads "10", "10.5", "10s", "1:30", "0:01:30.250" (a time; seconds may
// have up to three decimals) or "f250" / "#250" (a frame number, counted
// from 0 as a player counts). Throws ToolError naming `option` otherwise.
Position ParsePosition(const std::string& text, const std::string& option);

// The frame a position names: for a time, the frame shown at that moment
// (the first frame at or after it when `roundUp`, for an end).
uint64_t FrameAt(const Position& position, const RecordingHeader& header, bool roundUp);

// What one export takes of a recording.
struct ClipRange {
    uint64_t requestedFrom = 0;  // the frame --from names (0 without it)
    uint64_t firstFrame = 0;     // the key frame at or before it that the clip starts with
    uint64_t firstOffset = 0;    // that key frame's magic
    uint64_t endFrame = 0;       // the first frame not taken (the frames reached without --to)
    uint64_t endOffset = 0;      // its magic, or the file's size
    uint64_t recordingFrames = 0;
    // Where the start moved, in a sentence; empty when --from named a key frame.
    std::string startNote;
    // The damage that playback meets between firstOffset and endOffset.
    std::vector<Problem> problems;
    Survey survey;  // of the whole recording, without decoding
};

// Walks `file` once without decoding and finds the range. Throws ToolError
// when --from lies past the last frame, --to past the end or at or before
// --from, or no frame of the range is shown.
ClipRange FindClipRange(const RecordingFile& file, const std::optional<Position>& from,
                        const std::optional<Position>& to);

}  // namespace kaplrec
