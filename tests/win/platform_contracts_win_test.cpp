// The Win32 backends of the file, clock, thread and notice services and the
// DirectDraw and DirectSound devices, described for the contracts of
// tests/contract/ and run through them under Wine.
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/backends_win32.h"
#include "tests/contract/clock_contract.h"
#include "tests/contract/display_contract.h"
#include "tests/contract/file_contract.h"
#include "tests/contract/notifier_contract.h"
#include "tests/contract/sound_contract.h"
#include "tests/contract/thread_contract.h"

namespace kapl::testing {
namespace {

// ---- Files

std::wstring Wide(const std::string& utf8) {
    // With an input length of -1 the terminating null is converted and counted too, so even an
    // empty string gives a length of 1 and the subtraction below cannot go under zero.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), length);
    // Cuts off the null that the second call wrote as an ordinary character: "ab" converts with a
    // length of 3 and ends with a size of 2.
    wide.resize(static_cast<size_t>(length) - 1);
    return wide;
}

// Writes the bytes at the offset and leaves the rest of an existing file alone, since OPEN_ALWAYS
// creates a missing file but does not truncate one. An offset past the end makes the file longer.
// A failure aborts the run, because a contract checked against a wrong file would prove nothing.
void WriteAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    const HANDLE file =
        CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) std::abort();
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    DWORD written = 0;
    // The chain stops at the first call that fails, and a write of fewer bytes than asked for
    // counts as a failure too.
    const bool done =
        SetFilePointerEx(file, to, nullptr, FILE_BEGIN) &&
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    CloseHandle(file);
    if (!done) std::abort();
}

// Tries the open that a second program would make. It shares reading and writing itself, so
// handles that are already open for these do not stop it; a refusal then comes from the share mode
// of such a handle. A missing file gives false as well and is not created.
bool OthersCanOpen(const std::string& path, bool forWriting) {
    const HANDLE file = CreateFileW(
        Wide(path).c_str(), GENERIC_READ | (forWriting ? GENERIC_WRITE : 0),
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

// A file that another program holds open without sharing it.
HANDLE g_holder = INVALID_HANDLE_VALUE;

// Leaves its handle in g_holder until LetGo closes it. There is room for one handle, so LetGo has
// to run before the next call.
std::string HeldWithoutSharing(const std::string& directory) {
    const std::string path = directory + "\\held.kap";
    WriteAt(path, 0, {1, 2, 3});
    // Share mode 0 makes later attempts to read or write the file fail with a sharing violation
    // while this handle is open, which is the state the kInUse cases need.
    g_holder = CreateFileW(Wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (g_holder == INVALID_HANDLE_VALUE) std::abort();
    return path;
}

// Ends the hold, after which the file can be opened and deleted again.
void LetGo() {
    CloseHandle(g_holder);
    g_holder = INVALID_HANDLE_VALUE;
}

// The held file is tried with a narrow and with a UTF-8 path, and both have to report the same
// reason. The bytes FF and FE occur nowhere in valid UTF-8, so the last path must fail by its
// name; it makes no file and has nothing to let go.
const FileBackend WIN32_FILES{
    "Win32",
    [] { return std::unique_ptr<platform::FileService>(new platform::Win32Files); },
    WriteAt,
    OthersCanOpen,
    {
        {"HeldWithoutSharing", HeldWithoutSharing, platform::PathEncoding::kNarrow,
         platform::OpenFailure::kInUse, LetGo},
        {"HeldWithoutSharing", HeldWithoutSharing, platform::PathEncoding::kUtf8,
         platform::OpenFailure::kInUse, LetGo},
        {"NotUtf8", [](const std::string& directory) { return directory + "\\\xFF\xFE.kap"; },
         platform::PathEncoding::kUtf8, platform::OpenFailure::kBadName, nullptr},
    },
};

// ---- Clock

const ClockBackend WIN32_CLOCK{
    "Win32",
    [] { return std::unique_ptr<platform::Clock>(new platform::Win32Clock); },
    /*isVirtual=*/false,
};

// ---- Threads

// CallWhenThreadEnds runs its hook from the DLL's DllMain: the DLL's tests
// reach it (a new thread with a reused id inherits no failure reason).
const ThreadBackend WIN32_THREADS{
    "Win32",
    [] { return std::unique_ptr<platform::ThreadService>(new platform::Win32Threads); },
    nullptr,
};

// ---- Windows of the test's thread, for pictures, sound and notices

const char* const CONTRACT_WINDOW_CLASS = "KaplContractWindow";

// The class is registered by the first call alone, because a second registration of the same name
// in a process fails. The window belongs to the calling thread: its posted messages arrive in that
// thread's queue.
platform::Window MakeWindow() {
    static const ATOM registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = CONTRACT_WINDOW_CLASS;
        return RegisterClassA(&windowClass);
    }();
    if (registered == 0) std::abort();
    return CreateWindowExA(0, CONTRACT_WINDOW_CLASS, "contract", WS_POPUP | WS_VISIBLE, 0, 0, 320,
                           240, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

// Has to run on the thread that called MakeWindow, since DestroyWindow refuses windows of other
// threads.
void DestroyContractWindow(platform::Window window) {
    DestroyWindow(static_cast<HWND>(window));
}

const DisplayBackendUnderTest DIRECTDRAW_DISPLAY{"DirectDraw",
                                                 {"DirectDraw", &platform::OpenDirectDraw},
                                                 MakeWindow,
                                                 DestroyContractWindow,
                                                 nullptr};

// DirectSound sets its cooperative level for a window, so the sound backend comes with window
// functions as well.
const SoundBackendUnderTest DIRECTSOUND_SOUND{
    "DirectSound",  {"DirectSound", &platform::OpenDirectSound},
    MakeWindow,     DestroyContractWindow,
    /*plays=*/true, nullptr};

// Messages from WM_APP on, one a target, taken from the test thread's queue.
const NotifierBackendUnderTest WIN32_NOTIFIER{
    "Win32",
    [] { return std::unique_ptr<platform::Notifier>(new platform::Win32Notifier); },
    [](platform::Notifier&, int index) {
        // Each index gets a window and a message number of its own, index 0 WM_APP + 1 and index 2
        // WM_APP + 3, so a notice sent to the wrong target does not show up in the right one's
        // list.
        return NoticeTarget{MakeWindow(), static_cast<uint32_t>(WM_APP + 1 + index)};
    },
    [](const NoticeTarget& target) { DestroyWindow(static_cast<HWND>(target.window)); },
    [](platform::Notifier&, const NoticeTarget& target) {
        // Takes what is queued now, in order, and does not wait: an empty queue gives an empty
        // list. The equal lower and upper message limits leave other messages in the queue, and
        // nothing is dispatched, so the window procedure does not see the notices.
        std::vector<ReceivedNotice> got;
        MSG message;
        while (PeekMessageA(&message, static_cast<HWND>(target.window), target.message,
                            target.message, PM_REMOVE))
            got.push_back(
                {static_cast<uintptr_t>(message.wParam), static_cast<intptr_t>(message.lParam)});
        return got;
    },
    /*delivers=*/true,
};

}  // namespace

// The pointers lead to constants of namespace scope, so they stay valid after the returned vector
// is gone.
std::vector<const FileBackend*> FileBackendsUnderTest() {
    return {&WIN32_FILES};
}

std::vector<const ClockBackend*> ClockBackendsUnderTest() {
    return {&WIN32_CLOCK};
}

std::vector<const ThreadBackend*> ThreadBackendsUnderTest() {
    return {&WIN32_THREADS};
}

std::vector<const DisplayBackendUnderTest*> DisplayBackendsUnderTest() {
    return {&DIRECTDRAW_DISPLAY};
}

std::vector<const SoundBackendUnderTest*> SoundBackendsUnderTest() {
    return {&DIRECTSOUND_SOUND};
}

std::vector<const NotifierBackendUnderTest*> NotifierBackendsUnderTest() {
    return {&WIN32_NOTIFIER};
}

}  // namespace kapl::testing
