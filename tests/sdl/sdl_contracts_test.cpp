// The SDL backends of display, sound and notices, described for the
// contracts of tests/contract/ and run through them under a virtual X server
// and SDL's disk audio driver (scripts/sdl-run.sh).
#include <SDL2/SDL.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "platform/sdl/backends_sdl.h"
#include "tests/contract/display_contract.h"
#include "tests/contract/notifier_contract.h"
#include "tests/contract/sound_contract.h"

namespace kapl::testing {
namespace {

// SDL video stays up to the end of the process once a test has windows, so
// that the libraries under it stay loaded and the leak checker can tell what
// they keep.
void KeepVideo() {
    static const bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!started) std::abort();
}

platform::Window MakeWindow() {
    KeepVideo();
    return SDL_CreateWindow("kapl contract", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
}

void DestroyWindow(platform::Window window) {
    SDL_DestroyWindow(static_cast<SDL_Window*>(window));
}

const DisplayBackendUnderTest SDL_DISPLAY{
    "Sdl", {"SDL", &platform::OpenSdlDisplay}, MakeWindow, DestroyWindow, nullptr};

const SoundBackendUnderTest SDL_SOUND{
    "Sdl", {"SDL", &platform::OpenSdlSound}, nullptr, nullptr, /*plays=*/true, nullptr};

// A notice is an SDL user event of the registered type; the window only says
// that notices are wanted, so two targets are two registered types.
const NotifierBackendUnderTest SDL_NOTIFIER{
    "Sdl",
    [] { return std::unique_ptr<platform::Notifier>(new platform::SdlNotifier); },
    [](platform::Notifier&, int index) {
        if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) std::abort();
        static int windows[2];
        return NoticeTarget{&windows[index], SDL_RegisterEvents(1)};
    },
    [](const NoticeTarget&) { SDL_QuitSubSystem(SDL_INIT_EVENTS); },
    [](platform::Notifier&, const NoticeTarget& target) {
        std::vector<ReceivedNotice> got;
        SDL_Event events[64];
        int count = 0;
        while ((count = SDL_PeepEvents(events, 64, SDL_GETEVENT, target.message, target.message)) >
               0) {
            for (int i = 0; i < count; ++i)
                got.push_back({reinterpret_cast<uintptr_t>(events[i].user.data1),
                               reinterpret_cast<intptr_t>(events[i].user.data2)});
        }
        return got;
    },
    /*delivers=*/true,
};

}  // namespace

std::vector<const DisplayBackendUnderTest*> DisplayBackendsUnderTest() {
    return {&SDL_DISPLAY};
}

std::vector<const SoundBackendUnderTest*> SoundBackendsUnderTest() {
    return {&SDL_SOUND};
}

std::vector<const NotifierBackendUnderTest*> NotifierBackendsUnderTest() {
    return {&SDL_NOTIFIER};
}

}  // namespace kapl::testing
