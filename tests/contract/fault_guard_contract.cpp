// What platform/fault_guard.h promises whatever the backend: a fault in the
// body is taken by the innermost guard of its thread and by nothing else, the
// body is abandoned at the fault, and the thread goes on as it was, ready for
// the next fault.
#include "tests/contract/fault_guard_contract.h"

#include <fenv.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <latch>
#include <string>
#include <thread>

namespace kapl::testing {

using platform::FaultGuard;

// Out of the compiler's sight, so that it emits the faulting instruction
// itself rather than a trap of its own.
int* volatile g_nowhere = nullptr;
volatile int g_zero = 0;
volatile int g_one = 1;

// Left to the hardware alone. The undefined-behaviour checker would report
// them before they fault, and the race detector would see the faulting
// writes of several threads to one address as a race.
[[gnu::noinline, gnu::no_sanitize("thread", "undefined")]] void StoreToNull() {
    *g_nowhere = 1;
}

namespace {

[[gnu::noinline, gnu::no_sanitize("thread", "undefined")]] int LoadFromNull() {
    return *g_nowhere;
}

[[gnu::noinline, gnu::no_sanitize("undefined")]] int DivideOneByZero() {
    return g_one / g_zero;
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

}  // namespace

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
    ProgressOf(context).value = LoadFromNull();
    ProgressOf(context).steps = 2;
}

void DivideByZero(void* context) {
    ProgressOf(context).steps = 1;
    ProgressOf(context).value = DivideOneByZero();
    ProgressOf(context).steps = 2;
}

void IllegalInstruction(void* context) {
    ProgressOf(context).steps = 1;
    __builtin_trap();
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("sse")]] void MisalignedAlignedLoad(void* context) {
    alignas(16) char bytes[32] = {};
    ProgressOf(context).steps = 1;
    asm volatile("movaps (%0), %%xmm0" : : "r"(bytes + 1) : "xmm0", "memory");
    ProgressOf(context).steps = 2;
}
#endif

void OverflowTheStack(void* context) {
    ProgressOf(context).steps = 1;
    g_recurse = Recurse;
    g_recurse(0);
    ProgressOf(context).steps = 2;
}

void PrintTo(const ThreadState& state, std::ostream* out) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIx64, state.value);
    *out << text;
}

namespace {

class FaultGuardContract : public ::testing::TestWithParam<const FaultGuardBackend*> {
  protected:
    const FaultGuardBackend& backend() const { return *GetParam(); }
};

// One kind of fault of one backend.
struct BackendFault {
    const FaultGuardBackend* backend;
    FaultCase fault;
};

void PrintTo(const BackendFault& c, std::ostream* out) {
    *out << c.backend->name << " " << c.fault.name;
}

std::vector<BackendFault> EveryFault(bool onlyWithKnownEnd) {
    std::vector<BackendFault> cases;
    for (const FaultGuardBackend* backend : FaultGuardBackendsUnderTest()) {
        for (const FaultCase& fault : backend->faults)
            if (fault.unguardedEndKnown || !onlyWithKnownEnd) cases.push_back({backend, fault});
    }
    return cases;
}

std::string BackendFaultName(const ::testing::TestParamInfo<BackendFault>& info) {
    return std::string(info.param.backend->name) + "_" + info.param.fault.name;
}

class FaultGuardContractFaults : public ::testing::TestWithParam<BackendFault> {
  protected:
    const FaultGuardBackend& backend() const { return *GetParam().backend; }
    const FaultCase& fault() const { return GetParam().fault; }
};

TEST_P(FaultGuardContract, ReturnsTrueWhenTheBodyReturns) {
    const auto guard = backend().make();
    Progress progress;
    const ThreadState before = backend().threadState();
    EXPECT_TRUE(guard->run(Return, &progress));
    EXPECT_EQ(progress.steps, 1);
    EXPECT_EQ(progress.value, 42);
    EXPECT_EQ(backend().threadState(), before);
}

// On a thread of its own: a stack overflow then meets the guard page of a
// fixed-size stack rather than the growing main stack, and a thread that
// dies of an overflow the system could not report fails the test instead of
// ending the program. After the fault the thread is as it was (its signal
// mask, its handler chain), so that the next fault, of any kind, is taken.
TEST_P(FaultGuardContractFaults, AreTakenAndLeaveTheThreadReadyForTheNextFault) {
    const auto guard = backend().make();
    std::atomic<bool> finished{false};
    std::thread([&] {
        const ThreadState before = backend().threadState();
        Progress progress;
        EXPECT_FALSE(guard->run(fault().body, &progress));
        EXPECT_EQ(progress.steps, 1);
        EXPECT_EQ(backend().threadState(), before);
        for (const FaultCase& next : backend().faults) {
            Progress again;
            EXPECT_FALSE(guard->run(next.body, &again)) << "then " << next.name;
            EXPECT_EQ(again.steps, 1) << "then " << next.name;
        }
        finished = true;
    }).join();
    EXPECT_TRUE(finished);
}

TEST_P(FaultGuardContractFaults, AreTakenAgainOnTheSameThread) {
    const auto guard = backend().make();
    std::atomic<bool> finished{false};
    std::thread([&] {
        for (int round = 0; round < 3; ++round) {
            Progress progress;
            EXPECT_FALSE(guard->run(fault().body, &progress)) << "round " << round;
            EXPECT_EQ(progress.steps, 1);
        }
        Progress progress;
        EXPECT_TRUE(guard->run(Return, &progress));
        finished = true;
    }).join();
    EXPECT_TRUE(finished);
}

INSTANTIATE_TEST_SUITE_P(, FaultGuardContractFaults,
                         ::testing::ValuesIn(EveryFault(/*onlyWithKnownEnd=*/false)),
                         BackendFaultName);

// The x87 and SSE control state and register stack of the moment.
struct FloatingPointState {
    unsigned short x87Control;
    unsigned short x87Tags;
    unsigned int mxcsr;
    friend bool operator==(const FloatingPointState&, const FloatingPointState&) = default;
};

void PrintTo(const FloatingPointState& state, std::ostream* out) {
    char text[64];
    std::snprintf(text, sizeof text, "x87 control %04X tags %04X, mxcsr %08X", state.x87Control,
                  state.x87Tags, state.mxcsr);
    *out << text;
}

[[gnu::target("sse")]] FloatingPointState CurrentFloatingPointState() {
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
[[gnu::target("sse")]] void ChangeFloatingPointStateThenFault(void*) {
    const unsigned short truncating = 0x0F7F;
    const unsigned int towardZero = 0x7F80;
    asm volatile("fldcw %0\n\tldmxcsr %1\n\tfld1\n\tfldpi\n\tfldz"
                 :
                 : "m"(truncating), "m"(towardZero));
    StoreToNull();
}

// The caller's rounding, precision and empty register stack are in force
// after a fault, whatever the body did: the body may be stopped with values
// on the x87 stack or a control state of its own, and a signal handler
// starts with the default state.
TEST_P(FaultGuardContract, KeepsTheCallersFloatingPointState) {
    struct Case {
        const char* name;
        FaultGuard::Body body;
    };
    const Case cases[] = {
        {"body leaves it alone", WriteThroughNull},
        {"body changes the rounding",
         [](void*) {
             fesetround(FE_TOWARDZERO);
             StoreToNull();
         }},
        {"body changes the control words and fills the x87 stack",
         ChangeFloatingPointStateThenFault},
    };
    const auto guard = backend().make();
    const int rounding = fegetround();
    ASSERT_EQ(fesetround(FE_UPWARD), 0);
    const FloatingPointState before = CurrentFloatingPointState();
    ASSERT_EQ(before.x87Tags, 0xFFFF);  // empty register stack
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Progress progress;
        EXPECT_FALSE(guard->run(c.body, &progress));
        EXPECT_EQ(fegetround(), FE_UPWARD);
        EXPECT_EQ(CurrentFloatingPointState(), before);
    }
    fesetround(rounding);
}

// Guards nest: an outer body runs an inner guard, then maybe faults itself.
struct Nested {
    const FaultGuardBackend* backend;
    FaultGuard* guard;
    FaultGuard::Body innerBody;
    bool faultAfterInner;
    Progress inner;
    volatile int innerResult = -1;
    volatile bool outerWentOn = false;
    volatile bool innerLeftTheThreadAlone = false;
};

void OuterBody(void* context) {
    auto& nested = *static_cast<Nested*>(context);
    const ThreadState inside = nested.backend->threadState();
    nested.innerResult = nested.guard->run(nested.innerBody, &nested.inner) ? 1 : 0;
    nested.innerLeftTheThreadAlone = nested.backend->threadState() == inside;
    nested.outerWentOn = true;
    if (nested.faultAfterInner) StoreToNull();
}

TEST_P(FaultGuardContract, InnermostGuardTakesTheFault) {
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
        {"fault in both", DivideByZero, true, 0, false},
        {"fault in both, the inner one raised by the body", backend().raisedFault, true, 0, false},
    };
    const auto guard = backend().make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ThreadState before = backend().threadState();
        Nested nested{&backend(), guard.get(), c.innerBody, c.faultAfterInner, {}};
        EXPECT_EQ(guard->run(OuterBody, &nested), c.outerResult);
        EXPECT_EQ(nested.innerResult, c.innerResult);
        EXPECT_TRUE(nested.outerWentOn);
        EXPECT_TRUE(nested.innerLeftTheThreadAlone);
        EXPECT_EQ(nested.inner.steps, 1);
        EXPECT_EQ(backend().threadState(), before);
    }
}

struct BodyError {};

// A C++ exception is not a fault: it leaves run(), and the guard it left is
// no longer the one a later fault goes to.
TEST_P(FaultGuardContract, ExceptionLeavingTheBodyUnlinksItsGuard) {
    const auto guard = backend().make();
    struct Context {
        const FaultGuardBackend* backend;
        FaultGuard* guard;
        volatile bool caught = false;
        volatile bool threadRestored = false;
    } context{&backend(), guard.get()};
    const ThreadState before = backend().threadState();
    const bool result = guard->run(
        [](void* raw) {
            auto& c = *static_cast<Context*>(raw);
            const ThreadState inside = c.backend->threadState();
            try {
                c.guard->run([](void*) { throw BodyError{}; }, nullptr);
            } catch (const BodyError&) {
                c.caught = true;
            }
            c.threadRestored = c.backend->threadState() == inside;
            StoreToNull();
        },
        &context);
    EXPECT_TRUE(context.caught);
    EXPECT_TRUE(context.threadRestored);
    EXPECT_FALSE(result);
    EXPECT_EQ(backend().threadState(), before);
}

struct Repeat {
    const FaultGuardBackend* backend;
    FaultGuard* guard;
    int faults;
    volatile int taken = 0;
    volatile int movedStack = 0;
    volatile int changedThread = 0;
};

void RecordLocal(void* context) {
    volatile int local = 0;
    ProgressOf(context).local = &local;
    ProgressOf(context).value = LoadFromNull();
}

// Each fault is taken from a fresh start: the body finds the stack where it
// was the first time, the thread is as before (signal mask, handler chain),
// the chain of guards still ends at the outer one, and nothing piles up.
void ManyFaults(void* context) {
    auto& repeat = *static_cast<Repeat*>(context);
    const ThreadState before = repeat.backend->threadState();
    const volatile void* firstLocal = nullptr;
    for (int i = 0; i < repeat.faults; ++i) {
        Progress progress;
        if (!repeat.guard->run(RecordLocal, &progress)) repeat.taken = repeat.taken + 1;
        if (i == 0) firstLocal = progress.local;
        if (progress.local != firstLocal) repeat.movedStack = repeat.movedStack + 1;
        if (repeat.backend->threadState() != before)
            repeat.changedThread = repeat.changedThread + 1;
    }
    StoreToNull();
}

TEST_P(FaultGuardContract, TakesThousandsOfFaultsInARowWithoutGrowth) {
    const auto guard = backend().make();
    const ThreadState before = backend().threadState();
    Repeat warmUp{&backend(), guard.get(), 100};
    ASSERT_FALSE(guard->run(ManyFaults, &warmUp));
    const int64_t memoryBefore = backend().memoryInUse();
    ASSERT_GT(memoryBefore, 0);

    Repeat repeat{&backend(), guard.get(), 10000};
    EXPECT_FALSE(guard->run(ManyFaults, &repeat));
    EXPECT_EQ(repeat.taken, repeat.faults);
    EXPECT_EQ(repeat.movedStack, 0);
    EXPECT_EQ(repeat.changedThread, 0);
    EXPECT_EQ(backend().threadState(), before);
    // A page a fault would be far above this.
    EXPECT_LT(backend().memoryInUse() - memoryBefore, int64_t{4} << 20);
}

TEST_P(FaultGuardContract, TakesFaultsOnSeveralThreadsAtOnce) {
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 500;
    const FaultGuard::Body bodies[] = {WriteThroughNull, DivideByZero, IllegalInstruction,
                                       backend().raisedFault, Return};
    constexpr int KINDS = static_cast<int>(std::size(bodies));
    const auto guard = backend().make();
    std::latch start(THREADS);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            const ThreadState before = backend().threadState();
            start.arrive_and_wait();
            for (int round = 0; round < ROUNDS; ++round) {
                const int kind = (round + t) % KINDS;
                Progress progress;
                const bool result = guard->run(bodies[kind], &progress);
                if (result != (bodies[kind] == Return) || progress.steps != 1 ||
                    backend().threadState() != before) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(, FaultGuardContract, ::testing::ValuesIn(FaultGuardBackendsUnderTest()),
                         BackendName);

class FaultGuardContractDeathTest : public FaultGuardContractFaults {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    auto endsAsWithoutAGuard() const {
        return [this](int status) { return backend().endedAsWithoutAGuard(status, fault().code); };
    }
};

// On a thread that has been inside a guard before, and on a thread of its
// own, so that a stack overflow meets the guard page of a fixed-size stack.
TEST_P(FaultGuardContractDeathTest, FaultOutsideAnyGuardEndsTheProcess) {
    EXPECT_EXIT(
        {
            if (backend().beforeUnguardedFault) backend().beforeUnguardedFault();
            std::thread([&] {
                const auto guard = backend().make();
                Progress progress;
                if (guard->run(Return, &progress)) fault().body(&progress);
            }).join();
            std::_Exit(0);
        },
        endsAsWithoutAGuard(), "");
}

// The fault of a thread that the body starts is that thread's, outside any
// guard.
struct FaultOnAThreadOfItsOwn {
    FaultGuard::Body body = nullptr;
    Progress progress;
};

TEST_P(FaultGuardContractDeathTest, FaultOnAnotherThreadIsNotTakenByThisThreadsGuard) {
    EXPECT_EXIT(
        {
            if (backend().beforeUnguardedFault) backend().beforeUnguardedFault();
            const auto guard = backend().make();
            FaultOnAThreadOfItsOwn work;
            work.body = fault().body;
            guard->run(
                [](void* context) {
                    auto& w = *static_cast<FaultOnAThreadOfItsOwn*>(context);
                    std::thread(w.body, &w.progress).join();
                },
                &work);
            std::_Exit(0);
        },
        endsAsWithoutAGuard(), "");
}

INSTANTIATE_TEST_SUITE_P(, FaultGuardContractDeathTest,
                         ::testing::ValuesIn(EveryFault(/*onlyWithKnownEnd=*/true)),
                         BackendFaultName);

}  // namespace
}  // namespace kapl::testing
