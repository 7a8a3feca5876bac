// kadcdec: KADC video frames (video/x-kadc) into I420 pictures through the
// decoder library KADCLIB, as a player decodes them.
#pragma once

#include <gst/video/gstvideodecoder.h>

G_BEGIN_DECLS

#define KAPL_TYPE_KADC_DEC (kapl_kadc_dec_get_type())
G_DECLARE_FINAL_TYPE(KaplKadcDec, kapl_kadc_dec, KAPL, KADC_DEC, GstVideoDecoder)

G_END_DECLS

namespace kapl::gst {

gboolean RegisterDecoder(GstPlugin* plugin);

}  // namespace kapl::gst
