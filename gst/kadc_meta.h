// The frame type of a video/x-kadc buffer (the low four bits of its record's
// frame word: 1 for a key frame, 0, 3 or 4 for the others), which the
// decoder library is handed with each payload. The demuxer attaches it to
// every buffer; without it kadcdec takes 1 for a buffer without
// GST_BUFFER_FLAG_DELTA_UNIT and 0 for one with it.
#pragma once

#include <gst/gst.h>

#include <cstdint>

namespace kapl::gst {

struct KadcFrameMeta {
    GstMeta meta;
    uint32_t frameType;
};

GType KadcFrameMetaApiType();
const GstMetaInfo* KadcFrameMetaInfo();

void AddFrameType(GstBuffer* buffer, uint32_t frameType);
// The buffer's frame type, from its meta or from its delta flag.
uint32_t FrameTypeOf(GstBuffer* buffer);

}  // namespace kapl::gst
