// Decoding a recording's key-frame groups side by side: a key frame needs no
// picture before it, so each group from a played key frame to the next can
// be decoded on a thread of its own, each with its own decoder context.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/kaplrec/record_walk.h"

namespace kaplrec {

struct FailedDecode {
    uint64_t offset = 0;
    uint64_t number = 0;
    uint32_t type = 0;
    uint32_t length = 0;
};

struct GroupDecodeResult {
    uint64_t decodedFrames = 0;
    std::vector<FailedDecode> failures;  // in file order
    // A group whose key frame failed and that has further frames: they were
    // decoded against a picture from another group's context, so the counts
    // are not what playback gets, and the caller decodes in order instead.
    bool needsOrder = false;
};

// Takes the played video records of a walk (a visitor to put beside the
// survey) and decodes them on `threads` threads as whole groups arrive.
class GroupDecoder final : public WalkVisitor {
  public:
    GroupDecoder(const RecordingFile& file, unsigned threads);
    ~GroupDecoder();
    GroupDecoder(const GroupDecoder&) = delete;
    GroupDecoder& operator=(const GroupDecoder&) = delete;

    void record(const WalkRecord& record) override;
    void gap(const WalkGap&) override {}

    // Decodes what is left and waits for every thread.
    GroupDecodeResult finish();

  private:
    struct Impl;
    Impl* impl_;
};

}  // namespace kaplrec
