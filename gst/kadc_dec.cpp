/*
 * Wraps the decoder library in a GstVideoDecoder element. The base class calls SetFormat with the
 * caps, which opens a context for the picture size, and then HandleFrame for each coded frame,
 * which copies the payload into the context, decodes it and copies the planes into an I420 output
 * buffer. The context and the key-frame wait are shared by these callbacks: Start, Flush and a
 * newly opened context turn the wait on, and a key frame turns it off.
 */
#include "gst/kadc_dec.h"

#include <gst/video/video.h>

#include <cstring>

#include "decoder/decoder_library.h"
#include "gst/kadc_meta.h"
#include "kaplsdk.h"

GST_DEBUG_CATEGORY_STATIC(kapl_kadc_dec_debug);
#define GST_CAT_DEFAULT kapl_kadc_dec_debug

struct _KaplKadcDec {
    GstVideoDecoder parent;
    DecoderContext* context;  // for the size of the input caps
    gint width;
    gint height;
    // As a player after its start, a seek or damage: frames before the next
    // key frame are passed over, not decoded onto a picture that is not
    // theirs.
    gboolean waitKeyFrame;
    // A reference of the element's own, exchanged in SetFormat and given back in Stop.
    GstVideoCodecState* input;
};

G_DEFINE_TYPE(KaplKadcDec, kapl_kadc_dec, GST_TYPE_VIDEO_DECODER)

namespace {

GstStaticPadTemplate g_sinkTemplate = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-kadc, width=(int)[1, 8192], height=(int)[1, 8192]"));
GstStaticPadTemplate g_srcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("I420")));

// May be called with no context open, as on the first SetFormat. Clearing the pointer keeps a
// second call from closing the same context again.
void CloseContext(KaplKadcDec* dec) {
    if (dec->context != nullptr) kapl::Decoder().close(dec->context);
    dec->context = nullptr;
}

gboolean Start(GstVideoDecoder* decoder) {
    auto* dec = KAPL_KADC_DEC(decoder);
    dec->waitKeyFrame = TRUE;
    return TRUE;
}

// Leaves the element as its init function set it up, so a later SetFormat opens a fresh context
// even for the same picture size.
gboolean Stop(GstVideoDecoder* decoder) {
    auto* dec = KAPL_KADC_DEC(decoder);
    CloseContext(dec);
    dec->width = dec->height = 0;
    if (dec->input != nullptr) gst_video_codec_state_unref(dec->input);
    dec->input = nullptr;
    return TRUE;
}

// The context stays open across a flush, but the frames that follow may build on a picture that
// was never decoded, so decoding resumes at a key frame.
gboolean Flush(GstVideoDecoder* decoder) {
    KAPL_KADC_DEC(decoder)->waitKeyFrame = TRUE;
    return TRUE;
}

gboolean SetFormat(GstVideoDecoder* decoder, GstVideoCodecState* state) {
    auto* dec = KAPL_KADC_DEC(decoder);
    const GstStructure* caps = gst_caps_get_structure(state->caps, 0);
    gint width = 0, height = 0;
    if (!gst_structure_get_int(caps, "width", &width) ||
        !gst_structure_get_int(caps, "height", &height)) {
        GST_ERROR_OBJECT(dec, "caps without a picture size: %" GST_PTR_FORMAT, state->caps);
        return FALSE;
    }
    // Caps that repeat the size keep the context, its reference picture and the wait: 1920 x 1080
    // twice opens one context, a change to 1280 x 720 closes it and opens another.
    if (dec->context == nullptr || width != dec->width || height != dec->height) {
        CloseContext(dec);
        dec->context = kapl::OpenDecoder(width, height);
        // CloseContext has already run, so after a refusal the context is null and HandleFrame
        // answers with not-negotiated.
        if (dec->context == nullptr) {
            GST_ELEMENT_ERROR(dec, STREAM, DECODE, (nullptr),
                              ("the decoder refuses pictures of %d x %d", width, height));
            return FALSE;
        }
        dec->width = width;
        dec->height = height;
        // A new context has no earlier picture for a dependent frame to build on.
        dec->waitKeyFrame = TRUE;
    }
    if (dec->input != nullptr) gst_video_codec_state_unref(dec->input);
    dec->input = gst_video_codec_state_ref(state);
    // The input state serves as the reference from which details such as the frame rate carry
    // over. The call returns a reference of its own, released at once because the base class keeps
    // the state.
    GstVideoCodecState* output =
        gst_video_decoder_set_output_state(decoder, GST_VIDEO_FORMAT_I420, width, height, state);
    gst_video_codec_state_unref(output);
    return gst_video_decoder_negotiate(decoder);
}

// The decoder's planes into the I420 picture, row by row (the pitches differ).
void CopyPicture(const DecoderContext& context, gint width, gint height, GstVideoFrame& frame) {
    // Chroma sizes round up so that an odd last column or row keeps its samples: 5 x 3 luma gives
    // 3 x 2 chroma.
    const struct {
        const uint8_t* plane;
        int32_t pitch;
        gint width;
        gint height;
    } planes[3] = {
        {context.planeY, context.lumaPitch, width, height},
        {context.planeU, context.chromaPitch, (width + 1) / 2, (height + 1) / 2},
        {context.planeV, context.chromaPitch, (width + 1) / 2, (height + 1) / 2},
    };
    for (guint p = 0; p < 3; ++p) {
        auto* out = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, p));
        const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p);
        for (gint row = 0; row < planes[p].height; ++row) {
            // Copies the picture's width only, not the pitch, so the padding at the end of a row
            // is neither read nor written.
            std::memcpy(out + static_cast<gsize>(row) * stride,
                        planes[p].plane + static_cast<gsize>(row) * planes[p].pitch,
                        static_cast<size_t>(planes[p].width));
        }
    }
}

// Owns `frame` on entry and must pass it on exactly once: each path ends in either drop_frame or
// finish_frame, and both take the frame over. Dropping returns the flow result of the base class,
// so a frame that is skipped or does not decode does not by itself stop the stream.
GstFlowReturn HandleFrame(GstVideoDecoder* decoder, GstVideoCodecFrame* frame) {
    auto* dec = KAPL_KADC_DEC(decoder);
    if (dec->context == nullptr) {
        gst_video_decoder_drop_frame(decoder, frame);
        return GST_FLOW_NOT_NEGOTIATED;
    }
    const uint32_t type = kapl::gst::FrameTypeOf(frame->input_buffer);
    if (dec->waitKeyFrame) {
        if (type != FRAME_TYPE_KEY) {
            GST_DEBUG_OBJECT(dec, "frame of type %u dropped: waiting for a key frame", type);
            return gst_video_decoder_drop_frame(decoder, frame);
        }
        dec->waitKeyFrame = FALSE;
    }

    DecoderContext& context = *dec->context;
    const gsize length = gst_buffer_get_size(frame->input_buffer);
    // Must come before the extract, which writes `length` bytes into the context's input buffer.
    // With a capacity of 1000, a frame of 1000 bytes passes and one of 1001 is dropped.
    if (length == 0 || length > context.inputCapacity) {
        GST_WARNING_OBJECT(dec,
                           "frame of %" G_GSIZE_FORMAT
                           " bytes dropped: the decoder takes "
                           "1 to %u",
                           length, static_cast<unsigned>(context.inputCapacity));
        return gst_video_decoder_drop_frame(decoder, frame);
    }
    gst_buffer_extract(frame->input_buffer, 0, context.inputBuffer, length);
    // The decoder reads type and length from the context. The buffer has no frame word to parse
    // here, so they come from its metadata or flags and from its size.
    context.frameType = type;
    context.inputLength = static_cast<uint32_t>(length);
    // A frame that does not decode is neither shown nor counted; the picture
    // and the reference stay as they were.
    const int result = kapl::Decoder().decodeOneFrame(&context);
    if (result != 0) {
        GST_DEBUG_OBJECT(dec, "frame of type %u does not decode (%d): dropped", type, result);
        return gst_video_decoder_drop_frame(decoder, frame);
    }

    // Allocated only after a successful decode, so dropped frames take no output buffer.
    GstFlowReturn flow = gst_video_decoder_allocate_output_frame(decoder, frame);
    if (flow != GST_FLOW_OK) {
        gst_video_decoder_drop_frame(decoder, frame);
        return flow;
    }
    GstVideoCodecState* output = gst_video_decoder_get_output_state(decoder);
    GstVideoFrame picture;
    const gboolean mapped =
        gst_video_frame_map(&picture, &output->info, frame->output_buffer, GST_MAP_WRITE);
    // The mapped frame holds its own copy of the video info, so the state can go before the
    // mapping is checked, which covers the failure path too.
    gst_video_codec_state_unref(output);
    if (!mapped) {
        gst_video_decoder_drop_frame(decoder, frame);
        return GST_FLOW_ERROR;
    }
    CopyPicture(context, dec->width, dec->height, picture);
    // Unmapped before finish_frame, which hands the buffer downstream.
    gst_video_frame_unmap(&picture);
    // A decoded picture stands alone; the frame it came from keeps its kind.
    if (type == FRAME_TYPE_KEY) GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(frame);
    return gst_video_decoder_finish_frame(decoder, frame);
}

// The frame type belongs to the coded frame, not to its picture.
gboolean TransformMeta(GstVideoDecoder* decoder, GstVideoCodecFrame* frame, GstMeta* meta) {
    if (meta->info->api == kapl::gst::KadcFrameMetaApiType()) return FALSE;
    return GST_VIDEO_DECODER_CLASS(kapl_kadc_dec_parent_class)
        ->transform_meta(decoder, frame, meta);
}

}  // namespace

static void kapl_kadc_dec_class_init(KaplKadcDecClass* klass) {
    // Has to run before the debug macros of this element are used, since they log to this
    // category.
    GST_DEBUG_CATEGORY_INIT(kapl_kadc_dec_debug, "kadcdec", 0, "KADC video decoder");
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element, &g_sinkTemplate);
    gst_element_class_add_static_pad_template(element, &g_srcTemplate);
    gst_element_class_set_static_metadata(element, "KADC video decoder", "Codec/Decoder/Video",
                                          "Decodes KADC video frames through KADCLIB",
                                          "KAPLSDK developers");
    GstVideoDecoderClass* decoder = GST_VIDEO_DECODER_CLASS(klass);
    decoder->start = Start;
    decoder->stop = Stop;
    decoder->flush = Flush;
    decoder->set_format = SetFormat;
    decoder->handle_frame = HandleFrame;
    decoder->transform_meta = TransformMeta;
}

static void kapl_kadc_dec_init(KaplKadcDec* dec) {
    dec->context = nullptr;
    dec->width = dec->height = 0;
    dec->waitKeyFrame = TRUE;
    dec->input = nullptr;
    // Each input buffer is one whole coded frame, so the base class passes it to HandleFrame
    // without a parse step.
    gst_video_decoder_set_packetized(GST_VIDEO_DECODER(dec), TRUE);
}

namespace kapl::gst {

// Primary rank lets automatic plugging choose this element for video/x-kadc caps.
gboolean RegisterDecoder(GstPlugin* plugin) {
    return gst_element_register(plugin, "kadcdec", GST_RANK_PRIMARY, KAPL_TYPE_KADC_DEC);
}

}  // namespace kapl::gst
