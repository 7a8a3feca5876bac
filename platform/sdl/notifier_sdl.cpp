#include "platform/sdl/backends_sdl.h"

namespace kapl::platform {

void SdlNotifier::post(Window window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // The window only says that notices are wanted: it is the application's
    // pointer and is never looked into.
    if (window == nullptr || message < SDL_USEREVENT || message >= SDL_LASTEVENT) return;
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0) return;
    SDL_Event event{};
    event.type = message;
    event.user.data1 = reinterpret_cast<void*>(wParam);
    event.user.data2 = reinterpret_cast<void*>(lParam);
    SDL_PushEvent(&event);  // a full queue loses the notice, as a full message queue does
}

}  // namespace kapl::platform
