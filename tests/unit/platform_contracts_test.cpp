// The POSIX backends of the file, clock and thread services, the memory and
// null backends of display, sound and notices, and the fakes that the unit
// tests put in their place, each described for the contracts
// of tests/contract/ and run through them.
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/null/backends_null.h"
#include "platform/posix/backends_posix.h"
#include "tests/contract/clock_contract.h"
#include "tests/contract/display_contract.h"
#include "tests/contract/file_contract.h"
#include "tests/contract/notifier_contract.h"
#include "tests/contract/sound_contract.h"
#include "tests/contract/thread_contract.h"
#include "tests/fakes/fake_platform.h"

namespace kapl::testing {
namespace {

// ---- Files

void WriteAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    // There is no O_TRUNC, so bytes already in the file outside the written range stay. The file
    // is opened directly, not through the service under test.
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) std::abort();
    const ssize_t written = ::pwrite(file, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    ::close(file);
    // A short write counts as a failure just as -1 does. The run is aborted, since a contract
    // checked on a half-written file would say nothing.
    if (written != static_cast<ssize_t>(bytes.size())) std::abort();
}

// Answers by opening the file once more on a descriptor of its own, which is closed at once, so
// that asking leaves nothing open.
bool OthersCanOpen(const std::string& path, bool forWriting) {
    const int file = ::open(path.c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (file < 0) return false;
    ::close(file);
    return true;
}

// The name comes to 304 bytes, past the 255 that common file systems allow, while the directory
// itself is left as given; the open must fail with kBadName for the name alone.
std::string NameTooLong(const std::string& directory) {
    return directory + "/" + std::string(300, 'n') + ".kap";
}

const std::vector<OpenFailureCase> POSIX_OPEN_FAILURES = {
    {"NameTooLong", NameTooLong, platform::PathEncoding::kNarrow, platform::OpenFailure::kBadName,
     nullptr},
    {"NameTooLong", NameTooLong, platform::PathEncoding::kUtf8, platform::OpenFailure::kBadName,
     nullptr},
};

const FileBackend POSIX_FILES{
    "Posix",
    [] { return std::unique_ptr<platform::FileService>(new platform::PosixFiles); },
    WriteAt,
    OthersCanOpen,
    POSIX_OPEN_FAILURES,
};

// The fake counts and maps handles over real files: the same system below.
const FileBackend COUNTING_FILES{
    "CountingFake",
    [] { return std::unique_ptr<platform::FileService>(new CountingFiles); },
    WriteAt,
    OthersCanOpen,
    POSIX_OPEN_FAILURES,
};

// ---- Clocks

const ClockBackend POSIX_CLOCK{
    "Posix",
    [] { return std::unique_ptr<platform::Clock>(new platform::PosixClock); },
    /*isVirtual=*/false,
};

const ClockBackend VIRTUAL_CLOCK{
    "VirtualFake",
    [] { return std::unique_ptr<platform::Clock>(new VirtualClock); },
    /*isVirtual=*/true,
};

// ---- Threads

const ThreadBackend POSIX_THREADS{
    "Posix",
    [] { return std::unique_ptr<platform::ThreadService>(new platform::PosixThreads); },
    platform::CallWhenThreadEnds,
};

// Its threads end through the same CallWhenThreadEnds, tested above.
const ThreadBackend FAKE_THREADS{
    "Fake",
    [] { return std::unique_ptr<platform::ThreadService>(new FakeThreads); },
    nullptr,
};

// ---- Displays

// Windows are never looked into by these backends: any distinct values.
platform::Window NextWindow() {
    // The step is added before the value is returned, so the first window is 0xA200 and the next
    // 0xA300. Displays and notifiers share the counter, so none of them meets another's window.
    static uintptr_t next = 0xA100;
    return reinterpret_cast<platform::Window>(next += 0x100);
}
void NoWindowEnd(platform::Window) {}

// FAKE_DISPLAY hands this object to Open and also sets lostLocks on it. Both uses must name the
// same object, or the loss would be armed on a fake that no display was opened from.
FakeDisplay g_fakeDisplay;

const DisplayBackendUnderTest MEMORY_DISPLAY{
    "Memory", {"memory", &platform::OpenMemoryDisplay}, NextWindow, NoWindowEnd, nullptr};

const DisplayBackendUnderTest FAKE_DISPLAY{
    "Fake", {"fake", &FakeDisplay::Open, &g_fakeDisplay}, NextWindow, NoWindowEnd, [] {
        g_fakeDisplay.lostLocks = 1;
    }};

// ---- Sound

platform::PosixClock g_soundClock;
FakeSound g_fakeSound;

const SoundBackendUnderTest MEMORY_SOUND{
    "Memory", {"memory", &platform::OpenMemorySound, &g_soundClock}, nullptr, nullptr, true,
    nullptr};

const SoundBackendUnderTest FAKE_SOUND{"Fake",  {"fake", &FakeSound::Open, &g_fakeSound},
                                       nullptr, nullptr,
                                       false,   [] { g_fakeSound.lostWrites = 1; }};

// ---- Notices

const NotifierBackendUnderTest NULL_NOTIFIER{
    "Null",
    [] { return std::unique_ptr<platform::Notifier>(new platform::NullNotifier); },
    [](platform::Notifier&, int index) {
        // Index 3 gives message 0x8003. The notifier is not asked for anything, since it delivers
        // nothing and the read below returns no notices.
        return NoticeTarget{NextWindow(), 0x8000u + index};
    },
    [](const NoticeTarget&) {},
    [](platform::Notifier&, const NoticeTarget&) { return std::vector<ReceivedNotice>{}; },
    /*delivers=*/false,
};

// The notices of a target that earlier takes handed out.
std::map<platform::Window, size_t> g_taken;

const NotifierBackendUnderTest RECORDING_NOTIFIER{
    "RecordingFake",
    [] { return std::unique_ptr<platform::Notifier>(new RecordingNotifier); },
    [](platform::Notifier&, int index) {
        const NoticeTarget target{NextWindow(), 0x8000u + index};
        g_taken[target.window] = 0;
        return target;
    },
    [](const NoticeTarget& target) { g_taken.erase(target.window); },
    [](platform::Notifier& notifier, const NoticeTarget& target) {
        // The recorder's list still holds notices already handed out, so each take collects all
        // that match the window and message and then drops the earlier ones: with five matches and
        // three taken, it returns the last two and the count becomes five.
        std::vector<ReceivedNotice> mine;
        for (const Notice& n : static_cast<RecordingNotifier&>(notifier).notices())
            if (n.window == target.window && n.message == target.message)
                mine.push_back({n.wParam, n.lParam});
        size_t& taken = g_taken[target.window];
        mine.erase(mine.begin(), mine.begin() + static_cast<ptrdiff_t>(taken));
        // Added after the erase, when `mine` holds just the new notices; before it, the old ones
        // would be counted twice.
        taken += mine.size();
        return mine;
    },
    /*delivers=*/true,
};

}  // namespace

// This list and those below stand outside the unnamed namespace so that other files can link to
// them. They give out addresses only, so a list is right even before the descriptions are
// constructed, and the caller owns none of them.
std::vector<const DisplayBackendUnderTest*> DisplayBackendsUnderTest() {
    return {&MEMORY_DISPLAY, &FAKE_DISPLAY};
}

std::vector<const SoundBackendUnderTest*> SoundBackendsUnderTest() {
    return {&MEMORY_SOUND, &FAKE_SOUND};
}

std::vector<const NotifierBackendUnderTest*> NotifierBackendsUnderTest() {
    return {&NULL_NOTIFIER, &RECORDING_NOTIFIER};
}

std::vector<const FileBackend*> FileBackendsUnderTest() {
    return {&POSIX_FILES, &COUNTING_FILES};
}

std::vector<const ClockBackend*> ClockBackendsUnderTest() {
    return {&POSIX_CLOCK, &VIRTUAL_CLOCK};
}

std::vector<const ThreadBackend*> ThreadBackendsUnderTest() {
    return {&POSIX_THREADS, &FAKE_THREADS};
}

}  // namespace kapl::testing
