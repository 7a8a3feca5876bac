// Exports: live streams.
#include <algorithm>

#include "format/records.h"
#include "kaplsdk.h"
#include "playback/stream.h"
#include "report/last_error.h"
#include "slots/player_slot.h"

using namespace kapl;

extern "C" {

int KAPL_CALL KAPL_OpenStream(int index, const HeaderData* header, int) {
    if (!AcceptPlayerIndex(index)) return 0;
    return OpenStream(index, header);
}

int KAPL_CALL KAPL_WriteToStreamOneFrame(int index, const StreamPacket* packet, int) {
    // The null test has to precede LoadWord, which reads the packet. Refused and handled packets
    // alike return 1, so the result carries no news of failure.
    if (!IsPlayerIndex(index) || packet == nullptr) return 1;
    if (LoadWord(reinterpret_cast<const uint8_t*>(packet)) != RECORD_MAGIC) return 1;
    WriteStreamPacket(index, reinterpret_cast<const uint8_t*>(packet), PACKET_UNSIZED);
    return 1;
}

// Passes on the result of WriteStreamPacket, unlike KAPL_WriteToStreamOneFrame, and makes no null
// or magic test of its own. A packetSize of -5 goes on as 0.
int KAPL_CALL KAPL_WriteToStreamOneFrameSized(int index, const StreamPacket* packet,
                                              int packetSize) {
    if (!AcceptPlayerIndex(index)) return 0;
    // A negative size is a packet too short to hold anything.
    return WriteStreamPacket(index, reinterpret_cast<const uint8_t*>(packet),
                             static_cast<uint32_t>(std::max(packetSize, 0)));
}

int KAPL_CALL KAPL_CloseStream(int index) {
    // An index out of range closes nothing and still returns 1.
    if (IsPlayerIndex(index)) CloseStream(index);
    return 1;
}

}  // extern "C"
