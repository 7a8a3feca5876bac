/*
 * Acts on the viewer's window from outside, as a separate X client. Each public function opens its
 * own display connection, looks the window up by the start of its title, does its work and closes
 * the connection, so no state is kept between calls. Input is made up as X events and sent
 * straight to the window. For clicks, keys and resizing, true means that the window was found and
 * the requests were sent, not that the viewer has acted on them; only a file drop waits for an
 * answer.
 */
#include "tests/kaplview/kaplview_sdl_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <time.h>

#include <chrono>

namespace kaplview::sdltest {

namespace {

// Looks through the direct children of the root window and stops at the first viewable one whose
// name begins with the title. `client` and `window` are written only on a match.
bool FindWindow(Display* display, const std::string& title, Rect& client,
                Window* window = nullptr) {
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
        // rfind from position 0 can match only at the start, so "kaplview" also finds "kaplview -
        // a.kap".
        found = std::string(name).rfind(title, 0) == 0;
        XFree(name);
        if (!found) continue;
        int x = 0, y = 0;
        Window child = 0;
        // The window's own origin in root coordinates. Right and bottom are exclusive: a window
        // 640 wide at x = 100 spans 100 to 740.
        XTranslateCoordinates(display, children[i], root, 0, 0, &x, &y, &child);
        client = {x, y, x + attributes.width, y + attributes.height};
        if (window != nullptr) *window = children[i];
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
        // The root's image takes in the windows shown on it, so anything covering the viewer is in
        // the picture too.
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
                    // Takes the pixel as 0xRRGGBB: 0x102030 gives 0x10, 0x20, 0x30. A visual with
                    // another layout would need its own masks here.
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

bool Click(const std::string& title, int x, int y, int button) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    Rect client;
    Window window = 0;
    const bool ok = FindWindow(display, title, client, &window);
    if (ok) {
        // The motion goes first so that the window knows the pointer's place before the button
        // goes down. The real pointer does not move.
        XEvent event{};
        event.xmotion.type = MotionNotify;
        event.xmotion.display = display;
        event.xmotion.window = window;
        event.xmotion.root = DefaultRootWindow(display);
        event.xmotion.x = x;
        event.xmotion.y = y;
        event.xmotion.x_root = client.left + x;
        event.xmotion.y_root = client.top + y;
        event.xmotion.same_screen = True;
        XSendEvent(display, window, True, PointerMotionMask, &event);
        // XEvent is a union, so it is cleared to keep motion fields from showing through in the
        // button event.
        event = XEvent{};
        event.xbutton.type = ButtonPress;
        event.xbutton.display = display;
        event.xbutton.window = window;
        event.xbutton.root = DefaultRootWindow(display);
        event.xbutton.x = x;
        event.xbutton.y = y;
        event.xbutton.x_root = client.left + x;
        event.xbutton.y_root = client.top + y;
        event.xbutton.button = static_cast<unsigned>(button);
        event.xbutton.same_screen = True;
        XSendEvent(display, window, True, ButtonPressMask, &event);
        event.xbutton.type = ButtonRelease;
        // The state tells which buttons were down just before the event, so the release names its
        // own button. Any button but 1 is taken as the right one.
        event.xbutton.state = button == 1 ? Button1Mask : Button3Mask;
        XSendEvent(display, window, True, ButtonReleaseMask, &event);
        // Waits until the server has processed the events before the connection is closed.
        XSync(display, False);
    }
    XCloseDisplay(display);
    return ok;
}

bool DropFiles(const std::string& title, const std::vector<std::string>& paths) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    Rect client;
    Window target = 0;
    if (!FindWindow(display, title, client, &target)) {
        XCloseDisplay(display);
        return false;
    }
    const Window root = DefaultRootWindow(display);
    // Never mapped, so it stays unseen; it owns the selection and is the address the target
    // answers to.
    const Window source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    const auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
    const Atom selection = atom("XdndSelection");
    const Atom uriList = atom("text/uri-list");
    // Ownership has to be in place before the drop is announced, as the target asks the
    // selection's owner for the data.
    XSetSelectionOwner(display, selection, source, CurrentTime);
    // Sends one XDND message; the first data item is the source window in each of them, the other
    // four depend on the type.
    const auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = target;
        event.xclient.message_type = atom(type);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(source);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent(display, target, False, NoEventMask, &event);
    };
    // Version 5, the one type given in the message itself; over the middle
    // of the window; dropped.
    send("XdndEnter", 5L << 24, static_cast<long>(uriList), None, None);
    const long x = client.left + client.width() / 2;
    const long y = client.top + client.height() / 2;
    // The root coordinates share one value, x in the high 16 bits: x = 300, y = 200 gives 300 *
    // 65536 + 200 = 19661000.
    send("XdndPosition", 0, (x << 16) | y, CurrentTime, static_cast<long>(atom("XdndActionCopy")));
    send("XdndDrop", 0, CurrentTime, 0, 0);
    XFlush(display);

    std::string uris;
    for (const std::string& path : paths) uris += "file://" + path + "\r\n";
    // The target asks for the files, then says it has finished.
    bool handedOver = false;
    bool finished = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        // XNextEvent would block with nothing queued and the deadline would not be looked at, so
        // the loop polls every 10 ms.
        if (!XPending(display)) {
            struct timespec pause = {0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionRequest) {
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.display = display;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            // None tells the requestor that the conversion was refused; it stays so for any target
            // but the URI list.
            reply.xselection.property = None;
            if (request.target == uriList) {
                // The data must be in the requestor's property before the notification goes out,
                // since that is its cue to read it.
                XChangeProperty(display, request.requestor, request.property, uriList, 8,
                                PropModeReplace,
                                reinterpret_cast<const unsigned char*>(uris.data()),
                                static_cast<int>(uris.size()));
                reply.xselection.property = request.property;
                handedOver = true;
            }
            // With an empty event mask the event goes to the client that created the requestor
            // window.
            XSendEvent(display, request.requestor, False, NoEventMask, &reply);
            XFlush(display);
        } else if (event.type == ClientMessage &&
                   event.xclient.message_type == atom("XdndFinished")) {
            finished = true;
        }
    }
    XDestroyWindow(display, source);
    XCloseDisplay(display);
    // A target that finishes without having fetched the list, or fetches it and does not finish in
    // time, counts as a failed drop.
    return handedOver && finished;
}

// Only asks for the new size; the viewer learns of it through its own events, so a caller has to
// allow time before looking at the result.
bool Resize(const std::string& title, Size size) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    Rect client;
    Window window = 0;
    const bool ok = FindWindow(display, title, client, &window);
    if (ok) {
        XResizeWindow(display, window, static_cast<unsigned>(size.width),
                      static_cast<unsigned>(size.height));
        XSync(display, False);
    }
    XCloseDisplay(display);
    return ok;
}

bool PressKey(const std::string& title, const char* key) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    Rect client;
    Window window = 0;
    const KeySym symbol = XStringToKeysym(key);
    // An unknown key name ends here, before any window is searched for.
    bool ok = symbol != NoSymbol && FindWindow(display, title, client, &window);
    if (ok) {
        XEvent event{};
        event.xkey.type = KeyPress;
        event.xkey.display = display;
        event.xkey.window = window;
        event.xkey.root = DefaultRootWindow(display);
        event.xkey.keycode = XKeysymToKeycode(display, symbol);
        event.xkey.same_screen = True;
        // Keycode 0 means that the keyboard mapping has no key for the symbol, so nothing is sent
        // and the result is false.
        ok = event.xkey.keycode != 0;
        if (ok) {
            XSendEvent(display, window, True, KeyPressMask, &event);
            // The release reuses the event, so window and keycode match the press.
            event.xkey.type = KeyRelease;
            XSendEvent(display, window, True, KeyReleaseMask, &event);
            XSync(display, False);
        }
    }
    XCloseDisplay(display);
    return ok;
}

}  // namespace kaplview::sdltest
