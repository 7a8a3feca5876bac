// The record walk's source over a GStreamer sink pad in pull mode: each read
// is a pull of the bytes at the read position from upstream (filesrc, or
// anything that answers range requests), so the demuxer reads a recording
// through the same walk, window and scans as a player.
#pragma once

#include <gst/gst.h>

#include "format/record_source.h"

namespace kapl::gst {

class PullSource final : public RecordSource {
  public:
    explicit PullSource(GstPad* sinkPad) : pad_(sinkPad) {}

    void seek(uint64_t offset) override { position_ = offset; }
    // Pulls until `bytes` are read or upstream has no more, as a read of a
    // regular file fills its buffer up to the end of the file. A pull that
    // fails otherwise (a flush, an error upstream) ends the read as the end
    // of the file does and is kept in flow(), so that the caller can tell
    // the two apart.
    uint32_t read(uint8_t* destination, uint32_t bytes) override;

    // GST_FLOW_OK, or the first failure of a pull since the last reset.
    GstFlowReturn flow() const { return flow_; }
    void resetFlow() { flow_ = GST_FLOW_OK; }

  private:
    GstPad* const pad_;
    guint64 position_ = 0;
    GstFlowReturn flow_ = GST_FLOW_OK;
};

}  // namespace kapl::gst
