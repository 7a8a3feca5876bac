// Survival of faults raised by foreign code: the decoder library, the
// application's frame callback, a damaged picture that drawing trips over.
//
// run() is called on the thread that decodes a player (its playback thread,
// or the application thread that feeds a stream). Guards nest: a fault is
// taken by the innermost guard of the faulting thread. A fault raised on a
// thread outside any guard is not touched and ends the process as it would
// without the library.
#pragma once

namespace kapl::platform {

class FaultGuard {
  public:
    virtual ~FaultGuard() = default;

    using Body = void (*)(void* context);

    // Runs body(context). Returns true when it returned normally, false when
    // a fault (access violation, misaligned or bus error, arithmetic or
    // illegal instruction fault, or on Windows any structured exception)
    // was raised inside it; the body was then abandoned at the fault, without
    // unwinding its C++ objects. State the caller needs after a fault must be
    // kept in memory the body writes through a pointer (volatile where the
    // body updates it between calls), not in locals of the body. After a
    // fault the thread's signal mask (POSIX) is the one the body had at the
    // fault, with no fault signal blocked; run() itself makes no system call.
    virtual bool run(Body body, void* context) = 0;

    // Gives back what run() took for the whole process (on POSIX the fault
    // signals, each given back to the action in place before the first run()
    // where the guard's handler is still the installed one; an action that
    // someone installed over it stays. Nothing on Windows, whose guards live
    // in the stack frames).
    // Called by the library's shutdown, on any thread. A guard active at
    // that moment on any thread keeps what it needs; the next run() takes
    // it again.
    virtual void releaseHandlers() {}
};

}  // namespace kapl::platform
