// kaplrec: a tool for people who hold recordings. It inspects, verifies,
// repairs and exports them, and makes them from ordinary video, reading
// every recording exactly as a player does.
#include <cstdio>
#include <exception>
#include <new>

#include "CLI/CLI.hpp"
#include "tools/kaplrec/commands.h"
#include "tools/kaplrec/tool_error.h"

#if defined(__SANITIZE_ADDRESS__) && defined(KAPLREC_WITH_GSTREAMER)
// GLib's constructor keeps a buffer that LeakSanitizer sees no pointer to
// when the process ends (its stack, cut short at g_malloc, names only GLib).
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer drops a leak when a frame of its allocation stack matches this pattern, so
    // leaks whose stacks do not touch GLib are still reported.
    return "leak:libglib-2.0.so\n";
}
extern "C" const char* __lsan_default_options() {
    // Keeps the list of matched suppressions out of the program's output.
    return "print_suppressions=0";
}
#endif

#if defined(__SANITIZE_THREAD__) && defined(KAPLREC_WITH_GSTREAMER)
// GLib, GStreamer and its codecs are not built with ThreadSanitizer: it
// sees their objects made on one thread and used on another (a bus message,
// a buffer) but not the atomics and futexes that order them.
extern "C" const char* __tsan_default_suppressions() {
    // One rule a line, as kind:pattern, where * stands for any text. A report is silenced when its
    // stack matches, so a new codec library needs a line of its own here.
    return "race:libglib-2.0.so\nrace:libgobject-2.0.so\nrace:libgst*\nrace:libav*\n"
           "race:libx264.so\nrace:libvpx.so\nrace:libopus.so\nrace:libsw*\nrace:liborc*\n"
           "deadlock:libglib-2.0.so\ndeadlock:libgst*\nmutex:libglib-2.0.so\nmutex:libgst*\n";
}
#endif

namespace {

using namespace kaplrec;

// Declares the commands and their options, then parses. CLI11 stores values through references to
// the locals below, and the callbacks capture them by reference, so they all have to live until
// parse() returns. The chosen command runs inside parse(), through its callback, and leaves its
// result in `status`.
int Run(int argc, char** argv) {
    CLI::App app{
        "kaplrec: inspect, verify, repair and export recordings of the KAP video recorder, "
        "and make recordings from video.\nEvery recording is read as a player reads it, so what "
        "kaplrec reports is what a player shows."};
    app.set_version_flag("--version", std::string("kaplrec ") + KAPLREC_VERSION);
    // Exactly one command a run, which is why the callbacks can share `status` and `force`.
    app.require_subcommand(1);
    // An option a command does not know is not passed up to the main program's options; it is an
    // error.
    app.fallthrough(false);
    int status = STATUS_OK;
    bool force = false;
    // Binds --force of each command that writes a file to the one shared variable. Commands that
    // only report (info, index, verify) do not get the option.
    const auto addForce = [&](CLI::App* command) {
        command->add_flag("--force", force, "Replace outputs that exist");
    };

    std::vector<std::string> infoFiles;
    bool infoJson = false;
    CLI::App* info = app.add_subcommand(
        "info", "Header, records by type, frames, key frames, audio, duration and damage");
    info->add_option("FILE", infoFiles, "Recordings")->required();
    info->add_flag("--json", infoJson, "One JSON array with an object for each file");
    info->callback([&] { status = RunInfo(infoFiles, infoJson); });

    std::string indexFile;
    bool indexJson = false;
    CLI::App* index = app.add_subcommand(
        "index", "The key-frame table: frame number, file offset (64-bit) and time");
    index->add_option("FILE", indexFile, "Recording")->required();
    index->add_flag("--json", indexJson, "As JSON");
    index->callback([&] { status = RunIndex(indexFile, indexJson); });

    std::vector<std::string> verifyFiles;
    // 0 means that --jobs was not given. The range check below refuses a typed 0, so the two
    // cannot be confused.
    unsigned jobs = 0;
    CLI::App* verify = app.add_subcommand(
        "verify",
        "Read every record and decode every frame as a player does; report each damaged stretch "
        "and a header frame count that disagrees.\nExit status: 0 clean, 1 damaged, 2 "
        "unreadable or not a recording");
    verify->add_option("FILE", verifyFiles, "Recordings")->required();
    verify
        ->add_option("--jobs,-j", jobs,
                     "Threads at work (default: one a processor): files side by side, and "
                     "the key-frame groups of a file side by side when there are fewer files")
        ->check(CLI::Range(1u, 1024u));
    verify->callback([&] { status = RunVerify(verifyFiles, jobs); });

    std::string repairIn, repairOut;
    // As for verify, 0 can only mean that the option is absent.
    unsigned repairJobs = 0;
    CLI::App* repair = app.add_subcommand(
        "repair",
        "Copy what a player plays and shows right: leave out the damage and what playback skips "
        "after it, and each frame that does not decode with the frames after it up to the next "
        "key frame (a player draws those on the wrong picture); set the header's frame count "
        "and say where the frame numbers move. OUT verifies clean");
    repair->add_option("IN", repairIn, "Damaged recording (never changed)")->required();
    repair->add_option("OUT", repairOut, "Repaired copy")->required();
    repair
        ->add_option("--jobs,-j", repairJobs,
                     "Threads that decode the key-frame groups side by side (default: one a "
                     "processor)")
        ->check(CLI::Range(1u, 1024u));
    addForce(repair);
    repair->callback([&] { status = RunRepair(repairIn, repairOut, force, repairJobs); });

    std::string snapshotFile, snapshotOut;
    uint64_t snapshotFrame = 0;
    CLI::App* snapshot = app.add_subcommand(
        "snapshot", "One frame as a PNG or BMP picture, decoded from the key frame before it");
    snapshot->add_option("FILE", snapshotFile, "Recording")->required();
    snapshot->add_option("FRAME", snapshotFrame, "Frame number (from 0, as a player counts)")
        ->required();
    snapshot->add_option("OUT", snapshotOut, "Picture: a name ending in .png or .bmp")->required();
    addForce(snapshot);
    snapshot->callback(
        [&] { status = RunSnapshot(snapshotFile, snapshotFrame, snapshotOut, force); });

    std::string thumbsFile, thumbsOut;
    ThumbsOptions thumbs;
    bool thumbsKeyFrames = false;
    CLI::App* thumbsCommand = app.add_subcommand(
        "thumbs", "A contact sheet: small pictures with their frame number and time under them");
    thumbsCommand->add_option("FILE", thumbsFile, "Recording")->required();
    thumbsCommand->add_option("OUT", thumbsOut, "Sheet: a name ending in .png or .bmp")->required();
    // The option is kept in a variable because --key-frames has to name it as excluded, so it must
    // be added first. The check refuses 0 and negative steps.
    auto* every = thumbsCommand->add_option("--every", thumbs.every, "Every N-th frame")
                      ->check(CLI::PositiveNumber);
    // Spells out what happens without --every; giving both is a usage error.
    thumbsCommand->add_flag("--key-frames", thumbsKeyFrames, "Every key frame (the default)")
        ->excludes(every);
    // capture_default_str() reads the value that ThumbsOptions holds at this moment for the help
    // text, so a default has to be set before this call to be shown.
    thumbsCommand->add_option("--columns", thumbs.columns, "Pictures a row")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000));
    thumbsCommand->add_option("--width", thumbs.width, "Width of each picture, pixels")
        ->capture_default_str()
        ->check(CLI::Range(8, 4096));
    addForce(thumbsCommand);
    thumbsCommand->callback([&] { status = RunThumbs(thumbsFile, thumbsOut, thumbs, force); });

    std::string audioFile, audioOut;
    CLI::App* audio = app.add_subcommand(
        "audio", "The audio blocks a player plays as a WAV file (8000 Hz, 8-bit, mono)");
    audio->add_option("FILE", audioFile, "Recording")->required();
    audio->add_option("OUT", audioOut, "WAV file")->required();
    addForce(audio);
    audio->callback([&] { status = RunAudio(audioFile, audioOut, force); });

    std::string exportFile, exportOut;
    // A text option left empty counts as not given: RunExport tests --audio, --manifest, --from
    // and --to with empty().
    ExportOptions exportOptions;
    // The description is one literal joined from adjacent pieces, some chosen by the build, so no
    // comma may stand between the pieces; the commas inside the quotes are text.
    CLI::App* exportCommand = app.add_subcommand(
        "export",
        "The pictures a player shows and the sound it plays, whole or a part. The output's name "
        "chooses the format: YUV4MPEG2 (.y4m, or any name not below; lossless, the sound with "
        "--audio as WAV)"
#ifdef KAPLREC_WITH_GSTREAMER
        ", .mp4 (H.264 and AAC), .mkv (H.264 and AAC in Matroska) or .webm (VP9 and Opus), "
        "the sound resampled from 8000 Hz to 48000 Hz"
#else
        "; .mp4, .mkv and .webm are written by the Linux build"
#endif
        ".\nPositions for --from and --to: a time (10, 10.5, 10s, 1:30, 0:01:30.250) or a frame "
        "number (f250 or #250, counted from 0 as a player counts). The clip starts at the key "
        "frame at or before --from (a picture needs its key frame; the output says when it "
        "moves) and ends before --to");
    exportCommand->add_option("FILE", exportFile, "Recording")->required();
    exportCommand
        ->add_option("OUT", exportOut,
                     "Output: .y4m"
#ifdef KAPLREC_WITH_GSTREAMER
                     ", .mp4, .mkv or .webm"
#endif
                     )
        ->required();
    exportCommand->add_option("--audio", exportOptions.audio,
                              "With .y4m: also the audio, as this WAV file");
    // Taken as plain text here. RunExport parses both positions, so a malformed one is reported as
    // a ToolError and not as a usage error.
    exportCommand->add_option("--from", exportOptions.from,
                              "Start: a time or a frame number (default: the first frame); the "
                              "clip starts at the key frame at or before it");
    exportCommand->add_option("--to", exportOptions.to,
                              "End, not included: a time or a frame number (default: the end); "
                              "--from 10 --to 20 takes ten seconds");
#ifdef KAPLREC_WITH_GSTREAMER
    // The three words are also compared one by one in RunExport, so a new level has to be added in
    // both places and in the help text.
    exportCommand
        ->add_option("--quality", exportOptions.quality,
                     "high, medium or low: x264 constant quality 18, 23, 28; VP9 level 16, 32, "
                     "44; AAC 160, 128, 64 kbit/s; Opus 128, 64, 32 kbit/s")
        ->capture_default_str()
        ->check(CLI::IsMember({"high", "medium", "low"}));
    // Registered only in this build. Elsewhere the parser refuses --manifest as unknown before
    // RunExport is reached.
    exportCommand->add_option("--manifest", exportOptions.manifest,
                              "Also a JSON manifest: SHA-256 of the recording and of the "
                              "export, the frames and times taken, the damage in them, the "
                              "versions and the codecs");
#endif
    addForce(exportCommand);
    exportCommand->callback(
        [&] { status = RunExport(exportFile, exportOut, exportOptions, force); });

    std::string makeIn, makeOut;
    MakeOptions make;
    CLI::App* makeCommand = app.add_subcommand(
        "make",
        "A recording from a 4:2:0 YUV4MPEG2 video at 25 or 30 frames a second and an optional "
        "8000 Hz mono WAV file, coded with the stand-in codec (lossless)");
    makeCommand->add_option("IN", makeIn, "YUV4MPEG2 video")->required();
    makeCommand->add_option("OUT", makeOut, "Recording to write")->required();
    makeCommand->add_option("--audio", make.audio, "WAV file: 8000 Hz mono, 8 or 16 bits");
    // A key frame lets decoding start there, so a larger N means more frames to decode before one
    // in the middle can be shown. The check refuses 0, which would be no interval.
    makeCommand
        ->add_option("--key-every", make.keyEvery,
                     "A key frame every N frames (default: one a second)")
        ->check(CLI::Range(1u, 1000000u));
    // 0 stores without compressing and 9 compresses hardest. The level changes size and speed, not
    // the pictures.
    makeCommand->add_option("--level", make.level, "zlib level of the codec, 0..9")
        ->capture_default_str()
        ->check(CLI::Range(0, 9));
    addForce(makeCommand);
    makeCommand->callback([&] { status = RunMake(makeIn, makeOut, make, force); });

    // Only parse errors are caught here. What a command throws from its callback passes through
    // parse() and on to the handlers in main().
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // exit() prints the help, the version or the error message. --help and --version arrive
        // here as exceptions too, with code 0.
        const int code = app.exit(error);
        // CLI11 has its own range of error codes; they are folded into one status so that scripts
        // see only the tool's own values.
        return code == 0 ? 0 : STATUS_UNREADABLE;
    }
    return status;
}

}  // namespace

// Turns every failure that derives from std::exception or is a ToolError into one line on stderr
// and an exit status. Handlers are tried in order, so the general one has to stay last.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const kaplrec::ToolError& error) {
        // Report lines already printed may still be buffered; flushing them first keeps them ahead
        // of the message when both streams go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "kaplrec: %s\n", error.what());
        // The thrower picks the status, so an unreadable recording can exit differently from a
        // failed write.
        return error.status();
    } catch (const std::bad_alloc&) {
        // Caught apart from the general case, since the library's own text for it says little to a
        // user.
        std::fprintf(stderr, "kaplrec: out of memory\n");
        return kaplrec::STATUS_FAILED;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kaplrec: %s\n", error.what());
        return kaplrec::STATUS_FAILED;
    }
}
