/*
 * Draws filled rectangles and text on an SDL surface, reads its pixels back, and does rectangle
 * arithmetic. Both drawing calls end in SDL fills: Fill makes one, while DrawText gathers the
 * glyphs' quads in a list and fills them together. Nothing is kept between calls, but DrawText
 * narrows the surface's clip rectangle while it works and then puts the former one back. Subtract
 * builds on Intersect, taking one hole after another out of the pieces left so far.
 */
#include "tools/kaplview/face_sdl_draw.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tools/kaplview/layout.h"

// stb_easy_font is a header of static functions and tables, some of which
// this file does not use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_easy_font.h>
#pragma GCC diagnostic pop

namespace kaplview::sdl {

namespace {

// One vertex of stb_easy_font's quads: x, y, z and an RGBA colour.
struct FontVertex {
    float x;
    float y;
    float z;
    unsigned char colour[4];
};
// stb_easy_font writes raw 16-byte vertices into the buffer it is given, so this struct must match
// them in size and order.
static_assert(sizeof(FontVertex) == 16);

SDL_Rect ToSdl(const Rect& r) {
    return SDL_Rect{r.left, r.top, r.width(), r.height()};
}

Uint32 Map(SDL_Surface* surface, Colour c) {
    return SDL_MapRGB(surface->format, c.r, c.g, c.b);
}

}  // namespace

void Fill(SDL_Surface* surface, const Rect& area, Colour colour) {
    if (surface == nullptr || area.empty()) return;
    const SDL_Rect rect = ToSdl(area);
    SDL_FillRect(surface, &rect, Map(surface, colour));
}

void DrawText(SDL_Surface* surface, int x, int y, std::string_view text, Colour colour,
              const Rect& clip) {
    if (surface == nullptr || text.empty() || clip.empty()) return;
    SDL_Rect previous;
    SDL_GetClipRect(surface, &previous);
    SDL_Rect wanted = ToSdl(clip);
    SDL_Rect within;
    // Nothing to restore on this return: the clip rectangle is changed only after it.
    if (!SDL_IntersectRect(&wanted, &previous, &within)) return;
    SDL_SetClipRect(surface, &within);

    // Glyphs are 7 pixels high with descenders to 9: centred in the line.
    const int top = y + (TEXT_LINE_HEIGHT - 9) / 2;
    std::vector<SDL_Rect> rects;
    FontVertex quads[4 * 64];
    for (size_t i = 0; i < text.size(); ++i) {
        // The place comes from the index, not from the glyph's own width, which gives the fixed
        // pitch. Characters wholly left of the clip are skipped, and the first at or past its
        // right edge ends the loop.
        const int left = x + static_cast<int>(i) * TEXT_CHAR_WIDTH;
        if (left >= within.x + within.w) break;
        if (left + TEXT_CHAR_WIDTH <= within.x) continue;
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        char glyph[2] = {byte >= 32 && byte < 127 ? static_cast<char>(byte) : '?', 0};
        const int count = stb_easy_font_print(static_cast<float>(left), static_cast<float>(top),
                                              glyph, nullptr, quads, sizeof quads);
        for (int q = 0; q < count; ++q) {
            // Corners 0 and 2 of a quad are its top left and bottom right, enough for an
            // axis-aligned rectangle.
            const FontVertex& a = quads[q * 4];
            const FontVertex& c = quads[q * 4 + 2];
            const int qx = static_cast<int>(a.x);
            const int qy = static_cast<int>(a.y);
            rects.push_back(
                SDL_Rect{qx, qy, static_cast<int>(c.x) - qx, static_cast<int>(c.y) - qy});
        }
    }
    if (!rects.empty())
        SDL_FillRects(surface, rects.data(), static_cast<int>(rects.size()), Map(surface, colour));
    SDL_SetClipRect(surface, &previous);
}

Colour PixelAt(SDL_Surface* surface, int x, int y) {
    if (surface == nullptr || x < 0 || y < 0 || x >= surface->w || y >= surface->h) return {};
    Uint32 pixel = 0;
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    const int bytes = surface->format->BytesPerPixel;
    const auto* at = static_cast<const Uint8*>(surface->pixels) + y * surface->pitch + x * bytes;
    // Copies just the pixel's own bytes: reading four for a 2- or 3-byte pixel could run past the
    // end of the buffer.
    std::memcpy(&pixel, at, static_cast<size_t>(bytes) <= sizeof pixel ? bytes : sizeof pixel);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    Colour c;
    SDL_GetRGB(pixel, surface->format, &c.r, &c.g, &c.b);
    return c;
}

bool ReadSurface(SDL_Surface* surface, RgbImage& image, std::string& error) {
    if (surface == nullptr) {
        error = SDL_GetError();
        return false;
    }
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGB24, 0);
    if (rgb == nullptr) {
        error = std::string("cannot read the window: ") + SDL_GetError();
        return false;
    }
    image.width = rgb->w;
    image.height = rgb->h;
    image.rgb.resize(static_cast<size_t>(rgb->w) * rgb->h * 3);
    if (SDL_MUSTLOCK(rgb)) SDL_LockSurface(rgb);
    const size_t row = static_cast<size_t>(rgb->w) * 3;
    for (int y = 0; y < rgb->h; ++y) {
        // Goes row by row since SDL may pad its rows: pitch can exceed width * 3, while the image
        // is packed tight.
        std::memcpy(image.rgb.data() + y * row,
                    static_cast<const Uint8*>(rgb->pixels) + y * rgb->pitch, row);
    }
    if (SDL_MUSTLOCK(rgb)) SDL_UnlockSurface(rgb);
    SDL_FreeSurface(rgb);
    return true;
}

Rect Intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    return r.empty() ? Rect{} : r;
}

// Each hole is taken from the pieces the earlier ones left, so holes may overlap. A 10 x 10 area
// at the origin with the hole {2, 3, 5, 6} gives {0, 0, 10, 3}, {0, 6, 10, 10}, {0, 3, 2, 6} and
// {5, 3, 10, 6}: 30 + 40 + 6 + 15 = 91 pixels, the 100 less the 9 cut out.
std::vector<Rect> Subtract(const Rect& area, const std::vector<Rect>& holes) {
    std::vector<Rect> pieces;
    if (!area.empty()) pieces.push_back(area);
    for (const Rect& hole : holes) {
        std::vector<Rect> next;
        for (const Rect& p : pieces) {
            const Rect cut = Intersect(p, hole);
            if (cut.empty()) {
                next.push_back(p);
                continue;
            }
            // Above, below, then left and right of the cut, between them.
            const Rect parts[] = {{p.left, p.top, p.right, cut.top},
                                  {p.left, cut.bottom, p.right, p.bottom},
                                  {p.left, cut.top, cut.left, cut.bottom},
                                  {cut.right, cut.top, p.right, cut.bottom}};
            for (const Rect& part : parts)
                if (!part.empty()) next.push_back(part);
        }
        pieces.swap(next);
    }
    return pieces;
}

}  // namespace kaplview::sdl
