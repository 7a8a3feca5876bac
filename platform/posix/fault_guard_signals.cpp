// Faults arrive as SIGSEGV, SIGBUS, SIGFPE and SIGILL. One process-wide
// handler, installed at the first run() (and again at the first run() after
// releaseHandlers() gave the signals back), jumps back into the innermost
// active guard of the faulting thread. A thread with no active guard gets the
// signal as if the library were not there: the handler that was installed
// before ours runs (a sanitizer's, the application's) as the kernel would
// have run it, with its own mask (sa_mask, and its signal blocked unless it
// asked for SA_NODEFER), and only once when it asked for SA_RESETHAND: the
// kernel would have made the default action the signal's disposition before
// calling it, and so a later fault passed on gets the default action (and
// the release gives the signal back with the default action). With nothing
// installed before ours, the default action ends the process.
//
// The signals are given back one by one, and only where ours is still the
// installed action. An action that someone installed over ours stays: its
// handler may have kept ours to pass faults on to (a crash reporter does),
// so ours stays usable under it, together with the action it passes on to
// (the library's code stays loaded after the library is released). Such a
// signal is not taken again by a later run(): installing ours over an action
// that may call ours would make a loop, and overwriting the action ours
// passes on to would lose it. Guards then take that signal's faults only as
// far as that handler passes them on, as they did while it covered ours.
// Where ours is found installed again (someone put back the action that they
// had saved), it is ours again, passing on to what it passed on to before.
//
// The handler runs on an alternate signal stack of the thread, so that a
// stack overflow in the body is taken as well.
#include <fenv.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <mutex>

#include "platform/posix/backends_posix.h"

namespace kapl::platform {

namespace {

constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

constexpr size_t SIGNAL_COUNT = std::size(FAULT_SIGNALS);

// Where our handler stands for one signal. Under g_handlerLock.
enum class Hold : uint8_t {
    kFree,     // not installed, and reached by nobody: g_previous is unused
    kOurs,     // installed by us (someone may have installed over it since)
    kCovered,  // someone's action was over ours at a release and stayed there
};

// The actions in place before ours, by index in FAULT_SIGNALS. Written
// under g_handlerLock, only while the signal's hold is kFree (before our
// handler is installed for it); read by the handler, which only runs while
// the hold is kOurs or kCovered.
struct sigaction g_previous[SIGNAL_COUNT];
Hold g_hold[SIGNAL_COUNT] = {};
// Set when a previous action with SA_RESETHAND was used up by a fault passed
// on to it: from then on the signal's previous action is the default one.
// Set by the handler (lock-free, so safe there), cleared with g_previous.
std::atomic<bool> g_previousReset[SIGNAL_COUNT];
std::mutex g_handlerLock;
// Nonzero from the install at a run() to the next release that gives the
// signals back. Set under g_handlerLock.
std::atomic<uint32_t> g_installed{0};
// Guards active on all threads. releaseHandlers() gives the signals back only
// when it is 0: a guard counts itself before it looks at g_installed, and the
// release clears g_installed before it looks at the count, so one of the two
// always sees the other (both sequentially consistent).
std::atomic<uint32_t> g_activeGuards{0};

// One active guard; lives in the frame of run().
struct ActiveGuard {
    sigjmp_buf resume;
    ActiveGuard* outer;
};

// The innermost active guard of the thread. The signal handler reads it, so
// it sits in the static TLS block (reading it never allocates, even in a
// library loaded with dlopen) and is volatile (the handler may run between
// any two instructions of its thread).
[[gnu::tls_model("initial-exec")]] constinit thread_local ActiveGuard* volatile t_innermost =
    nullptr;

// The alternate signal stack of a thread that entered a guard. Trivially
// destructible, so that it stays usable through the whole of thread exit;
// StackRelease gives the stack back.
struct AlternateStack {
    // kForeign: the thread keeps the stack it had (or none, when making one
    // failed). kReleased: the thread is exiting.
    enum class State { kUnprepared, kForeign, kOurs, kReleased };
    State state = State::kUnprepared;
    void* mapping = nullptr;
    size_t mappingSize = 0;
    void* stack = nullptr;
    stack_t previous{};
};

constinit thread_local AlternateStack t_alternateStack;

class StackRelease {
  public:
    // At thread exit: the stack the thread had before comes back (its owner
    // may release it later), and ours goes, unless someone replaced it in the
    // meantime, in which case it cannot be told whether it is still in use.
    ~StackRelease() {
        if (!armed) return;
        AlternateStack& own = t_alternateStack;
        const AlternateStack::State state = own.state;
        own.state = AlternateStack::State::kReleased;
        if (state != AlternateStack::State::kOurs) return;
        stack_t current;
        if (sigaltstack(nullptr, &current) != 0 || current.ss_sp != own.stack ||
            (current.ss_flags & SS_ONSTACK)) {
            return;
        }
        stack_t restored = own.previous;
        if (restored.ss_flags & SS_DISABLE) {
            restored = stack_t{};
            restored.ss_flags = SS_DISABLE;
        } else {
            restored.ss_flags = 0;
        }
        if (sigaltstack(&restored, nullptr) != 0) return;
        munmap(own.mapping, own.mappingSize);
    }

    bool armed = false;
};

thread_local StackRelease t_stackRelease;

// Generous: the handler of a sanitizer may run on it too.
size_t AlternateStackSize() {
    size_t size = 64 * 1024;
#ifdef _SC_MINSIGSTKSZ
    const long minimum = sysconf(_SC_MINSIGSTKSZ);
    if (minimum > 0) size = std::max(size, 4 * static_cast<size_t>(minimum));
#endif
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

// Gives the thread an alternate signal stack unless it has a large enough
// one already (its own, or a sanitizer's).
void PrepareAlternateStack() {
    AlternateStack& own = t_alternateStack;
    if (own.state != AlternateStack::State::kUnprepared) return;
    own.state = AlternateStack::State::kForeign;
    stack_t current;
    if (sigaltstack(nullptr, &current) != 0) return;
    const size_t size = AlternateStackSize();
    if (!(current.ss_flags & SS_DISABLE) && current.ss_size >= size) return;

    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* const mapping = mmap(nullptr, size + page, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return;
    // An inaccessible page below the stack stops a handler that runs out of
    // it, rather than letting it write over whatever lies below.
    mprotect(mapping, page, PROT_NONE);
    stack_t ours{};
    ours.ss_sp = static_cast<char*>(mapping) + page;
    ours.ss_size = size;
    if (sigaltstack(&ours, &own.previous) != 0) {
        munmap(mapping, size + page);
        return;
    }
    own.mapping = mapping;
    own.mappingSize = size + page;
    own.stack = ours.ss_sp;
    own.state = AlternateStack::State::kOurs;
    // Its first use arranges for its destructor at thread exit.
    t_stackRelease.armed = true;
}

// A fault of the thread itself, or a signal raised by this process (code
// that reports trouble with raise(), as a structured exception would on
// Windows). A fault signal sent by another process is not the body's fault.
bool CausedByThisProcess(const siginfo_t* info) {
    return info->si_code > 0 || info->si_pid == getpid();
}

size_t IndexOf(int signal) {
    size_t index = 0;
    while (FAULT_SIGNALS[index] != signal) ++index;
    return index;
}

// As the kernel tells: by the handler word alone (sa_handler and
// sa_sigaction share it), whatever the flags say.
bool IsHandler(const struct sigaction& action) {
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

void OnFault(int signal, siginfo_t* info, void* ucontext);

bool IsOurs(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == OnFault;
}

struct sigaction DefaultAction() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    return action;
}

// Calls the previous action's handler with the mask the kernel would have
// given it. Ours runs with the thread's mask at the signal and the signal
// (and under a sanitizer with more): the previous action's sa_mask is added,
// and with SA_NODEFER its signal is open again, unless the thread had it
// blocked. Three system calls, on this rare path only.
void CallPrevious(const struct sigaction& previous, int signal, siginfo_t* info, void* ucontext) {
    sigset_t current;
    pthread_sigmask(SIG_SETMASK, nullptr, &current);
    sigset_t during;
    sigorset(&during, &current, &previous.sa_mask);
    const sigset_t& atSignal = static_cast<const ucontext_t*>(ucontext)->uc_sigmask;
    if (!(previous.sa_flags & SA_NODEFER))
        sigaddset(&during, signal);
    else if (!sigismember(&atSignal, signal))
        sigdelset(&during, signal);
    pthread_sigmask(SIG_SETMASK, &during, nullptr);
    if (previous.sa_flags & SA_SIGINFO)
        previous.sa_sigaction(signal, info, ucontext);
    else
        previous.sa_handler(signal);
    pthread_sigmask(SIG_SETMASK, &current, nullptr);
}

// Acts as if our handler were not installed.
void PassOn(int signal, siginfo_t* info, void* ucontext) {
    const size_t index = IndexOf(signal);
    const struct sigaction& previous = g_previous[index];
    bool spent = g_previousReset[index].load();
    // A one-shot handler: the kernel would have put the default action in
    // its place before calling it, so it runs for one fault only (of all
    // threads), and the next one gets the default action.
    if (!spent && IsHandler(previous) && (previous.sa_flags & SA_RESETHAND))
        spent = g_previousReset[index].exchange(true);
    if (!spent) {
        if (IsHandler(previous)) {
            CallPrevious(previous, signal, info, ucontext);
            return;
        }
        if (previous.sa_handler == SIG_IGN && info->si_code <= 0)
            return;  // a sent one stays ignored
    }
    // The default action: the kernel does not let a fault be ignored either.
    // A fault returned from re-executes the faulting instruction and gets
    // it; a sent signal is sent again, and arrives once this handler returns
    // and unblocks it.
    const struct sigaction fallback = DefaultAction();
    sigaction(signal, &fallback, nullptr);
    if (info->si_code <= 0) raise(signal);
}

void OnFault(int signal, siginfo_t* info, void* ucontext) {
    ActiveGuard* const guard = t_innermost;
    if (guard != nullptr && CausedByThisProcess(info)) {
        t_innermost = guard->outer;
        // The handler runs with its signal blocked (and under a sanitizer
        // with every signal blocked), and the jump restores no mask: run()
        // saves none. The mask the body had at the fault, which the return
        // from the handler would have put back, is set here instead, so that
        // the thread's next fault is taken too.
        pthread_sigmask(SIG_SETMASK, &static_cast<const ucontext_t*>(ucontext)->uc_sigmask,
                        nullptr);
        siglongjmp(guard->resume, 1);
    }
    PassOn(signal, info, ucontext);
}

void InstallHandlers() {
    std::lock_guard<std::mutex> lock(g_handlerLock);
    if (g_installed.load()) return;
    struct sigaction ours {};
    ours.sa_sigaction = OnFault;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    for (size_t i = 0; i < SIGNAL_COUNT; ++i) {
        struct sigaction current {};
        sigaction(FAULT_SIGNALS[i], nullptr, &current);
        if (IsOurs(current)) {
            // Put back by whoever had covered it: it passes on to what it
            // passed on to before (never to itself).
            g_hold[i] = Hold::kOurs;
            continue;
        }
        // Someone else's action over ours stays on top (see the top of the
        // file); ours keeps passing on to the action it has.
        if (g_hold[i] == Hold::kCovered) continue;
        // The previous action is read before ours goes in, so that the
        // handler never sees it half written.
        g_previous[i] = current;
        g_previousReset[i].store(false);
        sigaction(FAULT_SIGNALS[i], &ours, nullptr);
        g_hold[i] = Hold::kOurs;
    }
    g_installed.store(1);
}

// Counts a guard as active for as long as it lives.
struct ActiveCount {
    ActiveCount() { g_activeGuards.fetch_add(1); }
    ~ActiveCount() { g_activeGuards.fetch_sub(1); }
    ActiveCount(const ActiveCount&) = delete;
    ActiveCount& operator=(const ActiveCount&) = delete;
};

}  // namespace

bool SignalFaultGuard::run(Body body, void* context) {
    const ActiveCount counted;
    if (!g_installed.load()) InstallHandlers();
    PrepareAlternateStack();

    ActiveGuard guard;
    guard.outer = t_innermost;
    // The caller's floating-point environment, back in force after a fault:
    // the handler starts with the default one, and the body may have been
    // stopped with a rounding mode of its own.
    fenv_t environment;
    fegetenv(&environment);
    // No signal mask is saved, which would cost a system call on every run
    // (each stream packet): the handler puts the body's back before it jumps.
    if (sigsetjmp(guard.resume, 0) != 0) {
        fesetenv(&environment);
        return false;
    }
    t_innermost = &guard;
    try {
        body(context);
    } catch (...) {
        // A C++ exception leaving the body is not a fault and not the
        // guard's to take, but the chain must not keep a frame that is gone.
        t_innermost = guard.outer;
        throw;
    }
    t_innermost = guard.outer;
    return true;
}

void SignalFaultGuard::releaseHandlers() {
    std::lock_guard<std::mutex> lock(g_handlerLock);
    if (!g_installed.load()) return;
    g_installed.store(0);
    if (g_activeGuards.load() != 0) {
        g_installed.store(1);  // a guard is running: it keeps the handler
        return;
    }
    for (size_t i = 0; i < SIGNAL_COUNT; ++i) {
        if (g_hold[i] == Hold::kFree) continue;
        struct sigaction current {};
        sigaction(FAULT_SIGNALS[i], nullptr, &current);
        if (!IsOurs(current)) {
            // Someone installed an action over ours: it stays, and so does
            // what ours passes on to, in case that action calls ours.
            g_hold[i] = Hold::kCovered;
            continue;
        }
        // A used-up one-shot handler is the default action by now.
        const struct sigaction restored =
            g_previousReset[i].load() ? DefaultAction() : g_previous[i];
        sigaction(FAULT_SIGNALS[i], &restored, nullptr);
        g_hold[i] = Hold::kFree;
    }
}

}  // namespace kapl::platform
