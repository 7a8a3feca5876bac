// kapldemux: a KAP recording (video/x-kap) into its video (video/x-kadc) and
// its sound (audio/x-raw, U8, 8000 Hz, mono), read from upstream in pull mode
// through the library's record reader, so it gives what a player plays.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define KAPL_TYPE_DEMUX (kapl_demux_get_type())
G_DECLARE_FINAL_TYPE(KaplDemux, kapl_demux, KAPL, DEMUX, GstElement)

G_END_DECLS

namespace kapl::gst {

// Caps of the container, the video and the sound.
inline constexpr const char* RECORDING_CAPS = "video/x-kap";
inline constexpr const char* VIDEO_CAPS_NAME = "video/x-kadc";
inline constexpr const char* AUDIO_CAPS =
    "audio/x-raw, format=(string)U8, rate=(int)8000, channels=(int)1, "
    "layout=(string)interleaved";

gboolean RegisterDemux(GstPlugin* plugin);

}  // namespace kapl::gst
