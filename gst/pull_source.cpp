/*
 * Serves one read with as many pad pulls as it takes, and remembers a failure across reads.
 */
#include "gst/pull_source.h"

namespace kapl::gst {

uint32_t PullSource::read(uint8_t* destination, uint32_t bytes) {
    // A kept failure makes reads return 0 until resetFlow(); seek() does not clear it.
    if (flow_ != GST_FLOW_OK) return 0;
    uint32_t done = 0;
    while (done < bytes) {
        GstBuffer* buffer = nullptr;
        const GstFlowReturn flow = gst_pad_pull_range(pad_, position_, bytes - done, &buffer);
        if (flow == GST_FLOW_EOS) break;
        if (flow != GST_FLOW_OK) {
            flow_ = flow;
            break;
        }
        const gsize got = gst_buffer_extract(buffer, 0, destination + done, bytes - done);
        gst_buffer_unref(buffer);
        // Without this, an empty buffer would repeat the same pull forever.
        if (got == 0) break;
        done += static_cast<uint32_t>(got);
        position_ += got;
    }
    return done;
}

}  // namespace kapl::gst
