// The signal-based fault guard: faults in the body are taken by the
// innermost guard of their thread and by nothing else.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fenv.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/backends_posix.h"

namespace kapl::testing {
namespace {

using platform::FaultGuard;
using platform::SignalFaultGuard;

// What a body got done before it was stopped. Bodies write it through the
// context pointer, the way the contract asks.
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

// Left to the hardware alone. The undefined-behaviour checker would report
// them before they fault, and the race detector would see the faulting
// writes of several threads to one address as a race.
[[gnu::noinline, gnu::no_sanitize("thread", "undefined")]] void StoreToNull() {
    *g_nowhere = 1;
}
[[gnu::noinline, gnu::no_sanitize("thread", "undefined")]] int LoadFromNull() {
    return *g_nowhere;
}
[[gnu::noinline, gnu::no_sanitize("undefined")]] int DivideOneByZero() {
    return g_one / g_zero;
}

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

// A page of a file that no longer holds it: touching it is a bus error.
const volatile char* PageBeyondEndOfFile() {
    static const volatile char* const page = [] {
        const int file = memfd_create("fault-guard-test", MFD_CLOEXEC);
        if (file < 0 || ftruncate(file, 4096) != 0) std::abort();
        void* mapping = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, file, 0);
        if (mapping == MAP_FAILED || ftruncate(file, 0) != 0) std::abort();
        close(file);
        return static_cast<const volatile char*>(mapping);
    }();
    return page;
}

void ReadBeyondEndOfMappedFile(void* context) {
    const volatile char* page = PageBeyondEndOfFile();
    ProgressOf(context).steps = 1;
    ProgressOf(context).value = page[0];
    ProgressOf(context).steps = 2;
}

#if defined(__x86_64__) || defined(__i386__)
void MisalignedAlignedLoad(void* context) {
    alignas(16) char bytes[32] = {};
    ProgressOf(context).steps = 1;
    asm volatile("movaps (%0), %%xmm0" : : "r"(bytes + 1) : "xmm0", "memory");
    ProgressOf(context).steps = 2;
}
#endif

void RaiseArithmeticSignal(void* context) {
    ProgressOf(context).steps = 1;
    raise(SIGFPE);
    ProgressOf(context).steps = 2;
}

void (*volatile g_recurse)(int);

void Recurse(int depth) {
    volatile char frame[1024];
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
    int signal;  // the one it raises
};

const FaultCase kFaultCases[] = {
    {"WriteThroughNull", WriteThroughNull, SIGSEGV},
    {"ReadFromNull", ReadFromNull, SIGSEGV},
    {"IntegerDivideByZero", DivideByZero, SIGFPE},
    {"IllegalInstruction", IllegalInstruction, SIGILL},
    {"BusError", ReadBeyondEndOfMappedFile, SIGBUS},
#if defined(__x86_64__) || defined(__i386__)
    {"MisalignedAlignedLoad", MisalignedAlignedLoad, SIGSEGV},
#endif
    {"SignalRaisedByTheBody", RaiseArithmeticSignal, SIGFPE},
    {"StackOverflow", OverflowTheStack, SIGSEGV},
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

std::string CaseName(const ::testing::TestParamInfo<FaultCase>& info) {
    return info.param.name;
}

// Runs the body on a thread of its own: a stack overflow then meets the
// guard page of a fixed-size stack rather than the growing main stack.
bool RunOnFreshThread(SignalFaultGuard& guard, FaultGuard::Body body, Progress& progress) {
    bool result = true;
    std::thread([&] { result = guard.run(body, &progress); }).join();
    return result;
}

TEST(FaultGuard, ReturnsTrueWhenTheBodyReturns) {
    SignalFaultGuard guard;
    Progress progress;
    EXPECT_TRUE(guard.run(Return, &progress));
    EXPECT_EQ(progress.steps, 1);
    EXPECT_EQ(progress.value, 42);
}

class FaultGuardFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultGuardFaults, AreTakenAndKeepWhatTheBodyWroteBefore) {
    SignalFaultGuard guard;
    Progress progress;
    EXPECT_FALSE(RunOnFreshThread(guard, GetParam().body, progress));
    EXPECT_EQ(progress.steps, 1);
}

TEST_P(FaultGuardFaults, AreTakenAgainOnTheSameThread) {
    SignalFaultGuard guard;
    std::thread([&] {
        for (int round = 0; round < 3; ++round) {
            Progress progress;
            EXPECT_FALSE(guard.run(GetParam().body, &progress)) << "round " << round;
            EXPECT_EQ(progress.steps, 1);
        }
        Progress progress;
        EXPECT_TRUE(guard.run(Return, &progress));
    }).join();
}

// The guard saves no signal mask: after a fault the thread's mask is what it
// was, so that the signal the handler blocked while it ran is open again and
// the next fault, of any kind and also one the body raises itself, is taken.
TEST_P(FaultGuardFaults, LeaveTheSignalMaskAsItWasForTheNextFault) {
    SignalFaultGuard guard;
    std::thread([&] {
        sigset_t before;
        pthread_sigmask(SIG_SETMASK, nullptr, &before);
        Progress progress;
        ASSERT_FALSE(guard.run(GetParam().body, &progress));
        sigset_t after;
        pthread_sigmask(SIG_SETMASK, nullptr, &after);
        for (int signal = 1; signal < NSIG; ++signal)
            EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << signal;
        for (const FaultCase& next : kFaultCases) {
            Progress again;
            EXPECT_FALSE(guard.run(next.body, &again)) << "then " << next.name;
            EXPECT_EQ(again.steps, 1) << "then " << next.name;
        }
    }).join();
}

INSTANTIATE_TEST_SUITE_P(, FaultGuardFaults, ::testing::ValuesIn(kFaultCases), CaseName);

// The caller's rounding mode is in force after a fault, whether or not the
// body changed it: the signal handler itself starts with the default one.
TEST(FaultGuard, KeepsTheCallersFloatingPointEnvironment) {
    struct Case {
        const char* name;
        FaultGuard::Body body;
    };
    const Case cases[] = {
        {"body leaves it alone", WriteThroughNull},
        {"body changes it",
         [](void*) {
             fesetround(FE_TOWARDZERO);
             StoreToNull();
         }},
    };
    SignalFaultGuard guard;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = fegetround();
        ASSERT_EQ(fesetround(FE_UPWARD), 0);
        Progress progress;
        EXPECT_FALSE(guard.run(c.body, &progress));
        EXPECT_EQ(fegetround(), FE_UPWARD);
        fesetround(before);
    }
}

// Guards nest: an outer body runs an inner guard, then maybe faults itself.
struct Nested {
    SignalFaultGuard* guard;
    FaultGuard::Body innerBody;
    bool faultAfterInner;
    Progress inner;
    volatile int innerResult = -1;
    volatile bool outerWentOn = false;
};

void OuterBody(void* context) {
    auto& nested = *static_cast<Nested*>(context);
    nested.innerResult = nested.guard->run(nested.innerBody, &nested.inner) ? 1 : 0;
    nested.outerWentOn = true;
    if (nested.faultAfterInner) StoreToNull();
}

TEST(FaultGuardNesting, InnermostGuardTakesTheFault) {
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
    };
    SignalFaultGuard guard;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Nested nested{&guard, c.innerBody, c.faultAfterInner, {}};
        EXPECT_EQ(guard.run(OuterBody, &nested), c.outerResult);
        EXPECT_EQ(nested.innerResult, c.innerResult);
        EXPECT_TRUE(nested.outerWentOn);
        EXPECT_EQ(nested.inner.steps, 1);
    }
}

struct BodyError {};

// A C++ exception is not a fault: it leaves run(), and the guard it left is
// no longer the one a later fault goes to.
TEST(FaultGuardNesting, ExceptionLeavingTheBodyUnlinksItsGuard) {
    SignalFaultGuard guard;
    struct Context {
        SignalFaultGuard* guard;
        volatile bool caught = false;
    } context{&guard};
    const bool result = guard.run(
        [](void* raw) {
            auto& c = *static_cast<Context*>(raw);
            try {
                c.guard->run([](void*) { throw BodyError{}; }, nullptr);
            } catch (const BodyError&) {
                c.caught = true;
            }
            StoreToNull();
        },
        &context);
    EXPECT_TRUE(context.caught);
    EXPECT_FALSE(result);
}

// Pages of address space the process has mapped.
long MappedPages() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return -1;
    long pages = -1;
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = -1;
    std::fclose(statm);
    return pages;
}

struct Repeat {
    SignalFaultGuard* guard;
    int faults;
    volatile int taken = 0;
    volatile int movedStack = 0;
    volatile int maskChanged = 0;
};

void RecordLocal(void* context) {
    volatile int local = 0;
    ProgressOf(context).local = &local;
    ProgressOf(context).value = LoadFromNull();
}

// Each fault is taken from a fresh start: the body finds the stack where it
// was the first time, the signal mask is as before, the chain of guards
// still ends at the outer one, and nothing piles up.
void ManyFaults(void* context) {
    auto& repeat = *static_cast<Repeat*>(context);
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    const volatile void* firstLocal = nullptr;
    for (int i = 0; i < repeat.faults; ++i) {
        Progress progress;
        if (!repeat.guard->run(RecordLocal, &progress)) repeat.taken = repeat.taken + 1;
        if (i == 0) firstLocal = progress.local;
        if (progress.local != firstLocal) repeat.movedStack = repeat.movedStack + 1;
        sigset_t now;
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
            if (sigismember(&now, signal) != sigismember(&before, signal))
                repeat.maskChanged = repeat.maskChanged + 1;
    }
    StoreToNull();
}

TEST(FaultGuard, TakesThousandsOfFaultsInARowWithoutGrowth) {
    SignalFaultGuard guard;
    Repeat warmUp{&guard, 100};
    ASSERT_FALSE(guard.run(ManyFaults, &warmUp));
    const long pagesBefore = MappedPages();

    Repeat repeat{&guard, 10000};
    EXPECT_FALSE(guard.run(ManyFaults, &repeat));
    EXPECT_EQ(repeat.taken, repeat.faults);
    EXPECT_EQ(repeat.movedStack, 0);
    EXPECT_EQ(repeat.maskChanged, 0);
    // A page a fault would be far above this.
    const long pageSize = sysconf(_SC_PAGESIZE);
    EXPECT_LT((MappedPages() - pagesBefore) * pageSize, 4L << 20);
}

TEST(FaultGuardThreads, TakeFaultsOnSeveralThreadsAtOnce) {
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 500;
    const FaultGuard::Body bodies[] = {WriteThroughNull, DivideByZero, IllegalInstruction, Return};
    SignalFaultGuard guard;
    std::latch start(THREADS);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < ROUNDS; ++round) {
                const int kind = (round + t) % 4;
                Progress progress;
                const bool result = guard.run(bodies[kind], &progress);
                if (result != (bodies[kind] == Return) || progress.steps != 1) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(FaultGuardThreads, ThreadWithItsOwnAlternateStackKeepsIt) {
    SignalFaultGuard guard;
    std::thread([&] {
        std::vector<char> own(256 * 1024);
        stack_t mine{};
        mine.ss_sp = own.data();
        mine.ss_size = own.size();
        ASSERT_EQ(sigaltstack(&mine, nullptr), 0);
        Progress progress;
        EXPECT_FALSE(guard.run(OverflowTheStack, &progress));
        stack_t now{};
        sigaltstack(nullptr, &now);
        EXPECT_EQ(now.ss_sp, own.data());
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        sigaltstack(&disable, nullptr);
    }).join();
}

// Mapped memory of the process, bytes.
long MappedBytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long kilobytes = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmSize: %ld kB", &kilobytes) == 1) break;
    }
    std::fclose(status);
    return kilobytes * 1024;
}

TEST(FaultGuardThreads, ExitingThreadReleasesItsAlternateStack) {
    SignalFaultGuard guard;
    auto faultOnANewThread = [&] {
        std::thread([&] {
            Progress progress;
            EXPECT_FALSE(guard.run(WriteThroughNull, &progress));
            stack_t used{};
            sigaltstack(nullptr, &used);
            EXPECT_FALSE(used.ss_flags & SS_DISABLE);
        }).join();
    };
    faultOnANewThread();  // first use of everything
    const long before = MappedBytes();
    ASSERT_GT(before, 0);
    constexpr int THREADS = 200;  // a kept stack each would map 13 MB or more
    for (int i = 0; i < THREADS; ++i) faultOnANewThread();
    EXPECT_LT(MappedBytes() - before, 4L << 20);
}

// Whether a fault signal had its default action when the process started,
// before any guard ran. When it had not, the handler there (a sanitizer's)
// ends the process in its own way.
struct StartupActions {
    bool isDefault[NSIG] = {};
    StartupActions() {
        for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
            struct sigaction action {};
            sigaction(signal, nullptr, &action);
            isDefault[signal] = !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_DFL;
        }
    }
};
const StartupActions g_startup;

// How the process ends after a fault with nothing to take it.
auto DiesAsWithoutTheGuard(int signal) {
    return [signal](int status) {
        if (g_startup.isDefault[signal]) return WIFSIGNALED(status) && WTERMSIG(status) == signal;
        return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    };
}

class FaultGuardDeathTest : public ::testing::TestWithParam<FaultCase> {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// On a thread that has been inside a guard before, and on a thread of its
// own, so that a stack overflow meets the guard page of a fixed-size stack.
TEST_P(FaultGuardDeathTest, FaultOutsideAnyGuardEndsTheProcess) {
    const FaultCase& c = GetParam();
    EXPECT_EXIT(
        {
            std::thread([&c] {
                SignalFaultGuard guard;
                Progress progress;
                if (guard.run(Return, &progress)) c.body(&progress);
            }).join();
            std::_Exit(0);
        },
        DiesAsWithoutTheGuard(c.signal), "");
}

INSTANTIATE_TEST_SUITE_P(, FaultGuardDeathTest, ::testing::ValuesIn(kFaultCases), CaseName);

class FaultGuardOutsideDeathTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FaultGuardOutsideDeathTest, FaultOnAnotherThreadIsNotTakenByThisThreadsGuard) {
    EXPECT_EXIT(
        {
            SignalFaultGuard guard;
            Progress progress;
            guard.run([](void* context) { std::thread(WriteThroughNull, context).join(); },
                      &progress);
            std::_Exit(0);
        },
        DiesAsWithoutTheGuard(SIGSEGV), "");
}

void PreviousHandler(int, siginfo_t*, void*) {
    static const char kMessage[] = "previous handler ran\n";
    if (write(STDERR_FILENO, kMessage, sizeof kMessage - 1) < 0) _exit(2);
    _exit(42);
}

void InstallPreviousHandler() {
    struct sigaction previous {};
    previous.sa_sigaction = PreviousHandler;
    previous.sa_flags = SA_SIGINFO;
    sigemptyset(&previous.sa_mask);
    sigaction(SIGSEGV, &previous, nullptr);
}

bool PreviousHandlerInstalled() {
    struct sigaction now {};
    sigaction(SIGSEGV, nullptr, &now);
    return (now.sa_flags & SA_SIGINFO) && now.sa_sigaction == PreviousHandler;
}

TEST_F(FaultGuardOutsideDeathTest, HandlerInstalledBeforeGetsFaultsOutsideGuards) {
    EXPECT_EXIT(
        {
            InstallPreviousHandler();
            SignalFaultGuard guard;
            Progress progress;
            // Inside the guard the previous handler is not involved.
            if (guard.run(WriteThroughNull, &progress)) std::_Exit(1);
            WriteThroughNull(&progress);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(42), "previous handler ran");
}

// The library's shutdown gives the signals back, and the next guard takes
// them again; each time a fault outside a guard meets the application's
// handler, not one left behind in a library that may be unloaded.
TEST_F(FaultGuardOutsideDeathTest, ReleasedHandlersGiveBackThePreviousOnes) {
    EXPECT_EXIT(
        {
            InstallPreviousHandler();
            SignalFaultGuard guard;
            Progress progress;
            for (int round = 0; round < 2; ++round) {
                if (guard.run(WriteThroughNull, &progress)) std::_Exit(1);
                if (PreviousHandlerInstalled()) std::_Exit(2);
                guard.releaseHandlers();
                if (!PreviousHandlerInstalled()) std::_Exit(3);
                guard.releaseHandlers();  // a second release changes nothing
                if (!PreviousHandlerInstalled()) std::_Exit(4);
            }
            WriteThroughNull(&progress);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(42), "previous handler ran");
}

// A release while another thread is inside a guard leaves that guard able
// to take its fault; the handlers go back at the next release.
struct ReleaseSteps {
    std::latch inside{1};
    std::latch released{1};
};

void FaultAfterTheRelease(void* context) {
    auto* steps = static_cast<ReleaseSteps*>(context);
    steps->inside.count_down();
    steps->released.wait();
    StoreToNull();
}

TEST_F(FaultGuardOutsideDeathTest, ReleaseWhileAGuardRunsKeepsTheHandlers) {
    EXPECT_EXIT(
        {
            InstallPreviousHandler();
            SignalFaultGuard guard;
            ReleaseSteps steps;
            bool taken = false;
            std::thread runner([&] { taken = !guard.run(FaultAfterTheRelease, &steps); });
            steps.inside.wait();
            guard.releaseHandlers();
            if (PreviousHandlerInstalled()) std::_Exit(1);
            steps.released.count_down();
            runner.join();
            if (!taken) std::_Exit(2);
            guard.releaseHandlers();
            if (!PreviousHandlerInstalled()) std::_Exit(3);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- Handlers that the application installs over the guard's.

// A crash reporter installed over the guard's handler, as one installed
// after the library's first guard is. It writes a line, then passes the
// fault on to the action it found (the guard's) or, when it keeps none,
// ends the process with 43.
struct sigaction g_underCover;
bool g_coverPassesOn = false;

void CoverHandler(int signal, siginfo_t* info, void* context) {
    static const char kMessage[] = "cover handler ran\n";
    if (write(STDERR_FILENO, kMessage, sizeof kMessage - 1) < 0) _exit(2);
    if (!g_coverPassesOn) _exit(43);
    g_underCover.sa_sigaction(signal, info, context);
}

void InstallCover(bool passesOn) {
    g_coverPassesOn = passesOn;
    struct sigaction cover {};
    cover.sa_sigaction = CoverHandler;
    cover.sa_flags = SA_SIGINFO;
    sigemptyset(&cover.sa_mask);
    sigaction(SIGSEGV, &cover, &g_underCover);
}

// Puts back the action that the cover found, as a reporter that is turned
// off does.
void RemoveCover() {
    sigaction(SIGSEGV, &g_underCover, nullptr);
}

bool SegvHandlerIs(void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction now {};
    sigaction(SIGSEGV, nullptr, &now);
    return (now.sa_flags & SA_SIGINFO) && now.sa_sigaction == handler;
}

// Each script runs in a child of its own and ends with a fault outside any
// guard; a step that goes wrong ends it with a code of its own (10 and up).
struct CoverCase {
    const char* name;
    void (*script)();
    int exitCode;         // of the handler that the last fault reaches
    const char* message;  // that it writes
};

void Check(bool condition, int code) {
    if (!condition) std::_Exit(code);
}

void GuardedFaultIsTaken(SignalFaultGuard& guard) {
    Progress progress;
    Check(!guard.run(WriteThroughNull, &progress), 10);
}

void FaultOutsideAnyGuard() {
    Progress progress;
    WriteThroughNull(&progress);
    std::_Exit(0);
}

const CoverCase kCoverCases[] = {
    // The release leaves the application's handler in place, and a later
    // guard does not take the signal from it either.
    {"HandlerInstalledOverOursStaysAtTheRelease",
     [] {
         InstallPreviousHandler();
         SignalFaultGuard guard;
         GuardedFaultIsTaken(guard);
         InstallCover(/*passesOn=*/false);
         guard.releaseHandlers();
         Check(SegvHandlerIs(CoverHandler), 11);
         Progress progress;
         Check(guard.run(Return, &progress), 12);
         Check(SegvHandlerIs(CoverHandler), 13);
         FaultOutsideAnyGuard();
     },
     43, "cover handler ran"},
    // A handler over ours that passes faults on to ours keeps working
    // after the release and after the next start: a guard's fault is taken
    // through it, and one outside a guard goes on through ours to the
    // handler that was there before the library, once (no loop of ours
    // and the cover calling each other).
    {"HandlerOverOursThatPassesOnKeepsOursUnderIt",
     [] {
         InstallPreviousHandler();
         SignalFaultGuard guard;
         GuardedFaultIsTaken(guard);
         InstallCover(/*passesOn=*/true);
         guard.releaseHandlers();
         Check(SegvHandlerIs(CoverHandler), 11);
         GuardedFaultIsTaken(guard);
         Check(SegvHandlerIs(CoverHandler), 12);
         FaultOutsideAnyGuard();
     },
     42, "cover handler ran\nprevious handler ran"},
    // Ours put back before the release: the release gives the signal back
    // to what was there before the library.
    {"OursPutBackBeforeTheReleaseIsGivenBack",
     [] {
         InstallPreviousHandler();
         SignalFaultGuard guard;
         GuardedFaultIsTaken(guard);
         InstallCover(/*passesOn=*/true);
         RemoveCover();
         guard.releaseHandlers();
         Check(PreviousHandlerInstalled(), 11);
         FaultOutsideAnyGuard();
     },
     42, "previous handler ran"},
    // Ours put back after the release (the cover is turned off while the
    // library is released): the next guard finds ours, which still passes
    // on to the handler before the library, and the next release gives
    // that one back, not ours.
    {"OursPutBackAfterTheReleaseIsGivenBackAtTheNext",
     [] {
         InstallPreviousHandler();
         SignalFaultGuard guard;
         GuardedFaultIsTaken(guard);
         InstallCover(/*passesOn=*/true);
         guard.releaseHandlers();
         RemoveCover();
         GuardedFaultIsTaken(guard);
         guard.releaseHandlers();
         Check(PreviousHandlerInstalled(), 11);
         FaultOutsideAnyGuard();
     },
     42, "previous handler ran"},
};

void PrintTo(const CoverCase& c, std::ostream* out) {
    *out << c.name;
}

class FaultGuardCoverDeathTest : public ::testing::TestWithParam<CoverCase> {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(FaultGuardCoverDeathTest, ReleaseGivesBackOnlyWhereOursIsInstalled) {
    EXPECT_EXIT(GetParam().script(), ::testing::ExitedWithCode(GetParam().exitCode),
                GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(, FaultGuardCoverDeathTest, ::testing::ValuesIn(kCoverCases),
                         [](const ::testing::TestParamInfo<CoverCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- The handler before the library's, called as the kernel would call it.

// A one-shot crash handler (SA_RESETHAND): the kernel makes the default
// action the disposition before it calls it. It counts its calls; a second
// one ends the process with 3.
volatile sig_atomic_t g_oneShotCalls = 0;
sigjmp_buf g_afterOneShot;
bool g_oneShotJumpsBack = false;

void OneShotHandler(int, siginfo_t*, void*) {
    g_oneShotCalls = g_oneShotCalls + 1;
    if (g_oneShotCalls > 1) _exit(3);
    static const char kMessage[] = "one-shot handler ran\n";
    if (write(STDERR_FILENO, kMessage, sizeof kMessage - 1) < 0) _exit(2);
    if (g_oneShotJumpsBack) siglongjmp(g_afterOneShot, 1);
}

void InstallOneShotHandler(bool jumpsBack) {
    g_oneShotJumpsBack = jumpsBack;
    struct sigaction oneShot {};
    oneShot.sa_sigaction = OneShotHandler;
    oneShot.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&oneShot.sa_mask);
    sigaction(SIGSEGV, &oneShot, nullptr);
}

bool SegvIsDefault() {
    struct sigaction now {};
    sigaction(SIGSEGV, nullptr, &now);
    return !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_DFL;
}

// It returns, the fault is executed again and gets the default action.
TEST_F(FaultGuardOutsideDeathTest, OneShotHandlerBeforeRunsOnceThenTheDefaultAction) {
    EXPECT_EXIT(
        {
            InstallOneShotHandler(/*jumpsBack=*/false);
            SignalFaultGuard guard;
            GuardedFaultIsTaken(guard);
            FaultOutsideAnyGuard();
        },
        ::testing::KilledBySignal(SIGSEGV), "one-shot handler ran");
}

// It jumps back into the program, which goes on: guards still take their
// faults, the release gives the signal back with the default action (the
// one-shot handler is used up), and a later fault outside a guard ends the
// process without calling it again.
TEST_F(FaultGuardOutsideDeathTest, UsedUpOneShotHandlerLeavesTheDefaultAction) {
    EXPECT_EXIT(
        {
            InstallOneShotHandler(/*jumpsBack=*/true);
            SignalFaultGuard guard;
            GuardedFaultIsTaken(guard);
            if (sigsetjmp(g_afterOneShot, 1) == 0) {
                Progress progress;
                WriteThroughNull(&progress);
                std::_Exit(11);
            }
            Check(g_oneShotCalls == 1, 12);
            GuardedFaultIsTaken(guard);
            guard.releaseHandlers();
            Check(SegvIsDefault(), 13);
            GuardedFaultIsTaken(guard);
            FaultOutsideAnyGuard();
        },
        ::testing::KilledBySignal(SIGSEGV), "one-shot handler ran");
}

// The mask that the handler before the library's runs with: its sa_mask,
// and its own signal unless it asked for SA_NODEFER. It ends the process
// with 20, plus 1 when SIGUSR1 is blocked, plus 2 when SIGSEGV is.
void ReportMask(int) {
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    _exit(20 + (sigismember(&now, SIGUSR1) ? 1 : 0) + (sigismember(&now, SIGSEGV) ? 2 : 0));
}

void ReportMaskWithInfo(int signal, siginfo_t*, void*) {
    ReportMask(signal);
}

TEST_F(FaultGuardOutsideDeathTest, HandlerBeforeRunsWithTheMaskItAskedFor) {
    struct Case {
        const char* name;
        int flags;
        int exitCode;
    };
    const Case cases[] = {
        {"its sa_mask and its signal blocked", SA_SIGINFO, 23},
        {"SA_NODEFER: its signal open", SA_SIGINFO | SA_NODEFER, 21},
        {"a handler without SA_SIGINFO", 0, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                struct sigaction previous {};
                if (c.flags & SA_SIGINFO)
                    previous.sa_sigaction = ReportMaskWithInfo;
                else
                    previous.sa_handler = ReportMask;
                previous.sa_flags = c.flags;
                sigemptyset(&previous.sa_mask);
                sigaddset(&previous.sa_mask, SIGUSR1);
                sigaction(SIGSEGV, &previous, nullptr);
                SignalFaultGuard guard;
                GuardedFaultIsTaken(guard);
                FaultOutsideAnyGuard();
            },
            ::testing::ExitedWithCode(c.exitCode), "");
    }
}

// A fault signal that another process sends is not a fault of the body: it
// has the effect it would have without the guard.
void SegvFromAnotherProcess(void*) {
    const pid_t self = getpid();
    const pid_t sender = fork();
    if (sender == 0) {
        kill(self, SIGSEGV);
        _exit(0);
    }
    // The signal has arrived by the time the sender is gone.
    while (waitpid(sender, nullptr, 0) < 0 && errno == EINTR) {
    }
}

TEST_F(FaultGuardOutsideDeathTest, FaultSignalFromAnotherProcessIsNotTaken) {
    EXPECT_EXIT(
        {
            SignalFaultGuard guard;
            guard.run(SegvFromAnotherProcess, nullptr);
            std::_Exit(0);
        },
        DiesAsWithoutTheGuard(SIGSEGV), "");
}

TEST_F(FaultGuardOutsideDeathTest, FaultSignalFromAnotherProcessStaysIgnored) {
    EXPECT_EXIT(
        {
            signal(SIGSEGV, SIG_IGN);
            SignalFaultGuard guard;
            std::_Exit(guard.run(SegvFromAnotherProcess, nullptr) ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace kapl::testing
