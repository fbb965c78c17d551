// Stereo pairs: the common area of two pictures under an offset, the offset found by block
// matching around a detail, and the MPO file (two JPEG pictures with Multi-Picture Format
// segments taken from the template "mpoApp2.dat").
#pragma once

#include "imaging/ImageBuffer.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct PixelRect {
    int left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const PixelRect&) const = default;
};

// A point (x, y) of the left picture shows what (x + dx, y + dy) of the right one shows: the
// left crop and the same rectangle moved by (dx, dy). Empty when the offset leaves nothing.
void StereoCrops(int width, int height, int dx, int dy, PixelRect& left, PixelRect& right);

// The alignment box's half size for a picture: max(w, h) / 200, at least 4.
int AlignBoxHalf(int width, int height);
// The box around (x, y), moved inside the picture (a picture smaller than the box: the whole).
PixelRect AlignBoxAt(int x, int y, int half, int width, int height);
// Sum of |B| + |G| + |R| differences over the box, every `step` pixels, between the left at the
// box and the right moved by the candidate; the smallest sum's offset (first in row-major order
// wins) within max(w, h) / 16. False (offset unchanged) when there is no candidate.
bool AutoAlign(const ImageBuffer8& left, const ImageBuffer8& right, const PixelRect& box, int half, int& dx, int& dy);

// The template split at its second segment's 0xFF; false unless the first segment is an APP2
// "MPF" segment of at least 86 bytes and a second segment follows.
bool SplitMpoTemplate(std::span<const uint8_t> bytes, std::vector<uint8_t>& partA, std::vector<uint8_t>& partB);
// The first DQT marker (FF DB) of a JPEG stream, or -1.
long FindDqt(std::span<const uint8_t> jpeg);
// The MPO of two JPEG streams that each start with SOI and a 16-byte JFIF APP0 segment
// (FF D8 FF E0 00 10); false (nothing made) otherwise.
bool AssembleMpo(std::span<const uint8_t> first, std::span<const uint8_t> second, std::span<const uint8_t> templ,
                 std::vector<uint8_t>& out);
// JPEG stream (quality 92) of a rectangle of the picture; empty when it cannot be made.
std::vector<uint8_t> EncodeCropJpeg(const ImageBuffer8& picture, const PixelRect& crop);
// The two crops under the offset, encoded and assembled with the template file, written whole
// by the safe writer (beside the target, then renamed; through links, only over a regular
// file). False when anything fails; no file is left then.
bool WriteMpo(const std::u16string& path, const ImageBuffer8& left, const ImageBuffer8& right, int dx, int dy,
              const std::u16string& templatePath);
// "mpoApp2.dat" in the program's "basic" folder.
std::u16string MpoTemplatePath();
