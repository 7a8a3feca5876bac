// The kapl plugin: kapldemux, kadcdec and the typefinder of recordings.
#pragma once

#include <gst/gst.h>

namespace kapl::gst {

// Registers the plugin's features (the plugin's init function). Tests built
// with the plugin's code inside register it with RegisterStatic().
gboolean InitPlugin(GstPlugin* plugin);
gboolean RegisterStatic();

}  // namespace kapl::gst
