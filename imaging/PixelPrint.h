// A 64-bit print of a 16-bit picture's pixels, to tell cheaply whether a picture is still the one
// a copy elsewhere (the history's data) was made from. Not a checksum against tampering: a fast
// mix of every pixel, row by row, whose rows add up, so that rows printed on several threads
// give the same print as one pass.
#pragma once

#include "imaging/ImageBuffer.h"

#include <cstdint>

// The sum of the prints of rows [first, end).
uint64_t PixelRowsPrint(const ImageBuffer16& picture, int first, int end);
// The rows' sum mixed with the size; 0 for a picture without pixels.
uint64_t FinishPixelPrint(const ImageBuffer16& picture, uint64_t rowsSum);
// Both on the calling thread.
uint64_t PixelPrint(const ImageBuffer16& picture);
// The same print, its rows taken on the row-range helpers.
uint64_t PixelPrintOnHelpers(const ImageBuffer16& picture);
