// The XMP's orientation and pixel sizes edited where the packet has them, in every form a
// packet may write them, and nothing else of the packet touched. exiv2's XMP parser (Adobe's
// XMP toolkit) is the judge of what the packet says before and after.
#include "platform/XmpOrientation.h"

#include "platform/tests/ImageFileTestUtil.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

// exiv2 0.27 still spells its smart pointers with std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

using namespace platform;
using namespace testutil;

namespace {

// Every property of a packet as exiv2 reads it (key, value); "unreadable" when it cannot.
std::map<std::string, std::string> Read(const std::string& packet)
{
    Exiv2::XmpParser::initialize();
    Exiv2::XmpData data;
    if (Exiv2::XmpParser::decode(data, packet) != 0)
        return { { "unreadable", "" } };
    std::map<std::string, std::string> out;
    for (const Exiv2::Xmpdatum& d : data)
        out[d.key()] = d.toString();
    return out;
}

const std::string kHead = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n";
const std::string kTail = "\n</rdf:RDF></x:xmpmeta>";
const std::string kTiff = "xmlns:tiff='http://ns.adobe.com/tiff/1.0/'";
const std::string kExif = "xmlns:exif='http://ns.adobe.com/exif/1.0/'";
const std::string kDc = "<dc:title xmlns:dc='http://purl.org/dc/elements/1.1/'><rdf:Alt><rdf:li xml:lang='x-default'>Quay"
                        "</rdf:li></rdf:Alt></dc:title>";

const char* const kOrientationKeys[] = { "Xmp.tiff.Orientation", "Xmp.exif.Orientation" };

} // namespace

// The forms programs write: exiftool's attributes, digiKam's and Adobe's elements (digiKam's
// exif:Orientation as text), other prefixes, a value with qualifiers. Remove takes out exactly
// the property (an element with its line); Upright says 1 where it says another; the photo's
// own orientation only, never a struct's field of that name, a namespace that only borrows the
// prefix, or a comment.
TEST(XmpOrientation, EveryFormOfThePropertyGoesOrSaysOneAndNothingElseChanges)
{
    struct Case {
        const char* what;
        std::string description; // between kHead and kTail
        std::string gone;        // what Remove takes out of it ("" nothing)
        std::string upright;     // the description after Upright
    };
    const std::string element = " <rdf:Description rdf:about='' " + kTiff + ">\n  <tiff:Make>Zcam</tiff:Make>";
    const std::string aside = "\n  <tiff:Model>Z1</tiff:Model>\n </rdf:Description>";
    const Case cases[] = {
        { "attribute (exiftool)", " <rdf:Description rdf:about='' " + kTiff + "\n  tiff:Orientation='6'\n  tiff:Make='Zcam'/>",
          "\n  tiff:Orientation='6'", " <rdf:Description rdf:about='' " + kTiff + "\n  tiff:Orientation='1'\n  tiff:Make='Zcam'/>" },
        { "attribute, double quotes and spaces", " <rdf:Description rdf:about=\"\" " + kTiff + " tiff:Orientation = \"8\"/>",
          " tiff:Orientation = \"8\"", " <rdf:Description rdf:about=\"\" " + kTiff + " tiff:Orientation = \"1\"/>" },
        { "element (digiKam, Adobe)", element + "\n  <tiff:Orientation>6</tiff:Orientation>" + aside,
          "\n  <tiff:Orientation>6</tiff:Orientation>", element + "\n  <tiff:Orientation>1</tiff:Orientation>" + aside },
        { "another prefix", " <rdf:Description rdf:about='' xmlns:t='http://ns.adobe.com/tiff/1.0/'><t:Orientation>3</t:Orientation>"
                            "<t:Make>Zcam</t:Make></rdf:Description>",
          "<t:Orientation>3</t:Orientation>",
          " <rdf:Description rdf:about='' xmlns:t='http://ns.adobe.com/tiff/1.0/'><t:Orientation>1</t:Orientation>"
          "<t:Make>Zcam</t:Make></rdf:Description>" },
        // Upright already, in the EXIF standard's words: Upright leaves it.
        { "exif: as text (digiKam)", " <rdf:Description " + kExif + ">\n  <exif:Orientation>Top-left</exif:Orientation>\n"
                                     "  <exif:Make>SONY</exif:Make>\n </rdf:Description>",
          "\n  <exif:Orientation>Top-left</exif:Orientation>", "" },
        { "1 already", " <rdf:Description rdf:about='' " + kTiff + " tiff:Orientation='1'/>", " tiff:Orientation='1'", "" },
        { "both, in two descriptions", " <rdf:Description rdf:about='' " + kTiff + " tiff:Orientation='6'/>\n <rdf:Description "
                                       "rdf:about='' " + kExif + " exif:Orientation='6' exif:ExposureProgram='3'/>",
          " tiff:Orientation='6'|| exif:Orientation='6'",
          " <rdf:Description rdf:about='' " + kTiff + " tiff:Orientation='1'/>\n <rdf:Description rdf:about='' " + kExif +
          " exif:Orientation='1' exif:ExposureProgram='3'/>" },
        { "with qualifiers: goes whole", " <rdf:Description rdf:about='' " + kTiff + " xmlns:q='http://example.com/q/'>"
                                         "<tiff:Orientation rdf:parseType='Resource'><rdf:value>6</rdf:value><q:by>cam</q:by>"
                                         "</tiff:Orientation>" + kDc + "</rdf:Description>",
          "<tiff:Orientation rdf:parseType='Resource'><rdf:value>6</rdf:value><q:by>cam</q:by></tiff:Orientation>",
          " <rdf:Description rdf:about='' " + kTiff + " xmlns:q='http://example.com/q/'>" + kDc + "</rdf:Description>" },
        { "the prefix bound to another namespace", " <rdf:Description rdf:about='' xmlns:tiff='http://example.com/tiff/' "
                                                   "tiff:Orientation='6'/>",
          "", "" },
        { "a struct's field of that name", " <rdf:Description rdf:about='' " + kTiff + " xmlns:xmpMM='http://ns.adobe.com/xap/1.0/mm/'>"
                                           "<xmpMM:DerivedFrom rdf:parseType='Resource'><tiff:Orientation>6</tiff:Orientation>"
                                           "</xmpMM:DerivedFrom></rdf:Description>",
          "", "" },
        { "in a comment", " <!-- <tiff:Orientation>6</tiff:Orientation> -->\n <rdf:Description rdf:about='' " + kTiff +
                              "><tiff:Make>Zcam</tiff:Make></rdf:Description>",
          "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = kHead + c.description + kTail;
        const std::map<std::string, std::string> read = Read(before);
        ASSERT_EQ(read.count("unreadable"), 0u);
        // The property with its qualifiers, if any ("Xmp.tiff.Orientation/?q:by").
        std::map<std::string, std::string> withoutOrientation, sayingOne;
        const bool qualified = c.what == std::string("with qualifiers: goes whole");
        for (const auto& [key, value] : read) {
            bool orientation = false;
            for (const char* k : kOrientationKeys)
                orientation = orientation || key.rfind(k, 0) == 0;
            if (!orientation)
                withoutOrientation[key] = sayingOne[key] = value;
            else if (!qualified)
                sayingOne[key] = "1";
        }

        std::string removed = before;
        const bool changed = EditXmpPicture(removed, XmpPictureEdit {});
        std::string expected = before;
        for (size_t from = 0; from < c.gone.size();) {
            const size_t bar = std::min(c.gone.find("||", from), c.gone.size());
            const std::string part = c.gone.substr(from, bar - from);
            expected.erase(expected.find(part), part.size());
            from = bar + 2;
        }
        EXPECT_EQ(changed, !c.gone.empty());
        EXPECT_EQ(removed, expected);
        if (!c.gone.empty()) {
            EXPECT_EQ(Read(removed), withoutOrientation);
        }

        std::string upright = before;
        XmpPictureEdit one;
        one.orientation = XmpPictureEdit::Orientation::Upright;
        EXPECT_EQ(EditXmpPicture(upright, one), !c.upright.empty());
        EXPECT_EQ(upright, c.upright.empty() ? before : kHead + c.upright + kTail);
        if (!c.upright.empty()) {
            EXPECT_EQ(Read(upright), sayingOne);
        }
    }
}

// The sizes a packet records follow the picture, pair by pair, in whichever of the properties
// and forms it has them: a pair that gave the sides before the turn gives those after (a trim
// takes a few pixels), a pair that gave other sides (a smaller copy that kept the camera's) only
// trades its values when the sides swap. The padding before the trailer takes up what an edit
// saves or needs, so the packet keeps its size (a packet without padding grows or shrinks).
TEST(XmpOrientation, SizesFollowThePictureAndThePaddingKeepsThePacketsSize)
{
    const std::string description = " <rdf:Description rdf:about='' " + kTiff + " " + kExif +
                                    " tiff:ImageWidth='4912' tiff:Orientation='6'>\n  <tiff:ImageLength>3264</tiff:ImageLength>\n"
                                    "  <exif:PixelXDimension>4912</exif:PixelXDimension>\n  <exif:PixelYDimension> 3264 "
                                    "</exif:PixelYDimension>\n  <exif:ExposureTime>1/640</exif:ExposureTime>\n"
                                    " </rdf:Description>";
    const std::string padded = "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n" + kHead + description + kTail +
                               "\n" + std::string(100, ' ') + "\n" + std::string(100, ' ') + "\n<?xpacket end='w'?>";
    struct Case {
        const char* what;
        std::string packet;
        uint32_t width, height, turnedWidth, turnedHeight;
        bool swap;
        const char* newWidth; // nullptr: the sizes stay
        const char* newHeight;
        bool keepsSize;
    };
    const Case cases[] = {
        { "the sides before, trimmed", padded, 4912, 3264, 3264, 4905, true, "3264", "4905", true },
        { "the sides before, larger", padded, 4912, 3264, 100000, 200000, false, "100000", "200000", true },
        { "other sides, a quarter turn", padded, 400, 266, 266, 400, true, "3264", "4912", true },
        { "other sides, a half turn", padded, 400, 266, 400, 266, false, nullptr, nullptr, true },
        { "no padding", kHead + description + kTail, 4912, 3264, 3264, 4912, true, "3264", "4912", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> expected = Read(c.packet);
        ASSERT_EQ(expected.count("unreadable"), 0u);
        expected.erase("Xmp.tiff.Orientation");
        if (c.newWidth) {
            expected["Xmp.tiff.ImageWidth"] = expected["Xmp.exif.PixelXDimension"] = c.newWidth;
            expected["Xmp.tiff.ImageLength"] = expected["Xmp.exif.PixelYDimension"] = c.newHeight;
        }
        std::string packet = c.packet;
        XmpPictureEdit edit;
        edit.width = c.width;
        edit.height = c.height;
        edit.turnedWidth = c.turnedWidth;
        edit.turnedHeight = c.turnedHeight;
        edit.sidesSwap = c.swap;
        ASSERT_TRUE(EditXmpPicture(packet, edit));
        EXPECT_EQ(Read(packet), expected);
        EXPECT_EQ(packet.size() == c.packet.size(), c.keepsSize) << packet.size() << " " << c.packet.size();
        EXPECT_EQ(packet.substr(0, packet.find("<rdf:Description")), c.packet.substr(0, c.packet.find("<rdf:Description")));
        EXPECT_EQ(packet.substr(packet.size() - 18), c.packet.substr(c.packet.size() - 18)) << "the trailer stays";
    }

    // A pair with one size missing, or one written twice, is left as it is.
    for (const std::string& sizes : { std::string("tiff:ImageWidth='4912'"), std::string("tiff:ImageWidth='4912' "
                                      "tiff:ImageLength='3264'><tiff:ImageLength>3264</tiff:ImageLength></rdf:Description") }) {
        const std::string packet = kHead + " <rdf:Description rdf:about='' " + kTiff + " " + sizes +
                                   (sizes.back() == 'n' ? "" : "/>") + kTail;
        std::string edited = packet;
        XmpPictureEdit edit;
        edit.width = 4912;
        edit.height = 3264;
        edit.turnedWidth = 3264;
        edit.turnedHeight = 4912;
        edit.sidesSwap = true;
        EXPECT_FALSE(EditXmpPicture(edited, edit)) << sizes;
        EXPECT_EQ(edited, packet);
    }
}

// Packets that are no well-formed XML are left as they are.
TEST(XmpOrientation, APacketThatCannotBeReadIsLeftAlone)
{
    const std::string good = kHead + " <rdf:Description rdf:about='' " + kTiff + "><tiff:Orientation>6</tiff:Orientation>"
                                     "</rdf:Description>" + kTail;
    const std::string packets[] = {
        good.substr(0, good.size() - 12),                         // cut short
        kHead + " <rdf:Description " + kTiff + " tiff:Orientation=6/>" + kTail,           // no quotes
        kHead + " <rdf:Description " + kTiff + "><tiff:Orientation>6</tiff:Make></rdf:Description>" + kTail, // end tag
        kHead + " <rdf:Description " + kTiff + " tiff:Orientation='6></rdf:Description>" + kTail,            // open quote
        kHead + " <!-- <rdf:Description " + kTiff + " tiff:Orientation='6'/>" + kTail,                      // open comment
        "",
    };
    for (const std::string& packet : packets) {
        std::string edited = packet;
        EXPECT_FALSE(EditXmpPicture(edited, XmpPictureEdit {})) << packet;
        EXPECT_EQ(edited, packet);
    }
}

// The GUID of an extended packet is its MD5, as md5sum computes it (lengths around the 64-byte
// blocks and their 56-byte limit for the length).
TEST(XmpOrientation, ExtendedPacketGuidIsTheMd5OfItsBytes)
{
    TempFolder dir;
    for (size_t size : { 0, 3, 55, 56, 63, 64, 65, 1000, 70001 }) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i)
            bytes[i] = char((i * 131 + size) & 0xFF);
        const std::string file = dir / "bytes";
        WriteAll(file, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        std::string sum = Output("md5sum < " + Quote(file) + " | tr a-f A-F");
        sum = sum.substr(0, sum.find(' '));
        EXPECT_EQ(ExtendedXmpGuid(bytes), sum) << size;
    }
}
