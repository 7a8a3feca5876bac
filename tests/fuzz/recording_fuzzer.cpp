// Recordings of records of every kind and of damaged bytes, played to their
// end by the playback thread with video and audio preview, a seek and a
// snapshot; now and then under a header of any picture size (each side up to
// 65535), whose records are pictures of another size.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "kaplsdk.h"
#include "playback/player_thread.h"
#include "tests/fuzz/fuzz_services.h"
#include "tests/fuzz/packets.h"

namespace {

const KAPL_WINDOW WINDOW = reinterpret_cast<KAPL_WINDOW>(0x10);

const std::string& RecordingPath() {
    static const std::string path = [] {
        // In memory where the system has a memory file system: each run
        // writes and reads its recording once.
        std::string name =
            access("/dev/shm", W_OK) == 0 ? "/dev/shm/kapl-fuzz-XXXXXX" : "/tmp/kapl-fuzz-XXXXXX";
        const int fd = mkstemp(name.data());
        if (fd >= 0) close(fd);
        return name;
    }();
    return path;
}

// `length` bytes of `value` (up to 1 MiB), from one buffer kept for the
// process: a fresh megabyte each run would cost more than the run.
std::span<const uint8_t> Filler(uint32_t length, uint8_t value) {
    static std::vector<uint8_t> buffer(1u << 20);
    std::memset(buffer.data(), value, length);
    return {buffer.data(), length};
}

void PutWord(uint8_t* at, uint32_t word) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(word >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kapl::fuzz;
    StartLibrary();
    Input in(data, size);
    kapl::tools::RecordingHeader header;
    const PictureSize picture = in.pictureSize();
    header.width = picture.width;
    header.height = picture.height;
    header.frameRateFlag = in.byte() & 1;
    const uint8_t flags = in.byte();
    const uint32_t seekTarget = in.word();
    if (flags & 0x40) {
        const PictureSize damaged = in.headerSize();
        header.width = damaged.width;
        header.height = damaged.height;
    }

    kapl::tools::RecordingWriter writer;
    if (!writer.open(RecordingPath(), header)) return 0;
    RecordMaker maker(picture.width, picture.height);
    while (!in.empty()) {
        const uint8_t kind = in.byte();
        if (kind % 8 == 0) {  // bytes that are no record
            size_t taken = 0;
            const uint8_t* bytes = in.take(in.byte(), &taken);
            writer.writeBytes({bytes, taken});
            continue;
        }
        if (kind % 64 == 1) {
            // Now and then a long stretch (up to 1 MiB): the records after it cross the
            // read window's end and make it refill; as one record, or as
            // bytes with no magic in them.
            const uint32_t length = (1 + in.byte()) * 4096u;
            const std::span<const uint8_t> filler = Filler(length, in.byte() & 0x7F);
            if (!(kind & 0x20)) {
                uint8_t head[8];
                PutWord(head, kapl::tools::MAGIC);
                PutWord(head + 4, kapl::tools::MakeFrameWord(in.byte() % 5, length));
                writer.writeBytes(head);
            }
            writer.writeBytes(filler);
            continue;
        }
        const std::vector<uint8_t> record = maker.next(in);
        if (!record.empty()) writer.writeBytes(record);
    }
    if (flags & 8) writer.keepTotalFrames();
    writer.finish();

    const int player = KAPL_CreatePlayer();
    if (player < 0) return 0;
    if (KAPL_OpenFile(player, RecordingPath().c_str())) {
        const KAPL_RECT screen{0, 0, 64, 64};
        if (flags & 1) KAPL_SetVideoPreview(player, WINDOW, &screen, 1);
        if (flags & 2) KAPL_SetAudioPreview(player, WINDOW, 1);
        KAPL_SetFPS(player, 1, 31);  // no pacing waits
        SnapshotBuffers snapshots;
        if (flags & 4) snapshots.request(player, flags & 0x80 ? 1 : 0);
        if (KAPL_Play(player)) {
            if (flags & 16) KAPL_GotoKeyFrame(player, static_cast<int>(seekTarget), 0);
            while (!kapl::PlaybackFinished(player))
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        KAPL_ReleasePlayer(player);  // before the snapshot buffers go
        KAPL_SetFPS(player, 0, 0);
    }
    KAPL_ReleasePlayer(player);
    unlink(RecordingPath().c_str());  // nothing left behind when the fuzzer stops
    return 0;
}
