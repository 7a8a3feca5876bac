// Live stream input: each packet is tested, decoded and delivered inside the
// call that hands it over, on the caller's thread.
//
// A packet is handled holding the slot's control lock, so packets of one
// player and the calls that change its decoder, surface or sound ring follow
// one another. The frame callback may call back into the library for the same
// player (the lock is the thread's already): a decoder it closes is closed
// once the packet is done with it, and a release it asks for is carried out
// as the packet returns.
#pragma once

#include "kaplsdk.h"

namespace kapl {

// KAPL_OpenStream for an index in range.
int OpenStream(int index, const HeaderData* header);
// KAPL_WriteToStreamOneFrame for an index in range and a packet that starts
// with the magic.
void WriteStreamPacket(int index, const StreamPacket* packet);
// KAPL_CloseStream for an index in range.
void CloseStream(int index);

// Opens a decoder of the slot's picture size; 1 when it is open, 0 when the
// decoder library refused. The caller holds the control lock.
int OpenStreamDecoder(int index);

// Closes the slot's stream decoder; returns 1. The caller holds the control
// lock. On the thread of a packet that decodes with the context, it is
// closed when the packet is done.
int CloseSlotDecoder(int index);

}  // namespace kapl
