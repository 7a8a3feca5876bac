// The display's contract (platform/display.h), written once and run over
// every backend: the memory display and the fake natively, SDL's under a
// virtual X server in the SDL test program, DirectDraw under Wine in the
// Windows test program.
//
// A test program describes each display backend it holds with a
// DisplayBackendUnderTest and lists them in DisplayBackendsUnderTest();
// every test of display_contract.cpp then runs over each of them.
#pragma once

#include <ostream>
#include <vector>

#include "platform/display.h"
#include "tests/contract/backend_under_test.h"

namespace kapl::testing {

struct DisplayBackendUnderTest {
    const char* name;  // letters and digits only: it names the tests
    // The backend's entry of its table. A test is skipped where it opens
    // no device (a machine without a display).
    platform::DisplayBackend backend;
    // A window of the system's, of at least 320 x 240, on the test's
    // thread, made after the device is opened; and its end, before the
    // device is closed.
    platform::Window (*makeWindow)();
    void (*destroyWindow)(platform::Window window);
    // Has the next lock of any surface report it lost; null where the
    // system cannot be made to lose a surface.
    void (*loseNextLock)();
};

// Defined by each test program: the display backends it holds.
std::vector<const DisplayBackendUnderTest*> DisplayBackendsUnderTest();

}  // namespace kapl::testing
