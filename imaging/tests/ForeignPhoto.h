// Photos as other programs and cameras leave them, made byte by byte (no outside tool needed):
// EXIF with APEX values and a maker note, an XMP packet with duplicate and empty items that the
// XMP toolkit refuses to parse, IPTC datasets and an ICC profile; and colour profiles made with
// lcms2 for the colour spaces cameras, editors and phones embed.
#pragma once

#include "platform/tests/ImageFileTestUtil.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace testutil {

enum class RgbSpace { Srgb, AdobeRgb, DisplayP3 };

inline const char* RgbSpaceName(RgbSpace space)
{
    switch (space) {
    case RgbSpace::Srgb: return "sRGB";
    case RgbSpace::AdobeRgb: return "Adobe RGB";
    default: return "Display P3";
    }
}

// An RGB display profile of the space, as an editor or a phone embeds it.
inline cmsHPROFILE OpenRgbSpaceProfile(RgbSpace space)
{
    if (space == RgbSpace::Srgb)
        return cmsCreate_sRGBProfile();
    cmsCIExyY white = { 0.3127, 0.3290, 1.0 };
    cmsCIExyYTRIPLE primaries;
    cmsToneCurve* curve;
    if (space == RgbSpace::AdobeRgb) {
        primaries = { { 0.64, 0.33, 1.0 }, { 0.21, 0.71, 1.0 }, { 0.15, 0.06, 1.0 } };
        curve = cmsBuildGamma(nullptr, 563.0 / 256.0);
    } else {
        primaries = { { 0.680, 0.320, 1.0 }, { 0.265, 0.690, 1.0 }, { 0.150, 0.060, 1.0 } };
        const double srgb[5] = { 2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045 };
        curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    }
    cmsToneCurve* curves[3] = { curve, curve, curve };
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (cmsMLU* text = cmsMLUalloc(nullptr, 1)) {
        cmsMLUsetASCII(text, "en", "US", RgbSpaceName(space));
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
        cmsMLUfree(text);
    }
    return profile;
}

inline std::vector<uint8_t> RgbSpaceProfileBytes(RgbSpace space)
{
    cmsHPROFILE profile = OpenRgbSpaceProfile(space);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// The 8-bit numbers a colour of sRGB has in the space (what an editor exporting in that space
// writes), by lcms2 at relative colorimetric intent.
inline std::vector<uint8_t> SrgbToSpace(const std::vector<uint8_t>& rgb, RgbSpace space)
{
    cmsHPROFILE from = cmsCreate_sRGBProfile();
    cmsHPROFILE to = OpenRgbSpaceProfile(space);
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    std::vector<uint8_t> out(rgb.size());
    cmsDoTransform(t, rgb.data(), out.data(), cmsUInt32Number(rgb.size() / 3));
    cmsDeleteTransform(t);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    return out;
}

// A JPEG segment: marker, length, payload.
inline void PutSegment(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& payload)
{
    const size_t length = payload.size() + 2;
    out.insert(out.end(), { 0xFF, marker, uint8_t(length >> 8), uint8_t(length) });
    out.insert(out.end(), payload.begin(), payload.end());
}

// The APP2 segments of a profile (one is enough for the small profiles made here).
inline void PutIccSegments(std::vector<uint8_t>& out, const std::vector<uint8_t>& icc)
{
    std::vector<uint8_t> payload = { 'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1 };
    payload.insert(payload.end(), icc.begin(), icc.end());
    PutSegment(out, 0xE2, payload);
}

// A JPEG's bytes with the given segments put in right after its start marker (and any JFIF
// segment the encoder wrote removed).
inline std::vector<uint8_t> WithSegments(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& segments)
{
    std::vector<uint8_t> out = { 0xFF, 0xD8 };
    out.insert(out.end(), segments.begin(), segments.end());
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] >= 0xE0 && jpeg[at + 1] <= 0xEF)
        at += 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(at), jpeg.end());
    return out;
}

inline const char* ForeignXmpPacket()
{
    // Two descriptions both state the lens: valid RDF to many readers, refused by the XMP
    // toolkit as a duplicate property. Creator and subject have repeated and empty items.
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Other Program 1.0\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\" xmlns:aux=\"http://ns.adobe.com/exif/1.0/aux/\""
           " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\""
           " aux:Lens=\"OLYMPUS M.7-14mm F2.8\" photoshop:DateCreated=\"2019-05-04T10:11:12\">\n"
           "   <dc:creator><rdf:Seq><rdf:li>Ann Example</rdf:li><rdf:li>Ann Example</rdf:li><rdf:li/></rdf:Seq></dc:creator>\n"
           "   <dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">(c) Ann Example</rdf:li></rdf:Alt></dc:rights>\n"
           "   <dc:subject><rdf:Bag><rdf:li>alps</rdf:li><rdf:li>alps</rdf:li><rdf:li></rdf:li></rdf:Bag></dc:subject>\n"
           "  </rdf:Description>\n"
           "  <rdf:Description rdf:about=\"\" xmlns:aux=\"http://ns.adobe.com/exif/1.0/aux/\" aux:Lens=\"OLYMPUS M.7-14mm F2.8\"/>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

// The EXIF block of a camera: IFD0 with Make, Model and the resolution, the Exif IFD with the
// exposure both as values and as APEX values, the tags every camera writes, and a maker note
// (one entry: tag 4 with 30 SHORTs whose third is the base ISO code 160, offset counted from
// the block). Little-endian.
inline std::vector<uint8_t> CameraExifBlock(uint32_t width, uint32_t height)
{
    struct Entry { uint16_t tag, type; uint32_t count; std::vector<uint8_t> value; };
    auto le16 = [](uint16_t v) { return std::vector<uint8_t> { uint8_t(v), uint8_t(v >> 8) }; };
    auto le32 = [](uint32_t v) { return std::vector<uint8_t> { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24) }; };
    auto rational = [&](uint32_t n, uint32_t d) { auto v = le32(n); auto w = le32(d); v.insert(v.end(), w.begin(), w.end()); return v; };
    auto ascii = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s) + 1); };
    std::vector<uint8_t> note = le16(1);
    {
        auto put = [&](const std::vector<uint8_t>& v) { note.insert(note.end(), v.begin(), v.end()); };
        put(le16(4)); put(le16(3)); put(le32(30)); put(le32(0)); // offset filled in below
        put(le32(0));
        std::vector<uint8_t> shot(60, 0);
        shot[0] = 60;
        shot[4] = 160;
        put(shot);
    }
    std::vector<Entry> ifd0 = {
        { 271, 2, 6, ascii("Canon") },
        { 272, 2, 16, ascii("Canon EOS 5D Z2") },
        { 282, 5, 1, rational(300, 1) },
        { 283, 5, 1, rational(300, 1) },
        { 296, 3, 1, le16(2) },
        { 531, 3, 1, le16(1) },
        { 34665, 4, 1, le32(0) }, // Exif IFD, filled in below
    };
    std::vector<Entry> exif = {
        { 33434, 5, 1, rational(1, 250) },
        { 33437, 5, 1, rational(28, 10) },
        { 34855, 3, 1, le16(200) },
        { 36864, 7, 4, { '0', '2', '3', '1' } },
        { 37121, 7, 4, { 1, 2, 3, 0 } },
        { 37377, 10, 1, rational(7965784, 1000000) },
        { 37378, 5, 1, rational(2970854, 1000000) },
        { 37500, 7, uint32_t(note.size()), note },
        { 40960, 7, 4, { '0', '1', '0', '0' } },
        { 40961, 3, 1, le16(1) },
        { 40962, 4, 1, le32(width) },
        { 40963, 4, 1, le32(height) },
    };
    std::vector<uint8_t> tiff = { 'I', 'I', 42, 0, 8, 0, 0, 0 };
    // Lays out an IFD at the end of tiff with its long values after it; returns where each
    // entry's value went.
    auto layout = [&](std::vector<Entry>& entries) {
        const size_t start = tiff.size();
        size_t data = start + 2 + entries.size() * 12 + 4;
        std::vector<uint8_t> values;
        std::vector<size_t> where;
        auto put = [&](const std::vector<uint8_t>& v) { tiff.insert(tiff.end(), v.begin(), v.end()); };
        put(le16(uint16_t(entries.size())));
        for (Entry& e : entries) {
            put(le16(e.tag)); put(le16(e.type)); put(le32(e.count));
            if (e.value.size() <= 4) {
                std::vector<uint8_t> v = e.value;
                v.resize(4, 0);
                where.push_back(tiff.size());
                put(v);
            } else {
                where.push_back(data + values.size());
                put(le32(uint32_t(data + values.size())));
                values.insert(values.end(), e.value.begin(), e.value.end());
                if (values.size() % 2)
                    values.push_back(0);
            }
        }
        put(le32(0));
        tiff.insert(tiff.end(), values.begin(), values.end());
        return where;
    };
    std::vector<size_t> at0 = layout(ifd0);
    const uint32_t exifAt = uint32_t(tiff.size());
    std::memcpy(&tiff[at0.back()], le32(exifAt).data(), 4);
    std::vector<size_t> atExif = layout(exif);
    const size_t noteAt = atExif[7];
    std::memcpy(&tiff[noteAt + 2 + 8], le32(uint32_t(noteAt + 18)).data(), 4);
    std::vector<uint8_t> payload = { 'E', 'x', 'i', 'f', 0, 0 };
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    return payload;
}

// The IPTC datasets of a Photoshop resource block: keywords and by-line.
inline std::vector<uint8_t> PhotoshopIptcSegment()
{
    std::vector<uint8_t> iptc;
    auto dataset = [&](uint8_t record, uint8_t set, const std::string& text) {
        iptc.insert(iptc.end(), { 0x1C, record, set, uint8_t(text.size() >> 8), uint8_t(text.size()) });
        iptc.insert(iptc.end(), text.begin(), text.end());
    };
    dataset(2, 0, std::string("\x00\x04", 2));
    dataset(2, 25, "alps");
    dataset(2, 25, "lake");
    dataset(2, 80, "Ann Example");
    std::vector<uint8_t> payload = { 'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0 };
    payload.insert(payload.end(), { '8', 'B', 'I', 'M', 0x04, 0x04, 0, 0 });
    const uint32_t n = uint32_t(iptc.size());
    payload.insert(payload.end(), { uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n) });
    payload.insert(payload.end(), iptc.begin(), iptc.end());
    if (n % 2)
        payload.push_back(0);
    return payload;
}

// A photo with every kind of metadata other programs write, around a plain JPEG's picture.
inline std::vector<uint8_t> ForeignMetadataJpeg(const std::vector<uint8_t>& plain, uint32_t width, uint32_t height,
                                                const std::vector<uint8_t>& icc)
{
    std::vector<uint8_t> segments;
    PutSegment(segments, 0xE1, CameraExifBlock(width, height));
    std::vector<uint8_t> xmp = { 'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e', '.', 'c', 'o', 'm',
                                 '/', 'x', 'a', 'p', '/', '1', '.', '0', '/', 0 };
    const std::string packet = ForeignXmpPacket();
    xmp.insert(xmp.end(), packet.begin(), packet.end());
    PutSegment(segments, 0xE1, xmp);
    if (!icc.empty())
        PutIccSegments(segments, icc);
    PutSegment(segments, 0xED, PhotoshopIptcSegment());
    return WithSegments(plain, segments);
}

inline bool HaveExifTool() { return Shell("exiftool -ver") == 0; }

// exiftool's output for several files in one run (it starts slowly): each file's lines.
inline std::map<std::string, std::vector<std::string>> ExifToolEach(const std::string& args,
                                                                    const std::vector<std::string>& paths)
{
    std::string command = "exiftool " + args;
    for (const std::string& p : paths)
        command += " " + Quote(p);
    std::istringstream lines(Output(command + " 2>>\"${TMPDIR:-.}/tool-messages.log\""));
    std::map<std::string, std::vector<std::string>> out;
    std::vector<std::string>* current = paths.size() == 1 ? &out[paths[0]] : nullptr;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("======== ", 0) == 0)
            current = &out[line.substr(9)];
        else if (current)
            current->push_back(line);
    }
    return out;
}

// exiftool's full dump (every group, unknown tags too) without the file system's facts, sorted:
// blocks a writer moves within the file compare equal. Of exiftool's [File] group only what the
// file holds stays: a JPEG's comments and the digest of its IPTC. numeric: values as stored (-n).
inline std::map<std::string, std::vector<std::string>> MetadataDumps(const std::vector<std::string>& paths,
                                                                     bool numeric = false, const std::string& tags = "")
{
    std::map<std::string, std::vector<std::string>> out;
    for (auto& [path, lines] : ExifToolEach(std::string("-a -u -G1 -s ") + (numeric ? "-n " : "") + tags, paths)) {
        std::vector<std::string>& kept = out[path];
        for (const std::string& line : lines) {
            if (line.empty() || line[0] != '[' || line.rfind("[System]", 0) == 0 || line.rfind("[ExifTool]", 0) == 0)
                continue;
            if (line.rfind("[File]", 0) == 0 && line.find("CurrentIPTCDigest") == std::string::npos
                && line.rfind("[File]          Comment ", 0) != 0)
                continue;
            kept.push_back(line);
        }
        std::sort(kept.begin(), kept.end());
    }
    return out;
}

inline std::vector<std::string> MetadataDump(const std::string& path, bool numeric = false)
{
    return MetadataDumps({ path }, numeric)[path];
}

// What exiftool's validation warns of, file by file (the messages, without the count).
inline std::map<std::string, std::set<std::string>> ValidationWarnings(const std::vector<std::string>& paths)
{
    std::map<std::string, std::set<std::string>> out;
    for (auto& [path, lines] : ExifToolEach("-validate -warning -a -G1 -s", paths)) {
        std::set<std::string>& warnings = out[path];
        for (const std::string& line : lines) {
            const size_t bracket = line.find(']');
            const size_t colon = line.find(" : ");
            if (bracket == std::string::npos || colon == std::string::npos)
                continue;
            std::string tag = line.substr(bracket + 1, colon - bracket - 1);
            tag.erase(0, tag.find_first_not_of(' '));
            tag.erase(tag.find_last_not_of(' ') + 1);
            if (tag == "Warning")
                warnings.insert(line.substr(colon + 3));
        }
    }
    return out;
}

// The lines only one of the dumps has, "- " for before, "+ " for after, sorted by the tag.
inline std::vector<std::string> DumpChanges(const std::vector<std::string>& before, const std::vector<std::string>& after)
{
    std::vector<std::string> gone, added, out;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    for (const std::string& l : gone)
        out.push_back("- " + l);
    for (const std::string& l : added)
        out.push_back("+ " + l);
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return a.substr(2) < b.substr(2); });
    return out;
}

// Whether some change line names the tag (as "[Group] Tag ").
inline bool Mentions(const std::vector<std::string>& changes, const std::string& groupAndTag)
{
    return std::any_of(changes.begin(), changes.end(), [&](const std::string& l) {
        const size_t bracket = l.find(']');
        if (bracket == std::string::npos)
            return false;
        std::string name = l.substr(2, bracket - 1);
        size_t tag = l.find_first_not_of(' ', bracket + 1);
        size_t end = l.find(' ', tag);
        return name + " " + l.substr(tag, end - tag) == groupAndTag;
    });
}

} // namespace testutil
