// Text laid over a sprite image that may be transparent.
#pragma once

#include "imaging/Draw8.h"

// Paints colour through the coverage as one layer over the target's straight-alpha pixels: an
// opaque pixel is blended toward the colour, a transparent one takes the colour itself with the
// coverage as its alpha, a half-transparent one the exact mix. Text drawn onto a transparent
// sprite image this way never darkens what the sprite is composed over. The same as
// FillThroughMask8, which lays its colour over straight alpha too.
void CoverWithColour8(ImageBuffer8& target, const ImageBuffer8& coverage, int x, int y, uint32_t colour,
                      const DrawRect& clip = {});
