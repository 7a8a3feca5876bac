// What an X server shows in an SDL window, read back for the tests. Kept
// apart from the tests, as Xlib's macros clash with other headers.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <vector>

namespace kapl::sdltest {

struct Colour {
    int red = 0;
    int green = 0;
    int blue = 0;
};

// The pixel at (x, y) of the window's client area, in window coordinates;
// black when it cannot be read.
Colour WindowPixel(SDL_Window* window, int x, int y);

// The width x height pixels from (x, y) of the window's client area, row by
// row, as 0xRRGGBB; empty when they cannot be read.
std::vector<uint32_t> WindowPixels(SDL_Window* window, int x, int y, int width, int height);

}  // namespace kapl::sdltest
