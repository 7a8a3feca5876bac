// The Win32 face: a top-level window painted with GDI (text with DrawText),
// the pictures drawn into it by KAPLSDK.dll's DirectDraw preview, notices as
// WM_APP messages, a timer for the viewer's ticks, the common open-file
// dialog, and screenshots read back from the screen.
#include <windows.h>

#include <commdlg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/kaplview/face.h"
#include "tools/kaplview/viewer.h"

namespace kaplview {

namespace {

// WM_APP and up is the range Windows leaves to applications, so this number cannot clash with a
// system message.
constexpr UINT WM_KAPL_NOTICE = WM_APP + 1;
constexpr UINT_PTR TICK_TIMER = 1;
constexpr char WINDOW_CLASS[] = "KaplView";

COLORREF ToColorRef(Colour colour) {
    return RGB(colour.r, colour.g, colour.b);
}

RECT ToRect(const Rect& r) {
    return RECT{r.left, r.top, r.right, r.bottom};
}

// Takes the keys that yield no character, from WM_KEYDOWN. The others go through KeyOfCharacter
// from WM_CHAR. The two sets must stay apart, or one key press would act twice.
std::optional<Key> KeyOfVirtualKey(WPARAM key) {
    switch (key) {
        case VK_LEFT:
            return Key::kLeft;
        case VK_RIGHT:
            return Key::kRight;
        case VK_UP:
            return Key::kUp;
        case VK_DOWN:
            return Key::kDown;
        case VK_F1:
            return Key::kF1;
        default:
            return std::nullopt;
    }
}

std::optional<Key> KeyOfCharacter(WPARAM character) {
    switch (character) {
        case ' ':
            return Key::kSpace;
        case '[':
            return Key::kBracketLeft;
        case ']':
            return Key::kBracketRight;
        case '\t':
            return Key::kTab;
        case 27:
            return Key::kEscape;
        default:
            break;
    }
    // Relies on kDigit1 to kDigit9 being consecutive in Key: '3' gives kDigit1 + 2.
    if (character >= '1' && character <= '9')
        return static_cast<Key>(static_cast<int>(Key::kDigit1) + static_cast<int>(character - '1'));
    // Setting bit 0x20 turns an ASCII capital into its small letter: 'K' is 0x4B and becomes 0x6B,
    // 'k'.
    switch (character | 0x20) {  // either case
        case 'k':
            return Key::kK;
        case 'z':
            return Key::kZ;
        case 's':
            return Key::kS;
        case 'a':
            return Key::kA;
        case 'g':
            return Key::kG;
        case 'c':
            return Key::kC;
        case 'o':
            return Key::kO;
        case 'h':
            return Key::kH;
        case 'q':
            return Key::kQ;
        default:
            return std::nullopt;
    }
}

// The window keeps a plain pointer to this object, so the object must stay in place and outlive
// the window. The order is create(), then Viewer::start() with this face, then run(), which ends
// by destroying the window.
class Win32Face final : public Face {
  public:
    Win32Face(Viewer& viewer, bool topmost) : viewer_(viewer), topmost_(topmost) {}
    // Frees the font only. The window is destroyed earlier, by run() or by RunFace when the viewer
    // does not start.
    ~Win32Face() override {
        if (font_ != nullptr) DeleteObject(font_);
    }

    bool create(Size client) {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &Win32Face::WindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
        windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        windowClass.lpszClassName = WINDOW_CLASS;
        // A class left registered by an earlier face in the same process will do, so that error is
        // let through.
        if (RegisterClassA(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return false;
        const DWORD style = WS_OVERLAPPEDWINDOW;
        const DWORD extended = topmost_ ? WS_EX_TOPMOST : 0;
        RECT frame{0, 0, client.width, client.height};
        // CreateWindowExA wants the outer size. This grows the client rectangle by borders and
        // title bar, moving left and top below zero, hence the differences taken below.
        AdjustWindowRectEx(&frame, style, FALSE, extended);
        // The last argument reaches WindowProc in WM_NCCREATE. Until this call returns, window_ is
        // still null, and messages sent during creation get the default handling.
        window_ = CreateWindowExA(extended, WINDOW_CLASS, "kaplview", style, 0, 0,
                                  frame.right - frame.left, frame.bottom - frame.top, nullptr,
                                  nullptr, GetModuleHandleA(nullptr), this);
        if (window_ == nullptr) return false;
        // A fixed-pitch font whose lines and characters fit the layout's
        // text cells.
        font_ = CreateFontA(-(TEXT_LINE_HEIGHT - 2), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                            ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                            NONANTIALIASED_QUALITY, FIXED_PITCH | FF_MODERN, "Courier New");
        // These two calls send size and paint messages straight to handle(). The viewer is
        // therefore asked for its scene before RunFace has called start() and must be able to
        // answer.
        ShowWindow(window_, SW_SHOWNORMAL);
        UpdateWindow(window_);
        return true;
    }

    int run() {
        SetTimer(window_, TICK_TIMER, TICK_MS, nullptr);
        MSG message;
        // GetMessageA gives 0 on WM_QUIT and -1 on an error, and both end the loop. quitting_ is
        // looked at before each wait.
        while (!quitting_ && GetMessageA(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        KillTimer(window_, TICK_TIMER);
        // The viewer is stopped while the window still exists, since the library has been given
        // its handle to draw into.
        viewer_.stop();
        DestroyWindow(window_);
        window_ = nullptr;
        return viewer_.exitStatus();
    }

    HWND window() const { return window_; }

    // ---- Face

    KAPL_WINDOW libraryWindow() override { return window_; }
    KAPL_MESSAGE noticeMessage() override { return WM_KAPL_NOTICE; }
    PictureMode pictureMode() const override { return PictureMode::kLibraryPreview; }

    Size clientSize() override {
        RECT area{};
        GetClientRect(window_, &area);
        return {area.right - area.left, area.bottom - area.top};
    }

    // The library is given screen coordinates. The RECT is mapped as two points, its top left and
    // bottom right corners.
    Rect libraryRect(const Rect& client) override {
        RECT area = ToRect(client);
        MapWindowPoints(window_, nullptr, reinterpret_cast<POINT*>(&area), 2);
        return {area.left, area.top, area.right, area.bottom};
    }

    void invalidate() override { InvalidateRect(window_, nullptr, FALSE); }

    // RDW_UPDATENOW makes WM_PAINT run inside this call, so paint() and the viewer's afterPaint()
    // are both done when it returns. GdiFlush then pushes out drawing that GDI still holds in its
    // batch.
    void paintNow() override {
        RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        GdiFlush();
    }

    void setTitle(const std::string& title) override {
        // An unchanged title is dropped here, so callers may set it as often as they like without
        // the title bar being redrawn.
        if (title == title_) return;
        title_ = title;
        SetWindowTextA(window_, title.c_str());
    }

    bool captureClient(RgbImage& image, std::string& error) override {
        RECT area{};
        GetClientRect(window_, &area);
        MapWindowPoints(window_, nullptr, reinterpret_cast<POINT*>(&area), 2);
        const int width = area.right - area.left;
        const int height = area.bottom - area.top;
        if (width <= 0 || height <= 0) {
            error = "the window has no client area";
            return false;
        }
        // From the screen, where the library's pictures are too.
        HDC screen = GetDC(nullptr);
        HDC memory = CreateCompatibleDC(screen);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // rows from the top
        info.bmiHeader.biPlanes = 1;
        // At 32 bits a pixel the rows need no padding, so the loop below can index the whole
        // picture as one run of pixels.
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        bool ok = bitmap != nullptr;
        if (ok) {
            HGDIOBJ old = SelectObject(memory, bitmap);
            ok = BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY) != 0;
            // GDI may still have the copy in its batch. It must be finished before the program
            // reads the bitmap's memory itself.
            GdiFlush();
            SelectObject(memory, old);
        }
        if (ok) {
            image.width = width;
            image.height = height;
            image.rgb.resize(static_cast<size_t>(width) * height * 3);
            // This memory belongs to the bitmap, so it has to be read before DeleteObject below.
            const auto* source = static_cast<const uint8_t*>(bits);
            for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
                // The bitmap holds blue, green, red and an unused byte. The order is turned round
                // to RGB and the fourth byte dropped.
                image.rgb[i * 3 + 0] = source[i * 4 + 2];
                image.rgb[i * 3 + 1] = source[i * 4 + 1];
                image.rgb[i * 3 + 2] = source[i * 4 + 0];
            }
        } else {
            error = "cannot read the window back from the screen (error " +
                    std::to_string(GetLastError()) + ")";
        }
        if (bitmap != nullptr) DeleteObject(bitmap);
        DeleteDC(memory);
        ReleaseDC(nullptr, screen);
        return ok;
    }

    bool canOpenFiles() const override { return true; }

    std::vector<std::string> openFiles() override {
        // Room for many names at once. The zeros matter too: a first byte other than zero would be
        // taken as a file name to start with.
        std::vector<char> names(64 * 1024, '\0');
        OPENFILENAMEA dialog{};
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = window_;
        dialog.lpstrFilter = "Recordings (*.kap)\0*.kap\0All files\0*.*\0";
        dialog.lpstrFile = names.data();
        dialog.nMaxFile = static_cast<DWORD>(names.size());
        dialog.lpstrTitle = "Open recordings (up to 16)";
        dialog.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
        // Cancelling gives an empty list, and so does a failure, such as a selection too long for
        // the buffer.
        if (!GetOpenFileNameA(&dialog)) return {};
        // One name, or the folder and then each name, each ending in a zero.
        std::vector<std::string> parts;
        // An empty string marks the end of the list. The folder D:\rec followed by a.kap and b.kap
        // makes three parts and, below, the paths D:\rec\a.kap and D:\rec\b.kap.
        for (const char* p = names.data(); *p != '\0'; p += std::strlen(p) + 1)
            parts.emplace_back(p);
        // A single choice already comes as a full path, with no folder before it.
        if (parts.size() <= 1) return parts;
        std::vector<std::string> paths;
        for (size_t i = 1; i < parts.size(); ++i) paths.push_back(parts[0] + "\\" + parts[i]);
        return paths;
    }

    void alert(const std::string& text) override {
        MessageBoxA(window_, text.c_str(), "kaplview", MB_OK | MB_ICONERROR);
    }

    void quit() override {
        // Only asks for the end: run() leaves its loop once the current message is handled, so
        // this may be called from inside a handler. Without the posted message the loop could sit
        // in GetMessageA until the next one came.
        quitting_ = true;
        PostMessageA(window_, WM_NULL, 0, 0);  // wakes GetMessage
    }

  private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
            SetWindowLongPtrA(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        // Null for messages that arrive before WM_NCCREATE, such as WM_GETMINMAXINFO.
        auto* face = reinterpret_cast<Win32Face*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (face == nullptr || face->window_ == nullptr)
            return DefWindowProcA(window, message, wParam, lParam);
        return face->handle(message, wParam, lParam);
    }

    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
            case WM_KAPL_NOTICE:  // wParam: the player, lParam: the notice
                viewer_.onNotice(static_cast<int>(wParam), static_cast<int>(lParam));
                return 0;
            case WM_TIMER:
                if (wParam == TICK_TIMER) viewer_.onTick();
                return 0;
            case WM_KEYDOWN:
                if (const std::optional<Key> key = KeyOfVirtualKey(wParam)) {
                    viewer_.onKey(*key);
                    return 0;
                }
                // Keys not in the table go on to the default handling, which system keys need.
                // Those that make a character come back as WM_CHAR through TranslateMessage in
                // run().
                break;
            case WM_CHAR:
                if (const std::optional<Key> key = KeyOfCharacter(wParam)) viewer_.onKey(*key);
                return 0;
            case WM_LBUTTONDOWN:
            case WM_RBUTTONDOWN:
            case WM_MBUTTONDOWN:
                // The casts to short keep the sign: 0xFFFF is read as -1, not 65535. The middle
                // and right buttons count alike, as "not the left".
                viewer_.onClick(static_cast<short>(LOWORD(lParam)),
                                static_cast<short>(HIWORD(lParam)), message == WM_LBUTTONDOWN);
                return 0;
            case WM_SIZE:
            // A move matters as much as a new size, because libraryRect() is in screen
            // coordinates.
            case WM_MOVE:
                viewer_.onResize();
                return 0;
            case WM_ERASEBKGND:
                return 1;  // painted whole in WM_PAINT
            case WM_PAINT:
                paint();
                viewer_.afterPaint();
                return 0;
            case WM_CLOSE:
                // The window is not destroyed here, as the default handling would do. The viewer
                // decides, and run() destroys the window after stopping it.
                viewer_.requestQuit(viewer_.exitStatus());
                return 0;
            default:
                break;
        }
        return DefWindowProcA(window_, message, wParam, lParam);
    }

    // Paints the scene off screen, then copies it to the window around the
    // video areas (the library draws those). Areas new since the last paint
    // are painted black once, until the library shows a picture there.
    void paint() {
        PAINTSTRUCT ps;
        HDC target = BeginPaint(window_, &ps);
        const Size size = clientSize();
        const Scene scene = viewer_.scene();
        HDC memory = CreateCompatibleDC(target);
        // Made from the window's context, since a new memory context holds a monochrome bitmap and
        // would give another such. The minimum of 1 covers a minimised window, whose client area
        // is 0 x 0.
        HBITMAP bitmap =
            CreateCompatibleBitmap(target, std::max(size.width, 1), std::max(size.height, 1));
        HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
        HGDIOBJ oldFont =
            SelectObject(memory, font_ != nullptr ? font_ : GetStockObject(ANSI_FIXED_FONT));
        SetBkMode(memory, TRANSPARENT);

        const RECT whole{0, 0, size.width, size.height};
        fill(memory, whole, scene.background);
        std::vector<Rect> videos;
        for (const VideoArea& video : scene.videos) {
            // Black goes in before the items, so items that lie over a video area are painted on
            // top of it.
            fill(memory, ToRect(video.video), Colour{0, 0, 0});
            videos.push_back(video.video);
        }
        for (const DrawItem& item : scene.items) {
            RECT r = ToRect(item.rect);
            switch (item.kind) {
                case DrawItem::Kind::kFill:
                    fill(memory, r, item.colour);
                    break;
                case DrawItem::Kind::kOutline: {
                    HBRUSH brush = CreateSolidBrush(ToColorRef(item.colour));
                    FrameRect(memory, &r, brush);
                    DeleteObject(brush);
                    break;
                }
                case DrawItem::Kind::kText:
                    SetTextColor(memory, ToColorRef(item.colour));
                    DrawTextA(memory, item.text.c_str(), static_cast<int>(item.text.size()), &r,
                              DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
                    break;
            }
        }
        // Compares places and order, so one moved or added area makes the whole scene be copied,
        // video areas included. Otherwise they are cut from the target's clip region before the
        // copy, and items lying over them are not copied either.
        const bool newAreas = videos != paintedVideos_;
        if (!newAreas) {
            for (const Rect& video : videos)
                ExcludeClipRect(target, video.left, video.top, video.right, video.bottom);
        }
        BitBlt(target, 0, 0, size.width, size.height, memory, 0, 0, SRCCOPY);
        paintedVideos_ = videos;

        // The old objects go back first: GDI does not delete a bitmap that is still selected into
        // a context. font_ is kept for the next paint.
        SelectObject(memory, oldFont);
        SelectObject(memory, oldBitmap);
        DeleteObject(bitmap);
        DeleteDC(memory);
        EndPaint(window_, &ps);
    }

    static void fill(HDC dc, const RECT& r, Colour colour) {
        HBRUSH brush = CreateSolidBrush(ToColorRef(colour));
        FillRect(dc, &r, brush);
        DeleteObject(brush);
    }

    Viewer& viewer_;
    bool topmost_ = false;
    // Null before create() has finished and after run(). WindowProc uses this to tell whether
    // messages may reach handle().
    HWND window_ = nullptr;
    HFONT font_ = nullptr;
    bool quitting_ = false;
    std::string title_;
    // The video areas of the last paint. It starts empty, so the first paint that has videos
    // counts them as new.
    std::vector<Rect> paintedVideos_;
};

}  // namespace

const char* FaceHelpNote() {
    return "Recordings: on the command line, or chosen with the open dialog (o).";
}

int RunFace(Viewer& viewer, const Options& options) {
    // In script mode the window stays on top, so that its screenshots show
    // it and nothing else.
    Win32Face face(viewer, !options.scriptPath.empty());
    if (!face.create(options.clientSize)) {
        std::fprintf(stderr, "kaplview: cannot make the window (error %lu)\n", GetLastError());
        return EXIT_FAILED;
    }
    // On this path run() is not reached, so its closing steps are done here in the same order:
    // stop the viewer, then destroy the window.
    if (!viewer.start(face)) {
        viewer.stop();
        DestroyWindow(face.window());
        return viewer.exitStatus();
    }
    return face.run();
}

}  // namespace kaplview
