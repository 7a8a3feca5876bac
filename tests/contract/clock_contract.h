// The clock's contract (platform/clock.h), written once and run over every
// backend: the POSIX clock and the virtual clock of the unit tests natively,
// the Win32 clock in the Windows test program.
//
// A test program describes each clock it holds with a ClockBackend and
// lists them in ClockBackendsUnderTest(); every test of clock_contract.cpp
// then runs over each of them.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "platform/clock.h"
#include "tests/contract/backend_under_test.h"

namespace kapl::testing {

struct ClockBackend {
    const char* name;  // letters and digits only: it names the tests
    std::unique_ptr<platform::Clock> (*make)();
    // Time moves only when a thread sleeps, and by exactly what it sleeps.
    bool isVirtual;
};

// Defined by each test program: the clocks it holds.
std::vector<const ClockBackend*> ClockBackendsUnderTest();

}  // namespace kapl::testing
