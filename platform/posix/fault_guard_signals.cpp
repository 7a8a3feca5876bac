// Faults arrive as SIGSEGV, SIGBUS, SIGFPE and SIGILL. One process-wide
// handler, installed at the first run() (and again at the first run() after
// releaseHandlers() gave the signals back), jumps back into the innermost
// active guard of the faulting thread. A thread with no active guard gets the
// signal as if the library were not there: the handler that was installed
// before ours runs (a sanitizer's, the application's), or the default
// action ends the process.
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

// The actions in place before ours, by index in FAULT_SIGNALS. Written
// under g_handlerLock before our handler is installed for that signal, and
// read by the handler only while ours is installed.
struct sigaction g_previous[std::size(FAULT_SIGNALS)];
std::mutex g_handlerLock;
// Nonzero while our handler is installed. Set under g_handlerLock.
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

// Acts as if our handler were not installed.
void PassOn(int signal, siginfo_t* info, void* ucontext) {
    size_t index = 0;
    while (FAULT_SIGNALS[index] != signal) ++index;
    const struct sigaction& previous = g_previous[index];
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(signal, info, ucontext);
        return;
    }
    if (previous.sa_handler == SIG_IGN && info->si_code <= 0) return;  // a sent one stays ignored
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // The default action: the kernel does not let a fault be ignored either.
    // A fault returned from re-executes the faulting instruction and gets
    // it; a sent signal is sent again, and arrives once this handler returns
    // and unblocks it.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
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
    for (size_t i = 0; i < std::size(FAULT_SIGNALS); ++i) {
        // The previous action is read before ours goes in, so that the
        // handler never sees it half written.
        sigaction(FAULT_SIGNALS[i], nullptr, &g_previous[i]);
        sigaction(FAULT_SIGNALS[i], &ours, nullptr);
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
    for (size_t i = 0; i < std::size(FAULT_SIGNALS); ++i)
        sigaction(FAULT_SIGNALS[i], &g_previous[i], nullptr);
}

}  // namespace kapl::platform
