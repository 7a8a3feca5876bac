// Live stream packets of every kind into one player with video and audio
// preview, snapshots, zoom and crop, and changes of the picture size (to any
// size a damaged header may give). Every packet is handed over in a buffer of
// exactly its size, which it tells; some are cut short of what their frame
// word claims. A read beyond a packet or a write beyond a snapshot buffer is
// reported by the address sanitizer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kaplsdk.h"
#include "tests/fuzz/fuzz_services.h"
#include "tests/fuzz/packets.h"

namespace {

// A made-up handle that is not null; no window is created here.
const KAPL_WINDOW WINDOW = reinterpret_cast<KAPL_WINDOW>(0x10);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kapl::fuzz;
    StartLibrary();
    Input in(data, size);
    const PictureSize picture = in.pictureSize();
    const int width = picture.width;
    const int height = picture.height;
    const uint8_t flags = in.byte();

    const int player = KAPL_CreatePlayer();
    HeaderData header{KAPL_MAGIC, width, height, 0, 0, 0};
    if (player < 0 || !KAPL_OpenStream(player, &header, 0)) {
        KAPL_ReleasePlayer(player);
        return 0;
    }
    const KAPL_RECT screen{0, 0, 2 * width, 2 * height};
    if (flags & 1) KAPL_SetVideoPreview(player, WINDOW, &screen, 1);
    if (flags & 2) KAPL_SetAudioPreview(player, WINDOW, 1);
    SnapshotBuffers snapshots;

    RecordMaker maker(width, height);
    while (!in.empty()) {
        const uint8_t control = in.byte();
        switch (control % 8) {
            case 0:
                snapshots.request(player, control & 0x80 ? in.byte() : 0);
                break;
            case 1:
                KAPL_ZoomIn(player, control & 8, static_cast<int>(in.word()) % 256,
                            static_cast<int>(in.word()) % 256);
                break;
            case 2:
                KAPL_SetVideoCrop(player, static_cast<int>(in.word()));
                break;
            case 3: {
                // Another size: the encoder goes on with the old one.
                const PictureSize next = control & 0x80 ? in.headerSize() : in.pictureSize();
                HeaderData other{KAPL_MAGIC, next.width, next.height, 0, 0, 0};
                KAPL_OpenStream(player, &other, 0);
                KAPL_SetVideoPreview(player, WINDOW, nullptr, flags & 1);
                break;
            }
            case 4:
                KAPL_RefreshWindow(player);
                break;
            default: {
                const std::vector<uint8_t> record = maker.next(in);
                if (record.empty()) break;
                const size_t cut = control & 0x40 ? std::min<size_t>(in.byte(), record.size()) : 0;
                const size_t size = record.size() - cut;
                const auto packet = std::make_unique_for_overwrite<uint8_t[]>(size > 0 ? size : 1);
                std::memcpy(packet.get(), record.data(), size);
                KAPL_WriteToStreamOneFrameSized(player,
                                                reinterpret_cast<const StreamPacket*>(packet.get()),
                                                static_cast<int>(size));
                break;
            }
        }
    }
    // The requests still pending are dropped before their buffers go.
    KAPL_ReleasePlayer(player);
    return 0;
}
