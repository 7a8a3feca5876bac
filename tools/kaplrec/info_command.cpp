// info and index: what a recording holds, read without decoding.
#include <cstdio>

#include "nlohmann/json.hpp"
#include "tools/kaplrec/commands.h"
#include "tools/kaplrec/tool_error.h"

namespace kaplrec {

// A file that cannot be read is reported and the rest still run. The exit status is the highest
// any file gave, so a later good file does not hide an earlier error.
int RunInfo(const std::vector<std::string>& files, bool json) {
    int status = STATUS_OK;
    std::vector<Survey> surveys;
    for (const std::string& path : files) {
        try {
            RecordingFile file(path);
            surveys.push_back(SurveyRecording(file, false));
            if (!json) std::fputs(SurveyText(surveys.back(), false).c_str(), stdout);
        } catch (const ToolError& error) {
            // Flushing first puts the text of earlier files ahead of this message when both
            // streams go to one place.
            std::fflush(stdout);
            std::fprintf(stderr, "kaplrec: %s\n", error.what());
            status = std::max(status, error.status());
        }
    }
    // JSON has to be one array, so surveys are gathered and written after the loop, without the
    // files that failed.
    if (json) std::fputs(SurveyJson(surveys, 2).c_str(), stdout);
    return status;
}

// Errors are not caught here; they reach main(), which prints them and sets the status.
int RunIndex(const std::string& path, bool json) {
    RecordingFile file(path);
    const Survey survey = SurveyRecording(file, false);
    if (json) {
        nlohmann::ordered_json table = nlohmann::ordered_json::array();
        for (const KeyFrameEntry& entry : survey.keyFrameTable) {
            table.push_back({{"frame", entry.frame}, {"offset", entry.offset}});
        }
        nlohmann::ordered_json j;
        j["file"] = path;
        j["keyFrames"] = table;
        std::fputs((j.dump(2) + "\n").c_str(), stdout);
        return STATUS_OK;
    }
    std::printf("%-10s %-16s %s\n", "frame", "offset", "time");
    for (const KeyFrameEntry& entry : survey.keyFrameTable) {
        // The casts match %llu on platforms where uint64_t is another type.
        std::printf("%-10llu %-16llu %s\n", static_cast<unsigned long long>(entry.frame),
                    static_cast<unsigned long long>(entry.offset),
                    FrameTime(entry.frame, survey.header).c_str());
    }
    return STATUS_OK;
}

}  // namespace kaplrec
