#include "gst/plugin.h"

#include <cstring>

#include "decoder/decoder_library.h"
#include "format/record_reader.h"
#include "format/records.h"
#include "gst/kadc_dec.h"
#include "gst/kapl_demux.h"
#include "kaplsdk_version.h"

namespace kapl::gst {

namespace {

// A recording starts with the 64-byte header (the record magic, a picture
// size a player takes) and, from byte 64 on, its first record's magic.
void FindRecording(GstTypeFind* find, gpointer) {
    const guint8* header = gst_type_find_peek(find, 0, FILE_HEADER_BYTES);
    if (header == nullptr) return;
    const FileHeader parsed = ParseFileHeader(header);
    if (parsed.magic != RECORD_MAGIC || !IsSupportedPictureSize(parsed.width, parsed.height)) {
        return;
    }
    const guint8* first = gst_type_find_peek(find, FIRST_RECORD_OFFSET, RECORD_HEADER_BYTES);
    guint probability = GST_TYPE_FIND_LIKELY;
    if (first != nullptr && LoadWord(first) == RECORD_MAGIC) {
        probability = GST_TYPE_FIND_MAXIMUM;
    }
    GstCaps* caps = gst_caps_new_empty_simple("video/x-kap");
    gst_type_find_suggest(find, probability, caps);
    gst_caps_unref(caps);
}

}  // namespace

gboolean InitPlugin(GstPlugin* plugin) {
    // Started once for the process, before any context is opened; the
    // plugin is never unloaded, so it is never released.
    static const int started = KadcLibrary().initSdk();
    (void)started;
    GstCaps* caps = gst_caps_new_empty_simple("video/x-kap");
    const gboolean found = gst_type_find_register(plugin, "kapl_recording", GST_RANK_PRIMARY,
                                                  FindRecording, "kap", caps, nullptr, nullptr);
    gst_caps_unref(caps);
    return found && RegisterDemux(plugin) && RegisterDecoder(plugin);
}

gboolean RegisterStatic() {
    return gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "kapl",
                                      "KAP recordings: demuxer, KADC decoder, typefinder",
                                      InitPlugin, KAPL_VERSION_STRING, "Proprietary", "KAPLSDK",
                                      "KAPLSDK", "KAPLSDK");
}

}  // namespace kapl::gst
