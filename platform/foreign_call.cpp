#include "platform/foreign_call.h"

#include <cstdint>

#include "platform/sync.h"

namespace kapl::platform {

#if defined(__i386__)

namespace {

// Calls `function` with `count` 32-bit arguments (at most 8), pushed from
// right to left. ESI (preserved by every convention) keeps the stack pointer;
// after the call it is put back, whether the callee removed its arguments or
// not. The stack is aligned to 16 bytes at the call, as GCC-built callbacks
// with SSE code expect.
void CallEitherConvention(const void* function, const uint32_t* arguments, uint32_t count) {
    // ECX and EDX are the callee's to change: in-out operands, thrown away.
    const void* target = function;
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "leal 0(,%%ecx,4), %%eax\n\t"
        "subl %%eax, %%esp\n\t"
        "andl $-16, %%esp\n\t"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "decl %%ecx\n\t"
        "movl (%%edi,%%ecx,4), %%eax\n\t"
        "movl %%eax, (%%esp,%%ecx,4)\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "call *%%edx\n\t"
        "movl %%esi, %%esp\n\t"
        : "+c"(count), "+d"(target)
        : "D"(arguments)
        : "eax", "esi", "memory", "cc"
#if defined(__SSE__)
          ,
          "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"
#endif
    );
}

uint32_t Word(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

uint32_t Word(int value) {
    return static_cast<uint32_t>(value);
}

}  // namespace

void CallFrameCallback(FrameCallback callback, int index, unsigned char* planeY,
                       unsigned char* planeU, unsigned char* planeV, int lumaPitch,
                       int chromaPitch) {
    CheckNoLockHeld("the frame callback");
    const uint32_t arguments[] = {Word(index),  Word(planeY),    Word(planeU),
                                  Word(planeV), Word(lumaPitch), Word(chromaPitch)};
    CallEitherConvention(reinterpret_cast<const void*>(callback), arguments, 6);
}

void CallNotifyCallback(KAPL_NotifyCallback callback, int index, int code, void* user) {
    CheckNoLockHeld("the notify callback");
    const uint32_t arguments[] = {Word(index), Word(code), Word(user)};
    CallEitherConvention(reinterpret_cast<const void*>(callback), arguments, 3);
}

void CallLogCallback(KAPL_LogCallback callback, int level, int index, const char* message,
                     void* user) {
    CheckNoLockHeld("the log callback");
    const uint32_t arguments[] = {Word(level), Word(index), Word(message), Word(user)};
    CallEitherConvention(reinterpret_cast<const void*>(callback), arguments, 4);
}

#else

void CallFrameCallback(FrameCallback callback, int index, unsigned char* planeY,
                       unsigned char* planeU, unsigned char* planeV, int lumaPitch,
                       int chromaPitch) {
    CheckNoLockHeld("the frame callback");
    callback(index, planeY, planeU, planeV, lumaPitch, chromaPitch);
}

void CallNotifyCallback(KAPL_NotifyCallback callback, int index, int code, void* user) {
    CheckNoLockHeld("the notify callback");
    callback(index, code, user);
}

void CallLogCallback(KAPL_LogCallback callback, int level, int index, const char* message,
                     void* user) {
    CheckNoLockHeld("the log callback");
    callback(level, index, message, user);
}

#endif

}  // namespace kapl::platform
