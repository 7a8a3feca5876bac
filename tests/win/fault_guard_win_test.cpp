// The structured-exception fault guard of the Win32 build: the contract that
// every guard keeps (tests/contract/fault_guard_contract.cpp) run over it,
// with the exceptions of Windows, and what is its own: exceptions of the body
// reach the body's own handlers first, and the thread's handler chain is left
// as it was found.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/win32/backends_win32.h"
#include "tests/contract/fault_guard_contract.h"
#include "tests/win/process_memory.h"

namespace kapl::testing {
namespace {

using platform::FaultGuard;
using platform::SehFaultGuard;

// The head of this thread's handler chain, fs:[0].
void* ChainHead() {
    void* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

constexpr DWORD CUSTOM_CODE = 0xE04B4150;

void Breakpoint(void* context) {
    ProgressOf(context).steps = 1;
    asm volatile("int3");
    ProgressOf(context).steps = 2;
}

void RaiseCustomException(void* context) {
    ProgressOf(context).steps = 1;
    RaiseException(CUSTOM_CODE, 0, 0, nullptr);
    ProgressOf(context).steps = 2;
}

void RaiseNoncontinuableWithArguments(void* context) {
    const ULONG_PTR arguments[] = {1, 2, 3};
    ProgressOf(context).steps = 1;
    RaiseException(0xE0000001, EXCEPTION_NONCONTINUABLE, 3, arguments);
    ProgressOf(context).steps = 2;
}

void RaiseMisalignment(void* context) {
    ProgressOf(context).steps = 1;
    RaiseException(EXCEPTION_DATATYPE_MISALIGNMENT, 0, 0, nullptr);
    ProgressOf(context).steps = 2;
}

// Foreign code of another module, entered through a pointer, with its own
// frame layout.
void FaultInAnotherModule(void* context) {
    using Memset = void* (*)(void*, int, size_t);
    const auto set = reinterpret_cast<Memset>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("msvcrt.dll"), "memset")));
    ProgressOf(context).steps = 1;
    if (set == nullptr) return;
    set(reinterpret_cast<void*>(16), 0, 4096);
    ProgressOf(context).steps = 2;
}

ThreadState HandlerChain() {
    return {reinterpret_cast<uintptr_t>(ChainHead())};
}

// There is no one to click the error box.
void TurnOffTheErrorBox() {
    SetErrorMode(SEM_NOGPFAULTERRORBOX);
}

// Unhandled, an exception ends the process with its code as the exit code.
bool EndedAsWithoutTheGuard(int status, uint32_t code) {
    return static_cast<uint32_t>(status) == code;
}

const FaultGuardBackend& Seh() {
    static const FaultGuardBackend backend{
        .name = "Seh",
        .make = [] { return std::unique_ptr<FaultGuard>(new SehFaultGuard); },
        .faults =
            {
                {"WriteThroughNull", WriteThroughNull, EXCEPTION_ACCESS_VIOLATION},
                {"ReadFromNull", ReadFromNull, EXCEPTION_ACCESS_VIOLATION},
                {"IntegerDivideByZero", DivideByZero, EXCEPTION_INT_DIVIDE_BY_ZERO},
                {"IllegalInstruction", IllegalInstruction, EXCEPTION_ILLEGAL_INSTRUCTION},
                {"MisalignedAlignedLoad", MisalignedAlignedLoad, EXCEPTION_ACCESS_VIOLATION},
                {"Breakpoint", Breakpoint, EXCEPTION_BREAKPOINT},
                {"RaiseException", RaiseCustomException, CUSTOM_CODE},
                {"RaiseNoncontinuableException", RaiseNoncontinuableWithArguments, 0xE0000001},
                {"RaiseMisalignment", RaiseMisalignment, EXCEPTION_DATATYPE_MISALIGNMENT},
                {"FaultInAnotherModule", FaultInAnotherModule, EXCEPTION_ACCESS_VIOLATION},
                // What becomes of an unhandled overflow is up to the system alone.
                {"StackOverflow", OverflowTheStack, EXCEPTION_STACK_OVERFLOW,
                 /*unguardedEndKnown=*/false},
            },
        .raisedFault = RaiseCustomException,
        .threadState = HandlerChain,
        .memoryInUse = wintest::PrivateBytes,
        .beforeUnguardedFault = TurnOffTheErrorBox,
        .endedAsWithoutAGuard = EndedAsWithoutTheGuard,
    };
    return backend;
}

}  // namespace

std::vector<const FaultGuardBackend*> FaultGuardBackendsUnderTest() {
    return {&Seh()};
}

namespace {

// A handler of the body's own, the way a __try block of the application's
// callback would register it.
struct HandlerCalls {
    volatile int dispatched = 0;
    volatile int unwound = 0;
    volatile DWORD code = 0;
};

struct BodyFrame {
    BodyFrame* next;
    PEXCEPTION_ROUTINE handler;
    HandlerCalls* calls;
    DWORD resolves;  // the code it handles by going on; it passes on the rest
};

EXCEPTION_DISPOSITION NTAPI BodyHandler(EXCEPTION_RECORD* exception, void* frame, CONTEXT*, void*) {
    auto* self = static_cast<BodyFrame*>(frame);
    if (IS_UNWINDING(exception->ExceptionFlags)) {
        self->calls->unwound = self->calls->unwound + 1;
        return ExceptionContinueSearch;
    }
    self->calls->dispatched = self->calls->dispatched + 1;
    self->calls->code = exception->ExceptionCode;
    return exception->ExceptionCode == self->resolves ? ExceptionContinueExecution
                                                      : ExceptionContinueSearch;
}

void LinkFrame(BodyFrame* frame) {
    asm volatile(
        "movl %%fs:0, %%eax\n\t"
        "movl %%eax, (%0)\n\t"
        "movl %0, %%fs:0"
        :
        : "r"(frame)
        : "eax", "memory");
}

void UnlinkFrame(BodyFrame* frame) {
    asm volatile("movl %0, %%fs:0" : : "r"(frame->next) : "memory");
}

TEST(FaultGuardSehHandlers, BodyHandlerThatHandlesTheExceptionKeepsIt) {
    SehFaultGuard guard;
    HandlerCalls calls;
    EXPECT_TRUE(guard.run(
        [](void* context) {
            BodyFrame frame{nullptr, BodyHandler, static_cast<HandlerCalls*>(context), CUSTOM_CODE};
            LinkFrame(&frame);
            RaiseException(CUSTOM_CODE, 0, 0, nullptr);
            UnlinkFrame(&frame);
        },
        &calls));
    EXPECT_EQ(calls.dispatched, 1);
    EXPECT_EQ(calls.unwound, 0);
}

// It sees the exception first, and its unwind call when the guard takes it.
TEST(FaultGuardSehHandlers, BodyHandlerThatPassesItOnIsUnwound) {
    SehFaultGuard guard;
    HandlerCalls calls;
    void* const head = ChainHead();
    EXPECT_FALSE(guard.run(
        [](void* context) {
            BodyFrame frame{nullptr, BodyHandler, static_cast<HandlerCalls*>(context), 0};
            LinkFrame(&frame);
            StoreToNull();
            UnlinkFrame(&frame);
        },
        &calls));
    EXPECT_EQ(calls.dispatched, 1);
    EXPECT_EQ(calls.code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(calls.unwound, 1);
    EXPECT_EQ(ChainHead(), head);
}

// The system's own probe handles the fault it provokes.
TEST(FaultGuardSehHandlers, SystemProbeInsideTheBodyHandlesItsOwnFault) {
    SehFaultGuard guard;
    Progress progress;
    EXPECT_TRUE(guard.run(
        [](void* context) {
            ProgressOf(context).value = IsBadReadPtr(reinterpret_cast<void*>(16), 4) ? 1 : 2;
        },
        &progress));
    EXPECT_EQ(progress.value, 1);
}

}  // namespace
}  // namespace kapl::testing
