// Starting SDL subsystems for the backends without changing how the
// application's process answers SIGINT and SIGTERM.
#include "platform/sdl/backends_sdl.h"

namespace kapl::platform {

bool StartSdlSubsystem(Uint32 flags) {
    // SDL's event system, as it starts, puts a handler of its own (one that
    // turns the signal into an SDL_QUIT event) in place of the default action
    // of SIGINT and SIGTERM; video and audio start it. Where the library's
    // start is the one that starts it, the hint keeps SDL from doing so for
    // this start, unless the application chose itself (the hint or the
    // environment variable), and is taken back afterwards: an application
    // that starts SDL's events itself later gets SDL's usual behaviour.
    const bool startsEvents = SDL_WasInit(SDL_INIT_EVENTS) == 0;
    const bool applicationChose = SDL_GetHint(SDL_HINT_NO_SIGNAL_HANDLERS) != nullptr;
    const bool hinted = startsEvents && !applicationChose;
    if (hinted) SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const bool started = SDL_InitSubSystem(flags) == 0;
    if (hinted) SDL_ResetHint(SDL_HINT_NO_SIGNAL_HANDLERS);
    return started;
}

}  // namespace kapl::platform
