// Drawing of the SDL face: filled rectangles and text on the window's
// surface, and the surface read back as an image. Text is
// stb_easy_font's segment font, each segment an axis-aligned rectangle, one
// character every TEXT_CHAR_WIDTH pixels (a fixed pitch, as the layout
// counts).
#pragma once

#include <SDL2/SDL.h>

#include <string>
#include <string_view>
#include <vector>

#include "tools/kaplview/geometry.h"
#include "tools/kaplview/picture.h"

namespace kaplview::sdl {

// Fills `area` of `surface` (clipped to the surface and its clip rectangle).
void Fill(SDL_Surface* surface, const Rect& area, Colour colour);

// Draws one line of `text` with its top left at (x, y), clipped to `clip`.
// Characters outside printable ASCII are drawn as '?'.
void DrawText(SDL_Surface* surface, int x, int y, std::string_view text, Colour colour,
              const Rect& clip);

// The colour at (x, y) of `surface`; black outside it.
Colour PixelAt(SDL_Surface* surface, int x, int y);

// The whole surface as 8-bit RGB; false with SDL's reason in `error`.
bool ReadSurface(SDL_Surface* surface, RgbImage& image, std::string& error);

// `area` less every rectangle of `holes`: disjoint rectangles that cover
// the rest of it.
std::vector<Rect> Subtract(const Rect& area, const std::vector<Rect>& holes);

// The part two rectangles share (empty when none).
Rect Intersect(const Rect& a, const Rect& b);

}  // namespace kaplview::sdl
