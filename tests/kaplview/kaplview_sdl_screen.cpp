#include "tests/kaplview/kaplview_sdl_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kaplview::sdltest {

namespace {

bool FindWindow(Display* display, const std::string& title, Rect& client) {
    const Window root = DefaultRootWindow(display);
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable) {
            continue;
        }
        char* name = nullptr;
        if (!XFetchName(display, children[i], &name) || name == nullptr) continue;
        found = std::string(name).rfind(title, 0) == 0;
        XFree(name);
        if (!found) continue;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display, children[i], root, 0, 0, &x, &y, &child);
        client = {x, y, x + attributes.width, y + attributes.height};
    }
    if (children != nullptr) XFree(children);
    return found;
}

}  // namespace

bool ReadScreen(const std::string& title, RgbImage& screen, Rect& client) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    bool ok = FindWindow(display, title, client);
    if (ok) {
        const Window root = DefaultRootWindow(display);
        XWindowAttributes attributes;
        XGetWindowAttributes(display, root, &attributes);
        XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        ok = image != nullptr;
        if (ok) {
            screen.width = attributes.width;
            screen.height = attributes.height;
            screen.rgb.resize(static_cast<size_t>(screen.width) * screen.height * 3);
            for (int y = 0; y < screen.height; ++y) {
                for (int x = 0; x < screen.width; ++x) {
                    const unsigned long pixel = XGetPixel(image, x, y);
                    uint8_t* p = screen.pixel(x, y);
                    p[0] = static_cast<uint8_t>(pixel >> 16);
                    p[1] = static_cast<uint8_t>(pixel >> 8);
                    p[2] = static_cast<uint8_t>(pixel);
                }
            }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return ok;
}

}  // namespace kaplview::sdltest
