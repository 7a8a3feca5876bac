/*
 * Carries a coded frame's type alongside its buffer as GStreamer metadata. AddFrameType attaches
 * it and FrameTypeOf reads it back, falling back on the buffer's flags; both go through types
 * registered once, on first use.
 */
#include "gst/kadc_meta.h"

#include "kaplsdk.h"

namespace kapl::gst {

namespace {

// Metadata memory is not cleared by default, so the field gets a defined value before AddFrameType
// overwrites it.
gboolean InitMeta(GstMeta* meta, gpointer, GstBuffer*) {
    reinterpret_cast<KadcFrameMeta*>(meta)->frameType = FRAME_TYPE_KEY;
    return TRUE;
}

// Copies go with the buffer's data: a copy of the payload keeps its type.
gboolean TransformMeta(GstBuffer* destination, GstMeta* meta, GstBuffer*, GQuark type, gpointer) {
    // Other transforms, such as scaling, do not carry the type over. The copied region is not
    // looked at, so a partial copy keeps the type too.
    if (!GST_META_TRANSFORM_IS_COPY(type)) return FALSE;
    AddFrameType(destination, reinterpret_cast<KadcFrameMeta*>(meta)->frameType);
    return TRUE;
}

}  // namespace

GType KadcFrameMetaApiType() {
    static GType type = 0;
    static const gchar* tags[] = {nullptr};
    // One thread registers while others wait; the stored value must be nonzero to mark it done.
    if (g_once_init_enter(&type)) {
        const GType registered = gst_meta_api_type_register("KaplKadcFrameMetaAPI", tags);
        g_once_init_leave(&type, registered);
    }
    return type;
}

const GstMetaInfo* KadcFrameMetaInfo() {
    static const GstMetaInfo* info = nullptr;
    if (g_once_init_enter(&info)) {
        const GstMetaInfo* registered =
            gst_meta_register(KadcFrameMetaApiType(), "KaplKadcFrameMeta", sizeof(KadcFrameMeta),
                              InitMeta, nullptr, TransformMeta);
        g_once_init_leave(&info, registered);
    }
    return info;
}

void AddFrameType(GstBuffer* buffer, uint32_t frameType) {
    auto* meta =
        reinterpret_cast<KadcFrameMeta*>(gst_buffer_add_meta(buffer, KadcFrameMetaInfo(), nullptr));
    if (meta != nullptr) meta->frameType = frameType;
}

uint32_t FrameTypeOf(GstBuffer* buffer) {
    const auto* meta =
        reinterpret_cast<const KadcFrameMeta*>(gst_buffer_get_meta(buffer, KadcFrameMetaApiType()));
    if (meta != nullptr) return meta->frameType;
    // Without metadata only key and non-key can be told apart: a delta unit counts as type 0.
    return GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT) ? 0u : FRAME_TYPE_KEY;
}

}  // namespace kapl::gst
