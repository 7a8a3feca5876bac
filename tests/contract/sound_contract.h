// The sound's contract (platform/sound.h), written once and run over every
// backend: rings in memory and the fake natively, SDL's disk audio driver in
// the SDL test program, DirectSound under Wine in the Windows test program.
//
// A test program describes each sound backend it holds with a
// SoundBackendUnderTest and lists them in SoundBackendsUnderTest(); every
// test of sound_contract.cpp then runs over each of them.
#pragma once

#include <ostream>
#include <vector>

#include "platform/sound.h"
#include "tests/contract/backend_under_test.h"

namespace kapl::testing {

struct SoundBackendUnderTest {
    const char* name;  // letters and digits only: it names the tests
    // The backend's entry of its table. A test is skipped where it opens
    // no device (a machine without sound).
    platform::SoundBackend backend;
    // The window that rings are made for, and its end; null functions: no
    // window.
    platform::Window (*makeWindow)();
    void (*destroyWindow)(platform::Window window);
    // A playing ring's position moves on as real time passes (not so on a
    // fake that plays nothing).
    bool plays;
    // Has the next write of any ring report it lost; null where the system
    // cannot be made to lose a ring.
    void (*loseNextWrite)();
};

// Defined by each test program: the sound backends it holds.
std::vector<const SoundBackendUnderTest*> SoundBackendsUnderTest();

}  // namespace kapl::testing
