// A JPEG file of the program's own encoder, written as a save writes one: the bytes made in
// memory (JpegWriter::EncodeFile), then put in place whole. For tests and benches whose input
// files may come from our encoder.
#pragma once

#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodec/JpegWriter.h"
#include "platform/File.h"

#include <cstdint>
#include <string>
#include <vector>

inline bool WriteOwnJpegFile(const std::u16string& path, const ImageBuffer8& image, int quality)
{
    std::vector<uint8_t> bytes;
    return JpegWriter().EncodeFile(bytes, image, quality) && platform::WriteWholeFileAtomic(path, bytes);
}
