/*
 * Reads pixels back over SDL's own X connection. Both functions get the display and X window from
 * SDL, sync, fetch the rectangle as an XImage and destroy it once its values are copied out. A
 * window that is not on X11, or a null image, gives the empty result.
 */
#include "tests/sdl/window_pixels.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kapl::sdltest {

Colour WindowPixel(SDL_Window* window, int x, int y) {
    SDL_SysWMinfo info;
    // SDL checks this version to know the struct's layout, so it is set before the call.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
    // The window may have been made anew (a renderer that needs OpenGL
    // does so): its X window is looked up each time.
    Display* display = info.info.x11.display;
    // Lets the server handle the drawing requests still queued on this connection before the read.
    XSync(display, False);
    XImage* image = XGetImage(display, info.info.x11.window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    // Red is taken from the highest of three bytes: 0x102030 gives 16, 32, 48.
    return {static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
            static_cast<int>(pixel & 0xFF)};
}

std::vector<uint32_t> WindowPixels(SDL_Window* window, int x, int y, int width, int height) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
    Display* display = info.info.x11.display;
    XSync(display, False);
    XImage* image = XGetImage(display, info.info.x11.window, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    std::vector<uint32_t> pixels;
    pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            pixels.push_back(static_cast<uint32_t>(XGetPixel(image, col, row) & 0xFFFFFF));
    XDestroyImage(image);
    return pixels;
}

}  // namespace kapl::sdltest
