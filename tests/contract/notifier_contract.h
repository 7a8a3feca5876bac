// The notifier's contract (platform/notifier.h), written once and run over
// every backend: the null notifier and the recording fake natively, SDL's
// events in the SDL test program, window messages under Wine in the Windows
// test program.
//
// A test program describes each notifier it holds with a
// NotifierBackendUnderTest and lists them in NotifierBackendsUnderTest();
// every test of notifier_contract.cpp then runs over each of them.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "platform/notifier.h"
#include "tests/contract/backend_under_test.h"

namespace kapl::testing {

// Where notices go: a window and the message it was registered with.
struct NoticeTarget {
    platform::Window window;
    uint32_t message;
};

struct ReceivedNotice {
    uintptr_t wParam;
    intptr_t lParam;
};

struct NotifierBackendUnderTest {
    const char* name;  // letters and digits only: it names the tests
    std::unique_ptr<platform::Notifier> (*make)();
    // Target `index` (0 or 1) of a test, made on the test's thread after
    // the notifier; two targets are told apart by the system. Its end.
    NoticeTarget (*makeTarget)(platform::Notifier& notifier, int index);
    void (*destroyTarget)(const NoticeTarget& target);
    // The notices that have reached `target` since the last call, taken out
    // of the system's queue on the test's thread.
    std::vector<ReceivedNotice> (*take)(platform::Notifier& notifier, const NoticeTarget& target);
    // False for a notifier that drops every notice (no window system).
    bool delivers;
};

// Defined by each test program: the notifiers it holds.
std::vector<const NotifierBackendUnderTest*> NotifierBackendsUnderTest();

}  // namespace kapl::testing
