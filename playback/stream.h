// Live stream input: each packet is tested, decoded and delivered inside the
// call that hands it over, on the caller's thread.
//
// A packet is handled outside every lock: it marks itself as the slot's
// packet under the control mutex (one packet of a stream at a time; one that
// meets another in flight is dropped and the stream waits for its next key
// frame), decodes and delivers with no lock held, and leaves under the mutex
// again. A decoder closed while the packet used it is closed by the packet as
// it leaves, and whatever else was left to the slot's last user is done then.
#pragma once

#include "kaplsdk.h"

namespace kapl {

// KAPL_OpenStream for an index in range.
int OpenStream(int index, const HeaderData* header);
// A packet whose size was not told (KAPL_WriteToStreamOneFrame): its frame
// word's length is trusted.
inline constexpr uint32_t PACKET_UNSIZED = 0xFFFFFFFFu;

// KAPL_WriteToStreamOneFrameSized for an index in range and a packet of
// `size` bytes, and KAPL_WriteToStreamOneFrame (PACKET_UNSIZED) for one that
// starts with the magic. Returns 0 when the packet is refused (none, shorter
// than its magic and frame word, a wrong magic, a frame word claiming more
// than `size` holds), with the reason; 1 when it was handled or dropped by
// the stream's rules.
int WriteStreamPacket(int index, const uint8_t* packet, uint32_t size);
// KAPL_CloseStream for an index in range.
void CloseStream(int index);

// Opens a decoder of the slot's picture size; 1 when it is open, 0 when the
// decoder library refused. The caller holds the control mutex.
int OpenStreamDecoder(int index);

// Closes the slot's stream decoder; returns 1. The caller holds the control
// mutex. A decoder that a packet in flight decodes with is closed by that
// packet as it leaves.
int CloseSlotDecoder(int index);

}  // namespace kapl
