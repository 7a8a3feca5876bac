// What the X server shows of the viewer's window, read from the screen
// itself (not from the viewer): the test's view of what a person sees
// between the viewer's own screenshots. Kept apart from the tests, as
// Xlib's macros clash with other headers.
#pragma once

#include <string>

#include "tools/kaplview/geometry.h"
#include "tools/kaplview/picture.h"

namespace kaplview::sdltest {

// The whole screen, and where the client area of the viewable top-level
// window whose title starts with `title` is on it. False when there is no
// display or no such window.
bool ReadScreen(const std::string& title, RgbImage& screen, Rect& client);

}  // namespace kaplview::sdltest
