// audio: the audio blocks playback plays, as a WAV file.
#include <cstdio>

#include "tools/kaplrec/commands.h"
#include "tools/kaplrec/played_media.h"
#include "tools/kaplrec/tool_error.h"
#include "tools/kaplrec/wav.h"

namespace kaplrec {

int RunAudio(const std::string& path, const std::string& out, bool force) {
    const std::vector<std::string> inputs{path};
    // Checked before the recording is opened, so an unusable output path is reported before any
    // work is done.
    CheckOutputPath(out, force, inputs);
    RecordingFile file(path);
    FrameDecoder decoder(path, file.header());
    OutputFile output(out, force, inputs);
    WavWriter wav(output);
    uint64_t blocks = 0;
    PlayedMedia media(decoder, {}, [&](const WalkRecord&, const uint8_t* block) {
        wav.write(block, PlayedAudio::BLOCK_BYTES);
        ++blocks;
    });
    WalkRecords(file, decoder.inputCapacity(), media);
    // The WAV has to be finished before the output is committed; an exception before this point
    // skips the commit.
    wav.finish();
    output.commit();
    // A block lasts 40 ms, so 25 blocks are reported as one second.
    std::printf("%s: %llu audio blocks, %s\n", out.c_str(), static_cast<unsigned long long>(blocks),
                FormatDuration(blocks * 40).c_str());
    return STATUS_OK;
}

}  // namespace kaplrec
