// export: every picture a player shows as YUV4MPEG2, and the sound as WAV.
#include <cstdio>
#include <memory>

#include "tools/kaplrec/commands.h"
#include "tools/kaplrec/played_media.h"
#include "tools/kaplrec/tool_error.h"
#include "tools/kaplrec/walk_ahead.h"
#include "tools/kaplrec/wav.h"
#include "tools/kaplrec/y4m.h"

namespace kaplrec {

// Output names are checked before the recording is opened, so a refused name costs no decoding.
// Pictures and sound then come out of a single walk, in which PlayedMedia calls the two functions
// given to it.
int RunExport(const std::string& path, const std::string& out, const std::string& audioOut,
              bool force) {
    const std::vector<std::string> inputs{path};
    CheckOutputPath(out, force, inputs);
    if (!audioOut.empty()) {
        CheckOutputPath(audioOut, force, inputs);
        if (audioOut == out) throw ToolError(out + ": video and audio cannot go to one file");
    }
    RecordingFile file(path);
    FrameDecoder decoder(path, file.header());
    const RecordingHeader& header = file.header();

    OutputFile video(out, force, inputs);
    const std::string head = Y4mHeaderLine(header.width, header.height, header.framesPerSecond());
    video.write(head.data(), head.size());
    // The WAV writer is given *audio, so audio is declared first and is destroyed after it.
    std::unique_ptr<OutputFile> audio;
    std::unique_ptr<WavWriter> wav;
    if (!audioOut.empty()) {
        audio = std::make_unique<OutputFile>(audioOut, force, inputs);
        wav = std::make_unique<WavWriter>(*audio);
    }
    uint64_t frames = 0;
    uint64_t blocks = 0;
    // Without an audio name this stays an empty function and no sound is written.
    PlayedMedia::AudioSink onAudio;
    if (wav) {
        onAudio = [&](const WalkRecord&, const uint8_t* block) {
            // Each block is written at the full 320 bytes, whatever the length of its record's
            // payload.
            wav->write(block, PlayedAudio::BLOCK_BYTES);
            ++blocks;
        };
    }
    PlayedMedia media(
        decoder,
        [&](const WalkRecord&, const PictureRef& p) {
            // The pitches go along because a decoded row may be longer in memory than the picture
            // is wide.
            WriteY4mFrame(video, p.y, p.u, p.v, p.width, p.height, p.lumaPitch, p.chromaPitch);
            ++frames;
        },
        onAudio);
    WalkRecordsAhead(file, decoder.inputCapacity(), media);
    // The WAV must be finished before its file is committed. Both commits wait for the whole walk,
    // so an exception during it leaves neither output committed.
    if (wav) wav->finish();
    video.commit();
    if (audio) audio->commit();
    std::printf("%s: %llu frames of %dx%d at %d frames a second\n", out.c_str(),
                static_cast<unsigned long long>(frames), header.width, header.height,
                header.framesPerSecond());
    if (audio) {
        std::printf("%s: %llu audio blocks\n", audioOut.c_str(),
                    static_cast<unsigned long long>(blocks));
    }
    return STATUS_OK;
}

}  // namespace kaplrec
