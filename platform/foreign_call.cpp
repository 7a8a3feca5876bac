#include "platform/foreign_call.h"

namespace kapl::platform {

#if defined(__i386__)

namespace {

// The arguments in memory, so that the call needs one register to find them.
struct FrameCall {
    int index;
    unsigned char* planeY;
    unsigned char* planeU;
    unsigned char* planeV;
    int lumaPitch;
    int chromaPitch;
    FrameCallback callback;
};

}  // namespace

void CallFrameCallback(FrameCallback callback, int index, unsigned char* planeY,
                       unsigned char* planeU, unsigned char* planeV, int lumaPitch,
                       int chromaPitch) {
    const FrameCall call{index, planeY, planeU, planeV, lumaPitch, chromaPitch, callback};
    // ESI (preserved by every convention) keeps the stack pointer; after the
    // call it is put back, whether the callee removed its 24 bytes or not.
    // The stack is aligned to 16 bytes at the call, as GCC-built callbacks
    // with SSE code expect.
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl $8, %%esp\n\t"
        "pushl 20(%%edi)\n\t"
        "pushl 16(%%edi)\n\t"
        "pushl 12(%%edi)\n\t"
        "pushl 8(%%edi)\n\t"
        "pushl 4(%%edi)\n\t"
        "pushl 0(%%edi)\n\t"
        "call *24(%%edi)\n\t"
        "movl %%esi, %%esp\n\t"
        :
        : "D"(&call)
        : "eax", "ecx", "edx", "esi", "memory", "cc"
#if defined(__SSE__)
          ,
          "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"
#endif
    );
}

#else

void CallFrameCallback(FrameCallback callback, int index, unsigned char* planeY,
                       unsigned char* planeU, unsigned char* planeV, int lumaPitch,
                       int chromaPitch) {
    callback(index, planeY, planeU, planeV, lumaPitch, chromaPitch);
}

#endif

}  // namespace kapl::platform
