// Opening a photo file as a document from a picture already decoded from it.
#pragma once

#include "imaging/Document.h"

#include <string>

class PhotoHeader;
namespace platform {
class PhotoSource;
}

// Opens a photo file once for the readers of one open (a camera raw file is left to LibRaw: the
// source stays empty). False when it cannot be read.
bool OpenPhotoSource(const std::u16string& path, platform::PhotoSource& source);
// CZDDoc::OpenImage from a photo opened already: the file is not opened again. header: the
// source's, read already (PhotoHeader::Read), else it is read here.
int OpenImageFrom(CZDDoc& doc, const std::u16string& path, const platform::PhotoSource& source,
                  const PhotoHeader* header = nullptr);

// The document CZDDoc::OpenImage makes of that file, from the picture LoadImage8 already decoded
// from it: an open that shows a small copy first decodes the file once. Takes the picture (it
// is freed whatever the result); camera raw files (by their content), which do not open through
// LoadImage8, are refused.
// source: the file opened already, else it is opened here; header: that source's, when read.
int OpenDecodedImage(CZDDoc& doc, const std::u16string& path, ImageBuffer8& picture,
                     const platform::PhotoSource* source = nullptr, const PhotoHeader* header = nullptr);

// Whether the last CZDDoc::OpenImage on this thread read a damaged file it still opened (a JPEG
// cut short, its lost rows grey; a GIF cut short, its lost pixels transparent): the user is told
// before saving over the original.
bool LastOpenWasDamaged();
