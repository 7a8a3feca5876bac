// The fault guard's contract (platform/fault_guard.h), written once and run
// over every backend: the signal guard natively, the structured-exception
// guard in the Windows test program.
//
// A test program describes each guard it holds with a FaultGuardBackend (the
// guard, the faults it takes and how a process ends of each one with no
// guard to take it, what of the thread the guard must leave as it found it)
// and lists them in FaultGuardBackendsUnderTest(); every test of
// fault_guard_contract.cpp then runs over each of them. What only one backend
// promises (signal masks, alternate stacks, handler chains) stays in that
// backend's own test file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "platform/fault_guard.h"
#include "tests/contract/backend_under_test.h"

namespace kapl::testing {

// What a body got done before it was stopped. Bodies write it through the
// context pointer, the way the contract asks.
struct Progress {
    volatile int steps = 0;
    volatile int value = 0;
    const volatile void* local = nullptr;
};

inline Progress& ProgressOf(void* context) {
    return *static_cast<Progress*>(context);
}

// Bodies that every backend takes the same way. Each sets steps to 1, then
// faults (Return returns, after setting value to 42).
void Return(void* context);
void WriteThroughNull(void* context);
void ReadFromNull(void* context);
void DivideByZero(void* context);
void IllegalInstruction(void* context);
#if defined(__x86_64__) || defined(__i386__)
void MisalignedAlignedLoad(void* context);
#endif
void OverflowTheStack(void* context);

// An access violation, written where the compiler cannot see it coming.
void StoreToNull();

// A kind of fault, as one backend raises it.
struct FaultCase {
    const char* name;
    platform::FaultGuard::Body body;
    uint32_t code;  // the signal (POSIX) or the exception code (Windows) it raises
    // Whether `code` tells how a process with no guard to take the fault
    // ends (an unhandled stack overflow on Windows is up to the system).
    bool unguardedEndKnown = true;
};

// What the guard must leave on the thread as it found it, before and after a
// fault: the signal mask (POSIX), the head of the handler chain (Windows).
struct ThreadState {
    uint64_t value = 0;
    friend bool operator==(const ThreadState&, const ThreadState&) = default;
};

void PrintTo(const ThreadState& state, std::ostream* out);

struct FaultGuardBackend {
    const char* name;  // letters and digits only: it names the tests
    std::unique_ptr<platform::FaultGuard> (*make)();
    // Every kind of fault that the guard takes; the names are unique.
    std::vector<FaultCase> faults;
    // A fault that the body reports itself (raise(), RaiseException).
    platform::FaultGuard::Body raisedFault;
    ThreadState (*threadState)();
    // Bytes of memory the process holds: a fault that leaked would grow it.
    int64_t (*memoryInUse)();
    // Run in the child of a death test before the fault that no guard takes
    // (the Windows error box is turned off); may be null.
    void (*beforeUnguardedFault)();
    // Whether `status`, the end of a child process, is the end that fault
    // `code` brings without a guard.
    bool (*endedAsWithoutAGuard)(int status, uint32_t code);
};

// Defined by each test program: the guards it holds.
std::vector<const FaultGuardBackend*> FaultGuardBackendsUnderTest();

}  // namespace kapl::testing
