// thumbs: a contact sheet of key frames or of every Nth frame.
#include <cstdio>

#include "tools/kaplrec/commands.h"
#include "tools/kaplrec/contact_sheet.h"
#include "tools/kaplrec/output_file.h"
#include "tools/kaplrec/played_media.h"
#include "tools/kaplrec/tool_error.h"
#include "tools/kaplrec/walk_ahead.h"

namespace kaplrec {

int RunThumbs(const std::string& path, const std::string& out, const ThumbsOptions& options,
              bool force) {
    ImageFormatOf(out);
    const std::vector<std::string> inputs{path};
    CheckOutputPath(out, force, inputs);
    // The options are checked before the recording is opened, so a bad value costs no decoding.
    if (options.columns < 1) throw ToolError("--columns must be at least 1");
    if (options.width < 8 || options.width > 4096) {
        throw ToolError("--width must be 8..4096 pixels");
    }
    RecordingFile file(path);
    FrameDecoder decoder(path, file.header());
    const RecordingHeader& header = file.header();
    // Pictures are not enlarged: asking for 320 pixels from a recording 240 wide gives 240.
    const int32_t width = std::min(options.width, header.width);
    ContactSheet sheet(header.width, header.height, width, options.columns);

    // Zero selects key frames, which also keeps it out of the modulo below. With 25, frames 0, 25,
    // 50 and so on are taken, by their number in the file; frames that give no picture are simply
    // absent.
    const bool keyFrames = options.every == 0;
    PlayedMedia media(
        decoder,
        [&](const WalkRecord& record, const PictureRef& picture) {
            if (!keyFrames && record.number % options.every != 0) return;
            sheet.add(picture,
                      std::to_string(record.number) + "  " + FrameTime(record.number, header));
        },
        {}, keyFrames);
    WalkRecordsAhead(file, decoder.inputCapacity(), media);
    // Also reached when frames play but none of the selected ones gives a picture.
    if (sheet.size() == 0) {
        throw ToolError(path + ": no frame to show (a player shows nothing of it)");
    }
    WriteImage(sheet.compose(), out, force, inputs);
    std::printf("%s: %zu pictures\n", out.c_str(), sheet.size());
    return STATUS_OK;
}

}  // namespace kaplrec
