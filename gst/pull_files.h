// The record reader's file service over a GStreamer sink pad in pull mode:
// each read is a pull of the bytes at the file position from upstream
// (filesrc, or anything that answers range requests), so the demuxer reads
// a recording through the same reader, window and scan as a player.
#pragma once

#include <gst/gst.h>

#include "platform/file.h"

namespace kapl::gst {

class PullFiles final : public platform::FileService {
  public:
    // The one handle a reader is given; the pad is the only file.
    static constexpr platform::FileHandle HANDLE = 1;

    explicit PullFiles(GstPad* sinkPad) : pad_(sinkPad) {}

    platform::FileHandle open(const char*, platform::PathEncoding, platform::OpenError*) override {
        return platform::NO_FILE;
    }
    // Pulls until `bytes` are read or upstream has no more, as a read of a
    // regular file fills its buffer up to the end of the file. A pull that
    // fails otherwise (a flush, an error upstream) ends the read as the end
    // of the file does and is kept in flow().
    uint32_t read(platform::FileHandle file, void* destination, uint32_t bytes) override;
    void seek(platform::FileHandle, uint64_t offset) override { position_ = offset; }
    void close(platform::FileHandle) override {}

    // GST_FLOW_OK, or the first failure of a pull since the last reset.
    GstFlowReturn flow() const { return flow_; }
    void resetFlow() { flow_ = GST_FLOW_OK; }

  private:
    GstPad* const pad_;
    guint64 position_ = 0;
    GstFlowReturn flow_ = GST_FLOW_OK;
};

}  // namespace kapl::gst
