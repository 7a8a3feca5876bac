// The thread service's contract (platform/thread.h), written once and run
// over every backend: POSIX threads and the fake natively, Win32 threads in
// the Windows test program; and CallWhenThreadEnds where a test program can
// call it.
//
// A test program describes each thread service it holds with a
// ThreadBackend and lists them in ThreadBackendsUnderTest(); every test of
// thread_contract.cpp then runs over each of them.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "platform/thread.h"
#include "tests/contract/backend_under_test.h"

namespace kapl::testing {

struct ThreadBackend {
    const char* name;  // letters and digits only: it names the tests
    std::unique_ptr<platform::ThreadService> (*make)();
    // The build's CallWhenThreadEnds, with this service's thread ids; null
    // where only the library can have it run (the Windows DLL runs the hook
    // from its DllMain, which the DLL's own tests reach).
    void (*callWhenThreadEnds)(void (*hook)(platform::ThreadId thread), platform::ThreadId thread);
};

// Defined by each test program: the thread services it holds.
std::vector<const ThreadBackend*> ThreadBackendsUnderTest();

}  // namespace kapl::testing
