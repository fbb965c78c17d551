// The camera sample photos (data/camera/ and the real photos in data/photos/, see their READMEs)
// and how a test judges a metadata writer by exiftool's reading of a photo before and after:
// which changed fields the writer owns, that the maker note's values stay, and that validation
// finds nothing new.
#pragma once

#include "imaging/tests/ForeignPhoto.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace testutil {

// One sample a maker or a program that writes blocks of its own.
inline const std::vector<std::string>& CameraSamples()
{
    static const std::vector<std::string> names = {
        "Apple", "Canon", "Canon1DmkIII", "CasioQVCI", "ExifTool", "FLIR", "FotoStation", "FujiFilm", "GE", "GoPro",
        "IPTC", "JVC", "Kodak", "Nikon", "Olympus", "OlympusE1", "PhotoMechanic", "Ricoh", "Sigma", "XMP",
        // Real photos (data/photos/), made small by the wallpapers' makers with the cameras' EXIF kept.
        "FallenLeaf", "ColorfulCups", "BytheWater", "Kite", "Path", "OneStandsOut", "DarkestHour",
    };
    return names;
}

inline std::string CameraSamplePath(const std::string& name)
{
    static const std::set<std::string> photos = { "FallenLeaf", "ColorfulCups", "BytheWater", "Kite",
                                                  "Path", "OneStandsOut", "DarkestHour" };
    return std::string(ZENDRA_SOURCE_DIR) + "/imaging/tests/data/" + (photos.count(name) ? "photos/" : "camera/") + name
           + ".jpg";
}

// Real camera photos of exiv2's test data (data/exiv2/, see its README), named after the camera.
inline std::string Exiv2SamplePath(const std::string& name)
{
    return std::string(ZENDRA_SOURCE_DIR) + "/imaging/tests/data/exiv2/" + name + ".jpg";
}

// Whether a change line ("- " or "+ " and exiftool's "[Group] Tag : value") is one of `owns`:
// "[Group] Tag", or a group alone ("[JFIF]"; "[ICC" for every group whose name starts so).
inline bool Owned(const std::string& change, const std::vector<std::string>& owns)
{
    for (const std::string& o : owns)
        if (o.find(' ') == std::string::npos ? change.compare(2, o.size(), o) == 0 : Mentions({ change }, o))
            return true;
    return false;
}

// Where a rewrite may move a photo's parts, which exiftool gives from the start of the file: the
// thumbnail, the pictures after the first one, a preview a maker note points at (inside it, or
// after the picture; in a PNG the EXIF block starts elsewhere), a TIFF's pixels.
inline const std::vector<std::string>& LayoutFields()
{
    static const std::vector<std::string> fields = { "[IFD1] ThumbnailOffset", "[MPImage2] MPImageStart",
                                                     "[Olympus] PreviewImageStart", "[Minolta] PreviewImageStart",
                                                     "[Canon] PreviewImageStart", "[PreviewIFD] PreviewImageStart",
                                                     "[IFD0] StripOffsets", "[IFD0] TileOffsets" };
    return fields;
}

// The tags EXIF requires of a JPEG, which a writer adds when a file lacks them.
inline const std::vector<std::string>& RequiredExifFields()
{
    static const std::vector<std::string> fields = {
        "[IFD0] XResolution", "[IFD0] YResolution", "[IFD0] ResolutionUnit", "[IFD0] YCbCrPositioning",
        "[ExifIFD] ExifVersion", "[ExifIFD] ComponentsConfiguration", "[ExifIFD] FlashpixVersion",
        "[ExifIFD] ColorSpace", "[ExifIFD] ExifImageWidth", "[ExifIFD] ExifImageHeight",
    };
    return fields;
}

// What a file of new pixels owns: its encoding (JFIF header, resolution, pixel size (a JPEG states
// it in its frame, not in IFD0), components,
// colour space, its characterisation and profile: the program saves sRGB numbers; the EXIF and
// FlashPix versions stay those of the tags kept), a turn already
// made (Orientation 1), no thumbnail and none of the entries the program never keeps (the
// interoperability directory), the fields derived from those; and the blocks that describe the
// old pixels, which it leaves out (as platform::ForeignSegmentsForNewPicture and
// TrailerForNewPicture name them).
inline const std::vector<std::string>& NewPixelsFields()
{
    static const std::vector<std::string> fields = {
        "[JFIF]", "[ICC", "[IFD0] XResolution", "[IFD0] YResolution", "[IFD0] ResolutionUnit", "[IFD0] Orientation",
        "[IFD0] ImageWidth", "[IFD0] ImageHeight", "[ExifIFD] ComponentsConfiguration", "[IFD0] WhitePoint", "[IFD0] PrimaryChromaticities",
        "[IFD0] TransferFunction", "[IFD0] YCbCrCoefficients", "[IFD0] ReferenceBlackWhite",
        "[ExifIFD] CompressedBitsPerPixel", "[ExifIFD] ColorSpace", "[ExifIFD] ExifImageWidth",
        "[ExifIFD] ExifImageHeight", "[IFD1]", "[InteropIFD]", "[Composite]",
        "[JFXX]", "[AVI1]", "[FLIR]", "[FlashPix]", "[MPF0]", "[MPImage", "[SPIFF]", "[JPEG-HDR]", "[JUMBF]", "[JSON]",
        "[Adobe]", "[Photoshop] PhotoshopThumbnail", "[Photoshop] NumSlices", "[Photoshop] SlicesGroupName", "[FotoStation]",
        "[PhotoMechanic] CropLeft", "[PhotoMechanic] CropTop", "[PhotoMechanic] CropRight",
        "[PhotoMechanic] CropBottom", "[PhotoMechanic] Rotation",
    };
    return fields;
}

// What exiftool says of one write, compared with the photo before it.
struct WriteVerdict {
    std::vector<std::string> changes;   // every line that differs
    std::vector<std::string> strays;    // of those, the ones the writer does not own
    std::vector<std::string> noteChanges; // maker note lines that differ
    std::vector<std::string> newWarnings; // validation warnings not there before nor the writer's own
};

struct ExifToolReading {
    std::vector<std::string> dump, note;
    std::set<std::string> warnings;
};

// exiftool's readings of several files in one go (its start is slow).
inline std::map<std::string, ExifToolReading> ReadWithExifTool(const std::vector<std::string>& paths)
{
    auto dumps = MetadataDumps(paths, true);
    auto notes = MetadataDumps(paths, true, "-MakerNotes:all");
    auto warnings = ValidationWarnings(paths);
    std::map<std::string, ExifToolReading> out;
    for (const std::string& p : paths)
        out[p] = { dumps[p], notes[p], warnings[p] };
    return out;
}

inline WriteVerdict JudgeWrite(const ExifToolReading& before, const ExifToolReading& after,
                               const std::vector<std::string>& owns, const std::vector<std::string>& ownWarnings)
{
    WriteVerdict v;
    v.changes = DumpChanges(before.dump, after.dump);
    // A required tag the file lacked: added, with no line of it gone.
    auto addedRequired = [&](const std::string& change) {
        if (change.rfind("+ ", 0) != 0 || !Owned(change, RequiredExifFields()))
            return false;
        const std::string tag = change.substr(2, change.find(" : ") - 2);
        return std::none_of(v.changes.begin(), v.changes.end(), [&](const std::string& c) {
            return c.rfind("- ", 0) == 0 && c.substr(2, c.find(" : ") - 2) == tag;
        });
    };
    for (const std::string& change : v.changes)
        if (!Owned(change, owns) && !Owned(change, LayoutFields()) && !addedRequired(change))
            v.strays.push_back(change);
    for (const std::string& change : DumpChanges(before.note, after.note))
        if (!Owned(change, LayoutFields()))
            v.noteChanges.push_back(change);
    for (const std::string& w : after.warnings)
        if (!before.warnings.count(w) && std::find(ownWarnings.begin(), ownWarnings.end(), w) == ownWarnings.end())
            v.newWarnings.push_back(w);
    return v;
}

} // namespace testutil
