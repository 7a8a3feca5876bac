// The signal-based fault guard: the contract that every guard keeps
// (tests/contract/fault_guard_contract.cpp) run over it, and what is its
// own: the alternate signal stacks, the signal handlers it installs, passes
// faults on to and gives back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/backends_posix.h"
#include "tests/contract/fault_guard_contract.h"

namespace kapl::testing {
namespace {

using platform::FaultGuard;
using platform::SignalFaultGuard;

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

void RaiseArithmeticSignal(void* context) {
    ProgressOf(context).steps = 1;
    raise(SIGFPE);
    ProgressOf(context).steps = 2;
}

// The whole signal mask of the thread, signal n at bit n - 1.
ThreadState SignalMask() {
    static_assert(NSIG - 1 <= 64);
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    ThreadState state;
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&mask, signal) == 1) state.value |= uint64_t{1} << (signal - 1);
    return state;
}

// Mapped memory of the process, bytes.
int64_t MappedBytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long kilobytes = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmSize: %ld kB", &kilobytes) == 1) break;
    }
    std::fclose(status);
    return int64_t{kilobytes} * 1024;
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
bool EndedAsWithoutTheGuard(int status, uint32_t signal) {
    if (g_startup.isDefault[signal])
        return WIFSIGNALED(status) && WTERMSIG(status) == static_cast<int>(signal);
    return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}

auto DiesAsWithoutTheGuard(int signal) {
    return [signal](int status) { return EndedAsWithoutTheGuard(status, signal); };
}

const FaultGuardBackend& Signals() {
    static const FaultGuardBackend backend{
        .name = "Signals",
        .make = [] { return std::unique_ptr<FaultGuard>(new SignalFaultGuard); },
        .faults =
            {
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
            },
        .raisedFault = RaiseArithmeticSignal,
        .threadState = SignalMask,
        .memoryInUse = MappedBytes,
        .beforeUnguardedFault = nullptr,
        .endedAsWithoutAGuard = EndedAsWithoutTheGuard,
    };
    return backend;
}

}  // namespace

std::vector<const FaultGuardBackend*> FaultGuardBackendsUnderTest() {
    return {&Signals()};
}

namespace {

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

class FaultGuardOutsideDeathTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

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
