// The structured-exception fault guard of the Win32 build: exceptions of the
// body are taken by the innermost guard of their thread, after the body's
// own handlers had their turn, and the thread's handler chain is left as it
// was found.
#include <gtest/gtest.h>

#include <windows.h>

#include <psapi.h>

#include <atomic>
#include <cstdint>
#include <iterator>
#include <latch>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/backends_win32.h"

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

// What a body got done before it was stopped, written through the context
// pointer the way the contract asks.
struct Progress {
    volatile int steps = 0;
    volatile int value = 0;
    const volatile void* local = nullptr;
};

Progress& ProgressOf(void* context) {
    return *static_cast<Progress*>(context);
}

// Out of the compiler's sight, so that it emits the faulting instruction
// itself rather than a trap of its own.
int* volatile g_nowhere = nullptr;
volatile int g_zero = 0;
volatile int g_one = 1;

[[gnu::noinline]] void StoreToNull() {
    *g_nowhere = 1;
}

constexpr DWORD CUSTOM_CODE = 0xE04B4150;

void Return(void* context) {
    ProgressOf(context).steps = 1;
    ProgressOf(context).value = 42;
}

void WriteThroughNull(void* context) {
    ProgressOf(context).steps = 1;
    StoreToNull();
    ProgressOf(context).steps = 2;
}

void ReadFromNull(void* context) {
    ProgressOf(context).steps = 1;
    ProgressOf(context).value = *g_nowhere;
    ProgressOf(context).steps = 2;
}

void DivideByZero(void* context) {
    ProgressOf(context).steps = 1;
    ProgressOf(context).value = g_one / g_zero;
    ProgressOf(context).steps = 2;
}

void IllegalInstruction(void* context) {
    ProgressOf(context).steps = 1;
    __builtin_trap();
}

[[gnu::target("sse")]] void MisalignedAlignedLoad(void* context) {
    alignas(16) char bytes[32] = {};
    ProgressOf(context).steps = 1;
    asm volatile("movaps (%0), %%xmm0" : : "r"(bytes + 1) : "xmm0", "memory");
    ProgressOf(context).steps = 2;
}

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

void (*volatile g_recurse)(int);

// Small frames: Wine can report an overflow only when the faulting frame
// leaves room for the exception frames below the last guard page.
void Recurse(int depth) {
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    g_recurse(depth + 1);
    frame[1] = frame[0];
}

void OverflowTheStack(void* context) {
    ProgressOf(context).steps = 1;
    g_recurse = Recurse;
    g_recurse(0);
    ProgressOf(context).steps = 2;
}

struct FaultCase {
    const char* name;
    FaultGuard::Body body;
    DWORD code;  // the exception it raises
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

std::string CaseName(const ::testing::TestParamInfo<FaultCase>& info) {
    return info.param.name;
}

const FaultCase kFaultCases[] = {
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
    {"StackOverflow", OverflowTheStack, EXCEPTION_STACK_OVERFLOW},  // last
};

TEST(FaultGuardSeh, ReturnsTrueWhenTheBodyReturns) {
    SehFaultGuard guard;
    Progress progress;
    void* const head = ChainHead();
    EXPECT_TRUE(guard.run(Return, &progress));
    EXPECT_EQ(progress.steps, 1);
    EXPECT_EQ(progress.value, 42);
    EXPECT_EQ(ChainHead(), head);
}

class FaultGuardSehFaults : public ::testing::TestWithParam<FaultCase> {};

// Each on a thread of its own: a thread that dies of a stack overflow the
// system could not report then fails the test instead of ending the program.
TEST_P(FaultGuardSehFaults, AreTakenAndLeaveTheChainAsItWas) {
    SehFaultGuard guard;
    std::atomic<bool> finished{false};
    std::thread([&] {
        Progress progress;
        void* const head = ChainHead();
        EXPECT_FALSE(guard.run(GetParam().body, &progress));
        EXPECT_EQ(progress.steps, 1);
        EXPECT_EQ(ChainHead(), head);
        finished = true;
    }).join();
    EXPECT_TRUE(finished);
}

TEST_P(FaultGuardSehFaults, AreTakenAgainOnTheSameThread) {
    SehFaultGuard guard;
    std::atomic<bool> finished{false};
    std::thread([&] {
        for (int round = 0; round < 3; ++round) {
            Progress progress;
            EXPECT_FALSE(guard.run(GetParam().body, &progress)) << "round " << round;
            EXPECT_EQ(progress.steps, 1);
        }
        Progress progress;
        EXPECT_TRUE(guard.run(Return, &progress));
        finished = true;
    }).join();
    EXPECT_TRUE(finished);
}

INSTANTIATE_TEST_SUITE_P(, FaultGuardSehFaults, ::testing::ValuesIn(kFaultCases), CaseName);

struct FloatingPointState {
    unsigned short x87Control;
    unsigned short x87Tags;
    unsigned int mxcsr;
};

FloatingPointState CurrentFloatingPointState() {
    // The x87 environment: control word first, tag word at byte 8.
    unsigned short environment[14];
    FloatingPointState state{};
    asm volatile("fnstenv %0\n\tfldenv %0" : "=m"(environment));
    state.x87Control = environment[0];
    state.x87Tags = environment[4];
    asm volatile("stmxcsr %0" : "=m"(state.mxcsr));
    return state;
}

// Stopped halfway through a computation with a control state of its own.
void ChangeFloatingPointStateThenFault(void*) {
    const unsigned short truncating = 0x0F7F;
    const unsigned int towardZero = 0x7F80;
    asm volatile("fldcw %0\n\tldmxcsr %1\n\tfld1\n\tfldpi\n\tfldz"
                 :
                 : "m"(truncating), "m"(towardZero));
    StoreToNull();
}

TEST(FaultGuardSeh, KeepsTheCallersFloatingPointState) {
    SehFaultGuard guard;
    const FloatingPointState before = CurrentFloatingPointState();
    ASSERT_EQ(before.x87Tags, 0xFFFF);  // empty register stack
    EXPECT_FALSE(guard.run(ChangeFloatingPointStateThenFault, nullptr));
    const FloatingPointState after = CurrentFloatingPointState();
    EXPECT_EQ(after.x87Tags, 0xFFFF);
    EXPECT_EQ(after.x87Control, before.x87Control);
    EXPECT_EQ(after.mxcsr, before.mxcsr);
}

// Guards nest: an outer body runs an inner guard, then maybe faults itself.
struct Nested {
    SehFaultGuard* guard;
    FaultGuard::Body innerBody;
    bool faultAfterInner;
    Progress inner;
    volatile int innerResult = -1;
    volatile bool outerWentOn = false;
    void* volatile headInside = nullptr;
    volatile bool innerLeftHeadAlone = false;
};

void OuterBody(void* context) {
    auto& nested = *static_cast<Nested*>(context);
    nested.headInside = ChainHead();
    nested.innerResult = nested.guard->run(nested.innerBody, &nested.inner) ? 1 : 0;
    nested.innerLeftHeadAlone = ChainHead() == nested.headInside;
    nested.outerWentOn = true;
    if (nested.faultAfterInner) StoreToNull();
}

TEST(FaultGuardSehNesting, InnermostGuardTakesTheFault) {
    struct Case {
        const char* name;
        FaultGuard::Body innerBody;
        bool faultAfterInner;
        int innerResult;
        bool outerResult;
    };
    const Case cases[] = {
        {"fault in the inner body only", WriteThroughNull, false, 0, true},
        {"fault in the outer body after the inner returned", Return, true, 1, false},
        {"fault in both", RaiseCustomException, true, 0, false},
    };
    SehFaultGuard guard;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* const head = ChainHead();
        Nested nested{&guard, c.innerBody, c.faultAfterInner, {}};
        EXPECT_EQ(guard.run(OuterBody, &nested), c.outerResult);
        EXPECT_EQ(nested.innerResult, c.innerResult);
        EXPECT_TRUE(nested.outerWentOn);
        EXPECT_TRUE(nested.innerLeftHeadAlone);
        EXPECT_EQ(nested.inner.steps, 1);
        EXPECT_EQ(ChainHead(), head);
    }
}

struct BodyError {};

// A C++ exception is not a structured exception here: it leaves run(), and
// the record of the guard it left is off the chain.
TEST(FaultGuardSehNesting, ExceptionLeavingTheBodyUnlinksItsRecord) {
    SehFaultGuard guard;
    struct Context {
        SehFaultGuard* guard;
        volatile bool caught = false;
        volatile bool headRestored = false;
    } context{&guard};
    void* const head = ChainHead();
    const bool result = guard.run(
        [](void* raw) {
            auto& c = *static_cast<Context*>(raw);
            void* const inside = ChainHead();
            try {
                c.guard->run([](void*) { throw BodyError{}; }, nullptr);
            } catch (const BodyError&) {
                c.caught = true;
            }
            c.headRestored = ChainHead() == inside;
            StoreToNull();
        },
        &context);
    EXPECT_TRUE(context.caught);
    EXPECT_TRUE(context.headRestored);
    EXPECT_FALSE(result);
    EXPECT_EQ(ChainHead(), head);
}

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

SIZE_T PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                         sizeof counters);
    return counters.PrivateUsage;
}

struct Repeat {
    SehFaultGuard* guard;
    int faults;
    volatile int taken = 0;
    volatile int movedStack = 0;
    volatile int movedHead = 0;
};

void RecordLocal(void* context) {
    volatile int local = 0;
    ProgressOf(context).local = &local;
    StoreToNull();
}

// Each fault is taken from a fresh start: the body finds the stack where it
// was the first time, the chain head is back each time and still leads to
// the outer guard, and nothing piles up.
void ManyFaults(void* context) {
    auto& repeat = *static_cast<Repeat*>(context);
    void* const head = ChainHead();
    const volatile void* firstLocal = nullptr;
    for (int i = 0; i < repeat.faults; ++i) {
        Progress progress;
        if (!repeat.guard->run(RecordLocal, &progress)) repeat.taken = repeat.taken + 1;
        if (i == 0) firstLocal = progress.local;
        if (progress.local != firstLocal) repeat.movedStack = repeat.movedStack + 1;
        if (ChainHead() != head) repeat.movedHead = repeat.movedHead + 1;
    }
    StoreToNull();
}

TEST(FaultGuardSeh, TakesThousandsOfFaultsInARowWithoutGrowth) {
    SehFaultGuard guard;
    void* const head = ChainHead();
    Repeat warmUp{&guard, 100};
    ASSERT_FALSE(guard.run(ManyFaults, &warmUp));
    const SIZE_T before = PrivateBytes();

    Repeat repeat{&guard, 10000};
    EXPECT_FALSE(guard.run(ManyFaults, &repeat));
    EXPECT_EQ(repeat.taken, repeat.faults);
    EXPECT_EQ(repeat.movedStack, 0);
    EXPECT_EQ(repeat.movedHead, 0);
    EXPECT_EQ(ChainHead(), head);
    // A page a fault would be far above this.
    const SIZE_T after = PrivateBytes();
    EXPECT_LT(after > before ? after - before : 0, SIZE_T{4} << 20);
}

TEST(FaultGuardSehThreads, TakeFaultsOnSeveralThreadsAtOnce) {
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 500;
    const FaultGuard::Body bodies[] = {WriteThroughNull, DivideByZero, RaiseCustomException,
                                       Return};
    SehFaultGuard guard;
    std::latch start(THREADS);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            void* const head = ChainHead();
            start.arrive_and_wait();
            for (int round = 0; round < ROUNDS; ++round) {
                const int kind = (round + t) % 4;
                Progress progress;
                const bool result = guard.run(bodies[kind], &progress);
                if (result != (bodies[kind] == Return) || progress.steps != 1 ||
                    ChainHead() != head) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

class FaultGuardSehDeathTest : public ::testing::TestWithParam<FaultCase> {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Unhandled, an exception ends the process with its code as the exit code.
// (The error box is turned off: there is no one to click it.)
TEST_P(FaultGuardSehDeathTest, FaultOutsideAnyGuardEndsTheProcess) {
    const FaultCase& c = GetParam();
    EXPECT_EXIT(
        {
            SetErrorMode(SEM_NOGPFAULTERRORBOX);
            SehFaultGuard guard;
            Progress progress;
            if (guard.run(Return, &progress)) c.body(&progress);
            ExitProcess(0);
        },
        ::testing::ExitedWithCode(static_cast<int>(c.code)), "");
}

// All but the stack overflow, the last one: what becomes of an unhandled
// overflow is up to the system alone.
INSTANTIATE_TEST_SUITE_P(, FaultGuardSehDeathTest,
                         ::testing::ValuesIn(std::begin(kFaultCases), std::end(kFaultCases) - 1),
                         CaseName);

class FaultGuardSehOutsideDeathTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FaultGuardSehOutsideDeathTest, FaultOnAnotherThreadIsNotTakenByThisThreadsGuard) {
    EXPECT_EXIT(
        {
            SetErrorMode(SEM_NOGPFAULTERRORBOX);
            SehFaultGuard guard;
            Progress progress;
            guard.run([](void* context) { std::thread(WriteThroughNull, context).join(); },
                      &progress);
            ExitProcess(0);
        },
        ::testing::ExitedWithCode(static_cast<int>(EXCEPTION_ACCESS_VIOLATION)), "");
}

}  // namespace
}  // namespace kapl::testing
