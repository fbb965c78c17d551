// UI images drawn in code in the program's flat look: the frame, title, buttons, icons, tip,
// focus mark, digit strip and check marks that the engine's own sprites need. They stand in
// where the generated skin files are absent (tests, and a program folder without skins).
#pragma once

#include "ui/UiSeams.h"

#include <initializer_list>

// A UiImageSource: 1 and the image for the names it knows, 0 otherwise.
int DrawnUiImage(UiImageFolder folder, const char16_t* name, ImageBuffer8& out);

// Files first, drawn images for what the program folder lacks.
int FilesThenDrawnUiImage(UiImageFolder folder, const char16_t* name, ImageBuffer8& out);

// Anti-aliased segments of `width` pixels in `rgb` on a transparent side x side image, for small
// line glyphs drawn beside list rows. 1 on success.
struct GlyphSegment {
    double x0, y0, x1, y1;
};
int DrawLineGlyph(ImageBuffer8& out, int side, std::initializer_list<GlyphSegment> segments, uint32_t rgb,
                  double width);
