// What the pixel kernels know about where a picture goes, and the choice of
// stores it leads to.
//
// The kernels run at the speed of the memory system. Ordinary stores read
// each destination line into the caches before writing it; that costs
// little when the line is there already and the most when it comes from
// memory. Non-temporal (streaming) stores write whole lines without reading
// them and keep the destination out of the caches: that pays where the
// destination would not stay in the caches anyway, and costs where it would
// have (the next picture into the same surface then misses).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kapl {

// The memory a destination lies in.
enum class MemoryKind : uint8_t {
    kUnknown,        // nobody said; taken as system memory
    kSystem,         // ordinary cacheable memory
    kWriteCombined,  // uncached, write-combined (a surface in video memory)
};

// A destination as its caller sees it.
struct Destination {
    MemoryKind memory = MemoryKind::kUnknown;
    // The bytes that all the pictures being drawn at this time keep going
    // through: every surface written and the planes it is drawn from, this
    // picture's included. 0 when the caller does not know.
    size_t workingSetBytes = 0;
};

// One picture's bytes, for the choice below.
struct PictureBytes {
    size_t destination;  // the destination rows, pitch included
    size_t sources;      // the planes read
    // A destination of unknown working set from this size on is taken to
    // come from memory (each kernel has its own measured size).
    size_t guessStreamingFrom;
};

// Whether a picture into `destination` is best written with streaming
// stores, for a last-level cache of `cacheBytes`:
//   - write-combined memory: always (ordinary stores gain nothing there);
//   - system or unknown memory of a known working set: when the working set
//     (at least this picture, destination and sources) exceeds a quarter of
//     the cache (CACHE_SHARE);
//   - of an unknown working set: from picture.guessStreamingFrom
//     destination bytes on.
// Unknown memory is taken as system memory: on write-combined memory
// ordinary stores are combined as well, so that guess costs little there,
// while streaming stores into cached system memory cost the most.
// A pure function: the tests hold it to a table of destinations.
//
// Why a quarter: the last-level cache is shared by the cores of a cluster
// and by everything else they run, and a surface must still be there when
// it is drawn again, after every other surface, plane and decoder buffer of
// the round. Measured on pictures just decoded (bench/pixel_bench.h,
// playback), ordinary stores were ahead up to a working set of about a
// quarter of the reported cache (one D1 player, eight CIF ones), streaming
// stores from about a third on (eight D1 players, one 1080p player).
// Measured again on a Zen 5 core with 32 MiB: one 1080p player (10.3 MB)
// drew its YUY2 pictures in 135 us with streaming stores and in 164 us with
// ordinary ones. A single picture drawn over and over with nothing else in
// between does keep a larger set in the cache (a 1080p RGB32 picture, 11.4
// MB: 130 us with ordinary stores, 210 us with streaming ones), but playback
// runs the decoder between two draws, and the rule is set for playback.
bool StreamingStoresFor(const Destination& destination, const PictureBytes& picture,
                        size_t cacheBytes);

// The size of the last-level cache that a core of this machine sees, in
// bytes, read from the operating system on the first call (any thread; the
// answer never changes); DEFAULT_CACHE_BYTES where it does not tell.
size_t LastLevelCacheBytes();

inline constexpr size_t DEFAULT_CACHE_BYTES = size_t{8} << 20;

// The part of the last-level cache a working set may take and still be
// written with ordinary stores: 1 / CACHE_SHARE of it.
inline constexpr size_t CACHE_SHARE = 4;

}  // namespace kapl
