// The X server's side of the viewer's window: what the screen itself shows
// (not the viewer's own screenshots), and the clicks and key presses a
// person makes, sent to the window as the server would. Kept apart from the
// tests, as Xlib's macros clash with other headers.
#pragma once

#include <string>
#include <vector>

#include "tools/kaplview/geometry.h"
#include "tools/kaplview/picture.h"

namespace kaplview::sdltest {

// The whole screen, and where the client area of the viewable top-level
// window whose title starts with `title` is on it. False when there is no
// display or no such window.
bool ReadScreen(const std::string& title, RgbImage& screen, Rect& client);

// A press and release of mouse button `button` (1 left, 3 right) at client
// point (x, y) of that window, the pointer moved there first.
bool Click(const std::string& title, int x, int y, int button);

// Files dragged from another window and dropped on that window, by the
// X drag-and-drop protocol (XDND): the drop's source is a window of the
// test's that hands over the files as a URI list.
bool DropFiles(const std::string& title, const std::vector<std::string>& paths);

// The window's client area made `size` big, as a window manager does.
bool Resize(const std::string& title, Size size);

// A press and release of the key of X keysym `key` ("k", "space") in that
// window.
bool PressKey(const std::string& title, const char* key);

}  // namespace kaplview::sdltest
