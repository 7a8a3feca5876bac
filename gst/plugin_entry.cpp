// The entry of libgstkapl.so.
#include "gst/plugin.h"
#include "kaplsdk_version.h"

// GST_PLUGIN_DEFINE uses PACKAGE in its expansion, so this must be defined before the macro or the
// file does not compile.
#define PACKAGE "KAPLSDK"

namespace {

gboolean Init(GstPlugin* plugin) {
    return kapl::gst::InitPlugin(plugin);
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kapl,
                  "KAP recordings: demuxer, KADC decoder, typefinder", Init, KAPL_VERSION_STRING,
                  "Proprietary", "KAPLSDK", "KAPLSDK")
