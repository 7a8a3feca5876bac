// A face: the window system under the viewer. The core (viewer.h) decides
// everything; a face makes the window, paints the core's scene, turns the
// system's input into the core's calls and gives the core what only the
// window system has (the window handle the library takes, screenshots, a
// file dialog). There is one face per platform: face_win32.cpp (Win32 and
// GDI, for KAPLSDK.dll) and face_sdl.cpp (SDL2, for libkaplsdk.so); the build
// links exactly one.
//
// Threads: every call in both directions is made on the thread that made
// the window and runs its event loop, except Face::showPicture (see there).
//
// Order of calls:
//   1. main() parses the command line, has the viewer read its script
//      (Viewer::prepare) and calls RunFace(viewer, options).
//   2. RunFace makes the window (client area options.clientSize, not yet
//      shown or shown, as the face likes) and calls viewer.start(*this).
//      When start() returns false the face destroys the window and returns
//      viewer.exitStatus().
//   3. The face runs its event loop and calls, as things happen:
//        viewer.onTick()          every TICK_MS milliseconds (a timer);
//        viewer.onKey(key)        a key of keys.h pressed;
//        viewer.onClick(x, y, b)  a mouse button pressed in the client area;
//        viewer.onResize()        the client area's size or place changed;
//        viewer.onNotice(p, c)    the library's notice (the registered
//                                 message / SDL user event: player, code);
//        viewer.onOpen(paths)     files dropped on the window;
//        viewer.scene()           when painting: what to paint;
//        viewer.afterPaint()      after painting (the library shows its
//                                 pictures again);
//      The core calls the Face's functions below from inside these.
//   4. After Face::quit() the face leaves its loop, calls viewer.stop()
//      while the window still exists (the library lets go of it), destroys
//      the window and returns viewer.exitStatus() from RunFace.
#pragma once

#include <string>
#include <vector>

#include "kaplsdk.h"
#include "tools/kaplview/geometry.h"
#include "tools/kaplview/picture.h"

namespace kaplview {

class Viewer;

// How often a face calls Viewer::onTick.
inline constexpr int TICK_MS = 20;

// Who draws the pictures in the video areas.
enum class PictureMode {
    // The library, through KAPL_SetVideoPreview on libraryWindow(): the face
    // paints everything else and leaves the video areas alone.
    kLibraryPreview,
    // The face itself, from the pictures handed to showPicture(), showing
    // each VideoArea::shown part stretched over VideoArea::video. For a
    // platform where the library draws the whole window (SDL), so that the
    // face can draw its text beside the pictures.
    kFaceDraws,
};

// One decoded picture: YUV 4:2:0 planes that hold it only during the call.
struct PicturePlanes {
    const unsigned char* y = nullptr;
    const unsigned char* u = nullptr;
    const unsigned char* v = nullptr;
    int lumaPitch = 0;    // bytes
    int chromaPitch = 0;  // bytes
    int width = 0;        // pixels
    int height = 0;       // pixels
};

class Face {
  public:
    virtual ~Face() = default;

    // The window the library takes for previews, sound and notices: an HWND
    // on Windows, an SDL_Window* on Linux.
    virtual KAPL_WINDOW libraryWindow() = 0;
    // The message number the library posts its notices with
    // (KAPL_RegisterNotify): WM_APP + n, or a registered SDL event type.
    virtual KAPL_MESSAGE noticeMessage() = 0;
    virtual PictureMode pictureMode() const = 0;

    // The client area's size now.
    virtual Size clientSize() = 0;
    // A client rectangle in the coordinates KAPL_SetVideoPreview takes:
    // screen coordinates on Windows, window coordinates with SDL. (Rect is
    // laid out as KAPL_RECT, so the core hands it to the library as one.)
    virtual Rect libraryRect(const Rect& client) = 0;

    // Paint soon (the scene changed).
    virtual void invalidate() = 0;
    // Paint now, before returning (a screenshot follows).
    virtual void paintNow() = 0;
    // The window's title.
    virtual void setTitle(const std::string& title) = 0;

    // The client area as it is on screen, pictures included; false with
    // the reason in `error`.
    virtual bool captureClient(RgbImage& image, std::string& error) = 0;

    // Recordings chosen in the system's open-file dialog (several allowed);
    // empty when cancelled or when the face has none (canOpenFiles false).
    virtual bool canOpenFiles() const = 0;
    virtual std::vector<std::string> openFiles() = 0;

    // Something a person must read now (an error in interactive mode): a
    // message box, or standard error where there is none.
    virtual void alert(const std::string& text) = 0;

    // Leave the event loop (see the order of calls above).
    virtual void quit() = 0;

    // kFaceDraws only: a picture of `player` to show from now on. Called on
    // the player's decoding thread, never on the window's: copy the planes
    // and wake the loop; do not block.
    virtual void showPicture(int player, const PicturePlanes& picture) {
        (void)player, (void)picture;
    }
};

struct Options {
    std::vector<std::string> recordings;  // in the order of the cells
    std::string scriptPath;               // empty: interactive
    int grid = 0;                         // cells at the start; 0: as many as the recordings need
    Size clientSize{704, 2 * 288 + 2 * 38};  // of the window at the start
};

// Implemented by each face: runs the viewer in a window of this platform
// until it quits (see the order of calls above); the exit status.
int RunFace(Viewer& viewer, const Options& options);

// Implemented by each face: what --help says about this face (how to open
// recordings here, e.g. the dialog or drag and drop).
const char* FaceHelpNote();

}  // namespace kaplview
