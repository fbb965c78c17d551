// Writes small DNG files with libtiff so that LibRaw really decodes something in tests:
// a 16-bit RGGB sensor image, camera names, an orientation and an optional preview.
#pragma once

#include <cstdint>
#include <string>
#include <tiffio.h>
#include <vector>

namespace testutil {

// None writes the sensor image alone in IFD0, while Rgb and Jpeg put an 8-bit, three-sample
// preview in IFD0 and move the sensor image into a sub-IFD; the Jpeg preview is stored as
// JPEG-compressed YCbCr, the Rgb one uncompressed.
enum class DngPreview { None, Rgb, Jpeg };

// Defaults give a 64 x 48 sensor image, orientation 1, no preview, a 16 x 12 preview when one is
// chosen and 8 bright rows; WriteDng passes every field to libtiff without checking it.
struct DngLayout {
    int width = 64;
    int height = 48;
    // Written by the common tags into IFD0 in both layouts, never into the sensor sub-IFD.
    int orientation = 1;
    DngPreview preview = DngPreview::None;
    int previewWidth = 16;
    int previewHeight = 12;
    // The top rows of the sensor are bright, the rest dark, so turns can be seen.
    int brightRows = 8;
};

// Tags for the full-resolution sensor directory: subfile type 0, one 16-bit sample per pixel, no
// compression and CFA photometric, so the decoder treats the data as a mosaic; must be set while
// that directory is current and before its rows are written.
inline void SetRawTags(TIFF* tif, const DngLayout& dng)
{
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, dng.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, dng.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One strip holds every row, so WriteRawRows can hand over the rows one after another.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, dng.height);
    uint16_t pattern_dim[2] = { 2, 2 };
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, pattern_dim);
    // A 2 x 2 repeat with the TIFF/EP colour codes 0, 1, 1, 2 is the RGGB mosaic, and a white
    // level of 65535 spans the full 16-bit range.
    uint8_t pattern[4] = { 0, 1, 1, 2 };
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern);
    uint32_t white = 65535;
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &white);
}

// Every pixel in a row gets the same value, so all four mosaic colours agree within a row: with
// the defaults, rows 0 to 7 are 60000 and rows 8 to 47 are 2000. Must run after SetRawTags and
// before the directory is written, since scanlines go to the current directory.
inline void WriteRawRows(TIFF* tif, const DngLayout& dng)
{
    std::vector<uint16_t> row(size_t(dng.width));
    for (int y = 0; y < dng.height; ++y) {
        for (int x = 0; x < dng.width; ++x)
            row[size_t(x)] = y < dng.brightRows ? 60000 : 2000;
        TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
    }
}

// Returns false when the file cannot be created; in the preview layout a failed scanline or
// directory write also makes it false. An existing file at the path is truncated.
inline bool WriteDng(const std::string& path, const DngLayout& dng)
{
    // Passing null turns off libtiff's warning output for the whole process, not just this file.
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    uint8_t version[4] = { 1, 4, 0, 0 };
    float matrix[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    float neutral[3] = { 1, 1, 1 };
    // Captures the arrays and layout by reference and writes into whatever directory is current,
    // so it must be called before that directory is written.
    auto common = [&] {
        TIFFSetField(tif, TIFFTAG_MAKE, "Zcam");
        TIFFSetField(tif, TIFFTAG_MODEL, "Z 1");
        TIFFSetField(tif, TIFFTAG_ORIENTATION, dng.orientation);
        TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
        TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Zcam Z 1");
        TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, matrix);
        TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    };
    bool ok = true;
    if (dng.preview == DngPreview::None) {
        SetRawTags(tif, dng);
        common();
        WriteRawRows(tif, dng);
        ok = TIFFWriteDirectory(tif) != 0;
    } else {
        // IFD0 holds the preview; the sensor data sits in a sub-IFD, as cameras write it.
        bool jpeg = dng.preview == DngPreview::Jpeg;
        // Marking IFD0 as a reduced image tells readers it is a preview, not the main picture.
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, dng.previewWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, dng.previewHeight);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, jpeg ? COMPRESSION_JPEG : COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, jpeg ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB);
        if (jpeg) {
            // One self-contained JPEG stream, as cameras store previews.
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            // Zero clears both table bits, so no shared JPEGTables tag is written and each strip
            // carries its own tables.
            TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, 0);
        }
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, dng.previewHeight);
        common();
        // One placeholder offset: libtiff fills it in and makes the next directory written a
        // sub-IFD of this one rather than the next IFD in the chain.
        uint64_t subifd = 0;
        TIFFSetField(tif, TIFFTAG_SUBIFD, 1, &subifd);
        // Red 250 and blue 20 on every pixel, with green rising ten per row: the default 12 rows
        // give 0 to 110, and from row 26 the uint8_t cast wraps, so 260 becomes 4.
        std::vector<uint8_t> row(size_t(dng.previewWidth) * 3);
        for (int y = 0; y < dng.previewHeight; ++y) {
            for (int x = 0; x < dng.previewWidth; ++x) {
                row[size_t(x) * 3] = 250;        // red
                row[size_t(x) * 3 + 1] = uint8_t(y * 10);
                row[size_t(x) * 3 + 2] = 20;
            }
            // Once ok is false the && skips the remaining writes, so the first failure decides the
            // result.
            ok = ok && TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
        }
        ok = ok && TIFFWriteDirectory(tif) != 0;
        // Writing IFD0 made a fresh directory current; these tags and rows fill it, and it becomes
        // the sub-IFD announced above.
        SetRawTags(tif, dng);
        WriteRawRows(tif, dng);
        ok = ok && TIFFWriteDirectory(tif) != 0;
    }
    // Closed on every path after a successful open, even when a write failed.
    TIFFClose(tif);
    return ok;
}

// A DNG whose picture data was left out, as tools that keep only a raw file's metadata leave it:
// the directory of a lossless-JPEG sensor image of the given size whose one strip has neither a
// place nor a length. Written byte by byte (little-endian TIFF), since libtiff writes no
// compressed directory without data.
inline std::vector<uint8_t> DngWithoutPictureData(uint32_t width, uint32_t height)
{
    // One directory entry: count is the TIFF count of the type's units, not a byte length, and
    // value holds the little-endian bytes.
    struct Entry { uint16_t tag, type; uint32_t count; std::vector<uint8_t> value; };
    auto le16 = [](uint16_t v) { return std::vector<uint8_t> { uint8_t(v), uint8_t(v >> 8) }; };
    auto le32 = [](uint32_t v) { return std::vector<uint8_t> { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24) }; };
    // Keeps the terminating NUL, so "Zcam" is 5 bytes to match count 5, "Z 1" 4 and "Zcam Z 1" 9.
    auto text = [](const std::string& t) { return std::vector<uint8_t>(t.c_str(), t.c_str() + t.size() + 1); };
    std::vector<uint8_t> matrix, neutral;
    // Nine numerator/denominator pairs; i % 4 == 0 picks indices 0, 4 and 8, the diagonal of a 3 x
    // 3 matrix, giving an identity matrix in 72 bytes.
    for (int i = 0; i < 9; ++i) {
        const std::vector<uint8_t> n = le32(i % 4 == 0 ? 1 : 0), d = le32(1);
        matrix.insert(matrix.end(), n.begin(), n.end());
        matrix.insert(matrix.end(), d.begin(), d.end());
    }
    // Three ratios of 1/1, 24 bytes.
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> one = le32(1);
        neutral.insert(neutral.end(), one.begin(), one.end());
        neutral.insert(neutral.end(), one.begin(), one.end());
    }
    // Entries stay in ascending tag order as TIFF requires; 273 and 279, the strip offsets and
    // byte counts, are both zero, which is what leaves the one strip with no place and no length.
    const std::vector<Entry> entries = {
        { 254, 4, 1, le32(0) }, { 256, 4, 1, le32(width) }, { 257, 4, 1, le32(height) }, { 258, 3, 1, le16(16) },
        { 259, 3, 1, le16(7) }, { 262, 3, 1, le16(32803) }, { 271, 2, 5, text("Zcam") }, { 272, 2, 4, text("Z 1") },
        { 273, 4, 1, le32(0) }, { 274, 3, 1, le16(1) }, { 277, 3, 1, le16(1) }, { 278, 4, 1, le32(height) },
        { 279, 4, 1, le32(0) }, { 284, 3, 1, le16(1) }, { 33421, 3, 2, { 2, 0, 2, 0 } }, { 33422, 1, 4, { 0, 1, 1, 2 } },
        { 50706, 1, 4, { 1, 4, 0, 0 } }, { 50708, 2, 9, text("Zcam Z 1") }, { 50717, 4, 1, le32(65535) },
        { 50721, 10, 9, matrix }, { 50728, 5, 3, neutral },
    };
    // "II" means little-endian, 42 is the TIFF magic number, and offset 8 puts the first directory
    // right after the header.
    std::vector<uint8_t> file = { 'I', 'I', 42, 0, 8, 0, 0, 0 };
    // Header, entry count, 12 bytes per entry and the next-directory offset: with 21 entries, 8 +
    // 2 + 252 + 4 = 266, where the out-of-line values begin.
    const size_t valuesAt = 8 + 2 + entries.size() * 12 + 4;
    std::vector<uint8_t> values;
    auto put = [&](const std::vector<uint8_t>& v) { file.insert(file.end(), v.begin(), v.end()); };
    put(le16(uint16_t(entries.size())));
    for (const Entry& e : entries) {
        put(le16(e.tag));
        put(le16(e.type));
        put(le32(e.count));
        // Values of up to 4 bytes sit in the entry, zero-padded, so le16(16) becomes 10 00 00 00.
        // Longer values get the offset where they will land: "Zcam" at 266, padded to 6 bytes;
        // "Zcam Z 1" at 272, padded to 10; the matrix at 282; the neutral at 354. The padding
        // keeps every offset even, as TIFF asks.
        if (e.value.size() <= 4) {
            std::vector<uint8_t> inline4 = e.value;
            inline4.resize(4, 0);
            put(inline4);
        } else {
            put(le32(uint32_t(valuesAt + values.size())));
            values.insert(values.end(), e.value.begin(), e.value.end());
            if (values.size() % 2)
                values.push_back(0);
        }
    }
    // A zero next-directory offset ends the chain; the values follow exactly at valuesAt, because
    // the directory just written is that long.
    put(le32(0));
    put(values);
    return file;
}

} // namespace testutil
