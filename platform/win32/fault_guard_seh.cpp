// Frame-based structured exception handling for i686.
//
// run() links a registration record into the thread's handler chain
// (fs:[0]) for the time of the body. Handlers registered by the body itself
// (the application's own __try blocks, the system's probes) sit above it and
// see every exception first; whatever they pass on reaches the record's
// handler, which unwinds them (so they see their unwind call), leaves the
// record at the head of the chain and jumps back into run(), which unlinks
// it. The C++ exceptions of this toolchain are DWARF-2 based and never
// travel along this chain.
//
// A vectored handler is not an option: it would run before the handlers of
// the application's callback and take exceptions that the callback handles.
#include <malloc.h>
#include <windows.h>

#include <cstddef>

#include "platform/win32/backends_win32.h"

#if !defined(__i386__)
#error "frame-based exception handling exists on 32-bit x86 only"
#endif

namespace kapl::platform {

namespace {

// The record of one active guard. It lives in the frame of run(); the
// system reads its first two fields as an EXCEPTION_REGISTRATION_RECORD.
struct GuardRecord {
    GuardRecord* next;
    PEXCEPTION_ROUTINE handler;
    // Where run() resumes after a fault: the frame and stack pointers and
    // the resume address (the layout __builtin_setjmp uses).
    void* resume[5];
    // The caller's floating-point control state, back in force after a
    // fault: the body may have been stopped with values on the x87 register
    // stack or with its own rounding or precision in effect.
    unsigned int mxcsr;
    unsigned short x87Control;
    // Set when the exception taken was a stack overflow.
    bool stackOverflow;
};

static_assert(offsetof(GuardRecord, next) == offsetof(EXCEPTION_REGISTRATION_RECORD, Next));
static_assert(offsetof(GuardRecord, handler) == offsetof(EXCEPTION_REGISTRATION_RECORD, Handler));

const bool g_hasSse = IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE) != 0;

GuardRecord* ChainHead() {
    GuardRecord* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void SetChainHead(GuardRecord* head) {
    asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

void SaveFloatingPointControl(GuardRecord* record) {
    asm volatile("fnstcw %0" : "=m"(record->x87Control));
    if (g_hasSse) asm volatile("stmxcsr %0" : "=m"(record->mxcsr));
}

// Empties the x87 register stack, clears its pending exceptions and puts
// the saved control words back.
void RestoreFloatingPointControl(const GuardRecord* record) {
    asm volatile("fninit\n\tfldcw %0" : : "m"(record->x87Control));
    if (g_hasSse) asm volatile("ldmxcsr %0" : : "m"(record->mxcsr));
}

// RtlUnwind(record, <return point>, exception, 0): unwinds every frame above
// the record, which is left at the head of the chain. RtlUnwind of x86 is
// not bound to keep EBX, ESI and EDI, so they are kept here, the way the
// compiler runtimes of the platform wrap it.
[[gnu::naked]] void UnwindTo(GuardRecord* /*record*/, EXCEPTION_RECORD* /*exception*/) {
    asm(R"(
        pushl %ebp
        movl %esp, %ebp
        pushl %ebx
        pushl %esi
        pushl %edi
        pushl $0
        pushl 12(%ebp)
        pushl $1f
        pushl 8(%ebp)
        call _RtlUnwind@16
    1:
        leal -12(%ebp), %esp
        popl %edi
        popl %esi
        popl %ebx
        popl %ebp
        ret
    )");
}

EXCEPTION_DISPOSITION NTAPI TakeException(EXCEPTION_RECORD* exception, void* establisherFrame,
                                          CONTEXT*, void*) {
    // Being unwound through by an outer frame: nothing to clean up here.
    if (IS_UNWINDING(exception->ExceptionFlags)) return ExceptionContinueSearch;

    auto* record = static_cast<GuardRecord*>(establisherFrame);
    record->stackOverflow = exception->ExceptionCode == EXCEPTION_STACK_OVERFLOW;
    // The body's handlers that passed the exception on, and the dispatcher's
    // own frame, are unwound. Not after a stack overflow: the little stack
    // left is not enough for the unwind (run() unlinks them all the same,
    // without their unwind calls).
    if (!record->stackOverflow) UnwindTo(record, exception);
    __builtin_longjmp(record->resume, 1);
}

}  // namespace

// Not inlined into callers: the resume point must stay in a frame of its own.
__attribute__((noinline)) bool SehFaultGuard::run(Body body, void* context) {
    GuardRecord record;
    record.handler = TakeException;
    record.next = ChainHead();
    SaveFloatingPointControl(&record);
    if (__builtin_setjmp(record.resume) != 0) {
        // Back from TakeException, with the record at the head of the chain
        // (or, after a stack overflow, the body's records above it).
        SetChainHead(record.next);
        RestoreFloatingPointControl(&record);
        // The guard page at the end of the stack was spent on the overflow;
        // without one the next overflow would end the thread unreported.
        // It goes back below the current stack pointer, which is why this
        // happens here and not in the handler, deep down the stack.
        if (record.stackOverflow) _resetstkoflw();
        return false;
    }
    SetChainHead(&record);
#if defined(__cpp_exceptions)
    try {
        body(context);
    } catch (...) {
        // A C++ exception leaving the body is none of the guard's business,
        // but the record must not stay linked to a frame that is gone.
        SetChainHead(record.next);
        throw;
    }
#else
    // Built without C++ exceptions (the DLL): none can pass through here
    // that the library would be right to let pass.
    body(context);
#endif
    SetChainHead(record.next);
    return true;
}

}  // namespace kapl::platform
