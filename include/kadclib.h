/*
 * KADCLIB: the decoder library that KAPLSDK decodes video frames with.
 *
 * Five functions with the C calling convention. A context decodes one
 * picture size; several contexts may be used at once, each on one thread at
 * a time.
 *
 *   KADC_InitSDK()            once, before any context is opened
 *   KADC_DecodeOpen(params)   a context for params->width x params->height,
 *                             or NULL when the size cannot be decoded
 *   KADC_DecodeOneFrame(ctx)  decode the payload in inputBuffer; 0: a picture
 *                             is in planeY/U/V, anything else: no picture
 *   KADC_DecodeClose(ctx)     the context is not used again
 *   KADC_ReleaseSDK()         after every context is closed
 */
#ifndef KADCLIB_H
#define KADCLIB_H

#include <stdint.h>

#if defined(_WIN32)
#define KADC_CALL __cdecl
#define KADC_EXPORT
#else
#define KADC_CALL
#define KADC_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Eleven 32-bit words: the picture size and nine words that are zero. */
typedef struct DecoderOpenParams {
    int32_t width;  /* pixels */
    int32_t height; /* pixels */
    int32_t reserved[9];
} DecoderOpenParams;

/* Owned by the library. The caller sets frameType and inputLength and copies
 * the payload into inputBuffer before each KADC_DecodeOneFrame; after a
 * result of 0 the planes hold the picture until the next call on the
 * context. inputLength comes back unchanged. */
typedef struct DecoderContext {
    uint32_t reserved0;
    uint32_t reserved1;
    int32_t lumaPitch;      /* bytes from one row of planeY to the next */
    int32_t chromaPitch;    /* the same for planeU and planeV */
    uint32_t frameType;     /* 0, 1 (key frame), 3 or 4 */
    uint32_t inputCapacity; /* bytes of inputBuffer, at least 320 */
    uint32_t inputLength;   /* payload bytes in inputBuffer, 1..inputCapacity */
    uint8_t* inputBuffer;
    uint8_t* planeY; /* width x height */
    uint8_t* planeU; /* (width + 1) / 2 x (height + 1) / 2 */
    uint8_t* planeV;
} DecoderContext;

KADC_EXPORT int KADC_CALL KADC_InitSDK(void);
KADC_EXPORT int KADC_CALL KADC_ReleaseSDK(void);
KADC_EXPORT DecoderContext* KADC_CALL KADC_DecodeOpen(DecoderOpenParams* params);
KADC_EXPORT int KADC_CALL KADC_DecodeOneFrame(DecoderContext* context);
KADC_EXPORT int KADC_CALL KADC_DecodeClose(DecoderContext* context);

#ifdef __cplusplus
}
#endif

#endif /* KADCLIB_H */
