// XMP packets cut to fit a JPEG segment: the largest property goes, the others stay, and a
// packet that fits or cannot be read is left alone.
#include "platform/XmpFit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Wraps the properties in a full packet: xpacket header and trailer, xmpmeta, and one
// rdf:Description. That Description declares the dc, xmp and photoshop prefixes the constants and
// cases use.
std::string Packet(const std::string& properties)
{
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
           "xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
           "xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/'>" +
           properties + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

const std::string kTitle = "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Harbour at dusk</rdf:li></rdf:Alt></dc:title>";
const std::string kTags = "<dc:subject><rdf:Bag><rdf:li>quay</rdf:li><rdf:li>boats</rdf:li></rdf:Bag></dc:subject>";
const std::string kRating = "<xmp:Rating>4</xmp:Rating>";

} // namespace

TEST(XmpFit, TheLargestPropertiesGoUntilThePacketFitsAndTheOthersStay)
{
    struct Case {
        const char* what;
        std::string properties;
        size_t room;
        std::vector<std::string> dropped;
        std::vector<std::string> kept; // texts the fitted packet still holds (exiv2 writes simple
                                       // values as attributes)
    };
    // With room 2000 both long fields must go. With room 4500, dropping the 5000-character
    // Headline alone leaves the 3000-character Instructions and the frame under 4500, so
    // Instructions is kept. The padding case has nothing to drop: the 4000 spaces must shrink
    // while the title stays.
    const std::string big(3000, 'x'), bigger(5000, 'y');
    const Case cases[] = {
        {"one long field", kTitle + "<photoshop:Instructions>" + big + "</photoshop:Instructions>" + kTags + kRating, 2000,
         {"photoshop:Instructions"}, {"Harbour at dusk", "quay", "boats", "Rating=\"4\""}},
        {"two long fields, the larger first", kTitle + "<photoshop:Instructions>" + big + "</photoshop:Instructions>" +
                                                  "<photoshop:Headline>" + bigger + "</photoshop:Headline>",
         2000, {"photoshop:Headline", "photoshop:Instructions"}, {"Harbour at dusk"}},
        {"only the larger needs to go", kTitle + "<photoshop:Instructions>" + big + "</photoshop:Instructions>" +
                                            "<photoshop:Headline>" + bigger + "</photoshop:Headline>",
         4500, {"photoshop:Headline"}, {"Harbour at dusk", big}},
        {"padding alone: nothing to leave out", kTitle + std::string(4000, ' '), 2000, {}, {"Harbour at dusk"}},
    };
    for (const Case& c : cases) {
        const std::string packet = Packet(c.properties);
        // This check makes sure every case really needs fitting rather than passing untouched.
        ASSERT_GT(packet.size(), c.room) << c.what;
        std::string fitted;
        std::vector<std::string> dropped;
        ASSERT_TRUE(platform::FitXmpPacket(packet, c.room, fitted, dropped)) << c.what;
        EXPECT_LE(fitted.size(), c.room) << c.what;
        EXPECT_EQ(dropped, c.dropped) << c.what;
        for (const std::string& text : c.kept)
            EXPECT_NE(fitted.find(text), std::string::npos) << c.what << ": " << text.substr(0, 20);
        for (const std::string& name : c.dropped)
            EXPECT_EQ(fitted.find(name.substr(name.find(':') + 1)), std::string::npos) << c.what << ": " << name;
    }
}

TEST(XmpFit, APacketThatFitsStaysByteForByteAndOneThatCannotIsRefused)
{
    const std::string packet = Packet(kTitle + kRating);
    std::string fitted;
    // Prefilling with "stale" shows that a successful call replaces `dropped` instead of appending
    // to it.
    std::vector<std::string> dropped{"stale"};
    // A room exactly equal to the packet's size counts as fitting.
    ASSERT_TRUE(platform::FitXmpPacket(packet, packet.size(), fitted, dropped));
    EXPECT_EQ(fitted, packet);
    EXPECT_TRUE(dropped.empty());
    // Not XMP at all.
    EXPECT_FALSE(platform::FitXmpPacket("<x:xmpmeta><rdf:RDF><rdf:Description" + std::string(500, 'A'), 100, fitted, dropped));
    // A room smaller than any packet's frame: every property goes, and nothing is left.
    ASSERT_TRUE(platform::FitXmpPacket(Packet(kTitle + kRating + std::string(400, ' ')), 20, fitted, dropped));
    // Below the frame's own size nothing can fit, so the result is empty. The names come largest
    // first, which here is also the order in the packet.
    EXPECT_EQ(fitted, "");
    EXPECT_EQ(dropped, (std::vector<std::string>{"dc:title", "xmp:Rating"}));
}
