// An EXIF block's maker note and sub-directory pointers at the level of their bytes: found,
// put back where exiv2 wrote a note anew, pointers made LONGs for exiv2, a preview pointer cleared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// The EXIF block (a TIFF structure) of a JPEG: the APP1 segment that starts with "Exif\0\0".
bool FindJpegExifBlock(const uint8_t* data, size_t size, const uint8_t*& block, size_t& length);
// The maker note's bytes and its offset in the block (a bounded walk of IFD0 and the Exif IFD).
bool FindMakerNote(const uint8_t* tiff, size_t size, std::vector<uint8_t>& note, int64_t& offset);
// Whether a note's offsets count from the note itself (by its signature).
bool IsSelfContainedNote(const std::vector<uint8_t>& note);
// A TIFF file's maker note made the bytes `note` again (in place, or after the file's end).
bool PutMakerNoteBack(std::vector<uint8_t>& tiff, const std::vector<uint8_t>& note);
// The block with its sub-directory pointers of other integer types made LONGs; false when none was.
bool WithLongPointers(const uint8_t* tiff, size_t size, std::vector<uint8_t>& out);
// A directory-first note (Minolta's) whose preview lay after the old picture, its length made 0.
std::vector<uint8_t> WithoutPreviewAfterPicture(std::vector<uint8_t> note, bool little);

} // namespace platform
