// The XMP's orientation and pixel sizes edited in place: a small scan of the packet's XML that
// knows its namespaces, so that nothing else of the packet is written again.
#include "platform/XmpOrientation.h"

#include "platform/ImageMetadata.h"
#include "platform/JpegSegments.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <utility>

namespace platform {

namespace {

// Properties are recognised by these URIs as the packet declares them, not by prefix, so a tiff
// property written with any other prefix bound to this URI still matches.
const char kXmpRdfNs[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const char kXmpTiffNs[] = "http://ns.adobe.com/tiff/1.0/";
const char kXmpExifNs[] = "http://ns.adobe.com/exif/1.0/";
const char kXmlLangNs[] = "http://www.w3.org/XML/1998/namespace";

// The APP1 signatures, with their closing zero byte.
const char kXmpMainSignature[] = "http://ns.adobe.com/xap/1.0/";
const char kXmpExtendedSignature[] = "http://ns.adobe.com/xmp/extension/";
constexpr size_t kMaxApp1Payload = 65533; // 65535 less the length word
// An extended chunk's head after the signature: GUID, the whole packet's length, this offset.
constexpr size_t kXmpChunkHead = 32 + 4 + 4;

enum class XmpRole { None, Orientation, Width, Height };

// What a property of the packet is to the picture; `pair` names the two sizes that go together.
XmpRole XmpRoleOf(const std::string& uri, const std::string& local, std::string* pair = nullptr)
{
    if (uri != kXmpTiffNs && uri != kXmpExifNs)
        return XmpRole::None;
    // Sizes that go together share `pair`: tiff:ImageWidth and tiff:ImageLength get the tiff URI
    // plus " Image", exif:PixelXDimension and exif:PixelYDimension the exif URI plus " Pixel", so
    // a tiff size is never paired with an exif one.
    if (pair)
        *pair = uri + (local.compare(0, 5, "Pixel") == 0 ? " Pixel" : " Image");
    if (local == "Orientation")
        return XmpRole::Orientation;
    if (local == "ImageWidth" || local == "PixelXDimension")
        return XmpRole::Width;
    if (local == "ImageLength" || local == "PixelYDimension")
        return XmpRole::Height;
    return XmpRole::None;
}

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool EndsXmlName(char c)
{
    return IsXmlSpace(c) || c == '=' || c == '>' || c == '/' || c == '<' || c == '"' || c == '\'';
}

struct XmlAttribute {
    std::string name;
    size_t from = 0;       // the white space before its name
    size_t valueFrom = 0;  // after the opening quote
    size_t valueTo = 0;    // at the closing quote
};

struct XmlTag {
    size_t start = 0, end = 0; // its '<', just after its '>'
    std::string name;
    bool closing = false, empty = false;
    std::vector<XmlAttribute> attributes;
};

// The start or end tag at `at` (a '<' that opens neither a comment, a processing instruction
// nor a declaration). False when it is cut short or not well formed.
bool ReadXmlTag(const std::string& text, size_t at, XmlTag& tag)
{
    tag = XmlTag {};
    tag.start = at;
    size_t p = at + 1;
    if (p < text.size() && text[p] == '/') {
        tag.closing = true;
        ++p;
    }
    const size_t nameFrom = p;
    while (p < text.size() && !EndsXmlName(text[p]))
        ++p;
    if (p == nameFrom)
        return false;
    tag.name = text.substr(nameFrom, p - nameFrom);
    for (;;) {
        const size_t spaceFrom = p;
        while (p < text.size() && IsXmlSpace(text[p]))
            ++p;
        if (p >= text.size())
            return false;
        if (text[p] == '>') {
            tag.end = p + 1;
            return true;
        }
        // Only a start tag may end in "/>", which marks it empty; an end tag takes just optional
        // white space before its '>'.
        if (text[p] == '/' && !tag.closing) {
            if (p + 1 >= text.size() || text[p + 1] != '>')
                return false;
            tag.empty = true;
            tag.end = p + 2;
            return true;
        }
        if (tag.closing || p == spaceFrom)
            return false; // an end tag has no attributes; attributes are set apart by white space
        XmlAttribute a;
        // `from` includes the white space before the name, so erasing [from, valueTo + 1) removes
        // the attribute without leaving a gap.
        a.from = spaceFrom;
        const size_t attrName = p;
        while (p < text.size() && !EndsXmlName(text[p]))
            ++p;
        if (p == attrName)
            return false;
        a.name = text.substr(attrName, p - attrName);
        while (p < text.size() && IsXmlSpace(text[p]))
            ++p;
        if (p >= text.size() || text[p] != '=')
            return false;
        ++p;
        while (p < text.size() && IsXmlSpace(text[p]))
            ++p;
        if (p >= text.size() || (text[p] != '"' && text[p] != '\''))
            return false;
        const size_t close = text.find(text[p], p + 1);
        // The value runs to the next matching quote and may not contain '<', which XML forbids in
        // attribute values.
        if (close == std::string::npos || std::find(text.begin() + std::ptrdiff_t(p), text.begin() + std::ptrdiff_t(close), '<')
                                              != text.begin() + std::ptrdiff_t(close))
            return false;
        a.valueFrom = p + 1;
        a.valueTo = close;
        p = close + 1;
        tag.attributes.push_back(std::move(a));
    }
}

std::pair<std::string, std::string> SplitQualified(const std::string& qualified)
{
    const size_t colon = qualified.find(':');
    // No colon gives the empty prefix, which stands for the default namespace.
    if (colon == std::string::npos)
        return { std::string(), qualified };
    return { qualified.substr(0, colon), qualified.substr(colon + 1) };
}

struct XmlElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> declared; // prefix ("" the default), URI
};

// The URI a prefix stands for where the innermost element is; empty when none is declared.
std::string ResolvePrefix(const std::vector<XmlElement>& open, const std::string& prefix)
{
    // xml is bound by XML itself and never needs a declaration.
    if (prefix == "xml")
        return kXmlLangNs;
    // Innermost first, so a nearer declaration shadows an outer one of the same prefix.
    for (auto e = open.rbegin(); e != open.rend(); ++e)
        for (const auto& [p, uri] : e->declared)
            if (p == prefix)
                return uri;
    return {};
}

struct PacketEdit {
    // [from, to) is replaced by `with`; an empty `with` removes the span.
    size_t from, to;
    std::string with;
};

// Where the white space before `at` starts: a removed element takes its own line with it.
size_t XmlSpaceBefore(const std::string& text, size_t at)
{
    while (at > 0 && IsXmlSpace(text[at - 1]))
        --at;
    return at;
}

// An orientation value that already says the picture stands as stored: 1, or the EXIF
// standard's name for it as organisers write it ("Top-left", exiv2's "top, left",
// exiftool's "Horizontal (normal)").
bool SaysUpright(const std::string& value)
{
    // Only letters and digits count, lowercased: "Horizontal (normal)" becomes "horizontalnormal",
    // "top, left" becomes "topleft", and " 1 " becomes "1".
    std::string letters;
    for (char c : value)
        if (std::isalnum(static_cast<unsigned char>(c)))
            letters += char(std::tolower(static_cast<unsigned char>(c)));
    return letters == "1" || letters == "topleft" || letters == "horizontalnormal";
}

// A size the packet records as text of its own: where the text is, and what it says.
struct XmpSize {
    XmpRole role;
    std::string pair;
    size_t from, to;
};

bool ParseSize(const std::string& text, uint32_t& value)
{
    // Surrounding white space is allowed, but at most 9 digits (to - from at most 8), so the value
    // stays below 10^9 and cannot overflow uint32_t; signs, decimals and blank text are refused.
    const size_t from = text.find_first_not_of(" \t\r\n"), to = text.find_last_not_of(" \t\r\n");
    if (from == std::string::npos || to - from > 8)
        return false;
    value = 0;
    for (size_t i = from; i <= to; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + uint32_t(text[i] - '0');
    }
    return true;
}

// The edits of the sizes: pair by pair, as XmpPictureEdit says.
void PlanSizeEdits(const std::string& text, const std::vector<XmpSize>& sizes, const XmpPictureEdit& edit,
                   std::vector<PacketEdit>& edits)
{
    // Any zero size in the edit leaves every size in the packet as it is, even with sidesSwap.
    if (edit.width == 0 || edit.height == 0 || edit.turnedWidth == 0 || edit.turnedHeight == 0)
        return;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const XmpSize* width = nullptr;
        const XmpSize* height = nullptr;
        bool twice = false;
        for (const XmpSize& s : sizes) {
            if (s.pair != sizes[i].pair)
                continue;
            // A second size of the same role in the pair sets `twice`.
            const XmpSize*& slot = s.role == XmpRole::Width ? width : height;
            twice = twice || slot;
            slot = &s;
        }
        // Each pair once, at its first size; a pair with a size missing or written twice is left.
        if (twice || !width || !height || (width != &sizes[i] && height != &sizes[i]) ||
            std::min(width, height) != &sizes[i])
            continue;
        // Reached once per pair: std::min picks whichever of its two sizes comes first in `sizes`.
        const std::string oldWidth = text.substr(width->from, width->to - width->from);
        const std::string oldHeight = text.substr(height->from, height->to - height->from);
        uint32_t w = 0, h = 0;
        // Sizes equal to edit.width and edit.height get the turned sizes: with 4000 by 3000 turned
        // to 3000 by 4000, "4000" and "3000" become "3000" and "4000".
        if (ParseSize(oldWidth, w) && ParseSize(oldHeight, h) && w == edit.width && h == edit.height) {
            edits.push_back({ width->from, width->to, std::to_string(edit.turnedWidth) });
            edits.push_back({ height->from, height->to, std::to_string(edit.turnedHeight) });
        } else if (edit.sidesSwap) {
            const bool numbers = ParseSize(oldWidth, w) && ParseSize(oldHeight, h);
            edits.push_back({ width->from, width->to, numbers ? std::to_string(h) : oldHeight });
            edits.push_back({ height->from, height->to, numbers ? std::to_string(w) : oldWidth });
        }
    }
}

// The edits the packet needs; false when it cannot be read.
bool PlanPacketEdits(const std::string& text, const XmpPictureEdit& edit, std::vector<PacketEdit>& edits)
{
    const bool upright = edit.orientation == XmpPictureEdit::Orientation::Upright;
    std::vector<XmpSize> sizes;
    std::vector<XmlElement> open;
    size_t rdfDepth = 0; // the number of elements open inside rdf:RDF's parent; 0 before it
    // The property element open now, if any: where it and its content start.
    struct Property {
        XmpRole role = XmpRole::None;
        std::string pair;
        // `from` is the white space before the property's start tag, `contentFrom` just after its
        // '>'; `children` records that an element opened inside it.
        size_t depth = 0, from = 0, contentFrom = 0;
        bool children = false;
    } property;

    size_t p = 0;
    while ((p = text.find('<', p)) != std::string::npos) {
        // Comments, CDATA sections, processing instructions and declarations are stepped over
        // whole, so a '<' inside them is never read as a tag; an unclosed one makes the packet
        // unreadable.
        if (text.compare(p, 4, "<!--") == 0) {
            const size_t end = text.find("-->", p + 4);
            if (end == std::string::npos)
                return false;
            p = end + 3;
            continue;
        }
        if (text.compare(p, 9, "<![CDATA[") == 0) {
            const size_t end = text.find("]]>", p + 9);
            if (end == std::string::npos)
                return false;
            p = end + 3;
            continue;
        }
        if (text.compare(p, 2, "<?") == 0 || text.compare(p, 2, "<!") == 0) {
            // A processing instruction ends at "?>", any other "<!" construct at the first '>'.
            const size_t end = text.find(text[p + 1] == '?' ? "?>" : ">", p + 2);
            if (end == std::string::npos)
                return false;
            p = end + (text[p + 1] == '?' ? 2 : 1);
            continue;
        }
        XmlTag tag;
        if (!ReadXmlTag(text, p, tag))
            return false;
        p = tag.end;
        if (tag.closing) {
            // An end tag must close the innermost open element; any mismatch makes the packet
            // unreadable.
            if (open.empty() || open.back().name != tag.name)
                return false;
            // The end tag of the tracked property: a size is recorded only when it holds bare
            // text, since with child elements there is no single number to rewrite.
            if (property.role != XmpRole::None && open.size() == property.depth) {
                if (property.role != XmpRole::Orientation) {
                    if (!property.children)
                        sizes.push_back({ property.role, property.pair, property.contentFrom, tag.start });
                } else if (upright && !property.children) {
                    if (!SaysUpright(text.substr(property.contentFrom, tag.start - property.contentFrom)))
                        edits.push_back({ property.contentFrom, tag.start, "1" });
                } else {
                    edits.push_back({ property.from, tag.end, {} }); // a value with qualifiers goes whole
                }
                property = Property {};
            }
            open.pop_back();
            // Closing rdf:RDF ends the RDF section, so a later rdf:RDF may start a new one.
            if (open.size() < rdfDepth)
                rdfDepth = 0;
            continue;
        }

        XmlElement element { tag.name, {} };
        // Declarations are collected before the tag's own name is resolved, since a tag may
        // declare the prefix it uses.
        for (const XmlAttribute& a : tag.attributes) {
            if (a.name == "xmlns")
                element.declared.emplace_back("", text.substr(a.valueFrom, a.valueTo - a.valueFrom));
            else if (a.name.compare(0, 6, "xmlns:") == 0)
                element.declared.emplace_back(a.name.substr(6), text.substr(a.valueFrom, a.valueTo - a.valueFrom));
        }
        open.push_back(std::move(element));
        const size_t depth = open.size();
        const auto [prefix, local] = SplitQualified(tag.name);
        const std::string uri = ResolvePrefix(open, prefix);

        // rdfDepth is rdf:RDF's depth in `open`: descriptions open at rdfDepth + 1 and their
        // property elements at rdfDepth + 2. Only one rdf:RDF is tracked until it closes.
        if (rdfDepth == 0 && uri == kXmpRdfNs && local == "RDF") {
            rdfDepth = depth;
        } else if (rdfDepth != 0 && depth == rdfDepth + 1) {
            // A top-level description: its simple properties may stand as its attributes.
            for (const XmlAttribute& a : tag.attributes) {
                const auto [ap, al] = SplitQualified(a.name);
                // Unprefixed attributes belong to no namespace, and xmlns declarations are not
                // properties; both are skipped.
                if (ap.empty() || ap == "xmlns")
                    continue;
                std::string pair;
                const XmpRole role = XmpRoleOf(ResolvePrefix(open, ap), al, &pair);
                // An orientation attribute is removed with its leading white space unless the edit
                // is Upright, in which case it is set to "1" when it doesn't already say upright;
                // size attributes are recorded for PlanSizeEdits.
                if (role == XmpRole::Orientation && !upright)
                    edits.push_back({ a.from, a.valueTo + 1, {} });
                else if (role == XmpRole::Orientation && !SaysUpright(text.substr(a.valueFrom, a.valueTo - a.valueFrom)))
                    edits.push_back({ a.valueFrom, a.valueTo, "1" });
                else if (role != XmpRole::None)
                    sizes.push_back({ role, pair, a.valueFrom, a.valueTo });
            }
        } else if (rdfDepth != 0 && depth == rdfDepth + 2) {
            std::string pair;
            const XmpRole role = XmpRoleOf(uri, local, &pair);
            if (role == XmpRole::Orientation && tag.empty) {
                // No text of its own (an empty value, or rdf:value and rdf:resource forms): it
                // goes whole.
                edits.push_back({ XmlSpaceBefore(text, tag.start), tag.end, {} });
            } else if (role != XmpRole::None && !tag.empty) {
                // Only one property is tracked at a time; it is settled when its end tag comes.
                property = Property { role, pair, depth, XmlSpaceBefore(text, tag.start), tag.end, false };
            }
        } else if (property.role != XmpRole::None && depth > property.depth) {
            // Any element nested inside the tracked property marks it as having children.
            property.children = true;
        }
        // An empty tag is closed at once, after its declarations have served to resolve its own
        // name and attributes.
        if (tag.empty) {
            open.pop_back();
            if (open.size() < rdfDepth)
                rdfDepth = 0;
        }
    }
    // An element still open at the end makes the packet unreadable.
    if (!open.empty())
        return false;
    // Sizes are planned only after the whole scan, since a pair's two sizes can sit in different
    // places, one as an attribute and one as an element.
    PlanSizeEdits(text, sizes, edit, edits);
    return true;
}

// The padding before the trailer takes up what the edits changed the packet's size by.
void KeepXmpPacketSize(std::string& packet, size_t before)
{
    // Only a trailer of the form `<?xpacket end=...` counts: "end" must be the first text after
    // the 9 characters of "<?xpacket". Without one, or with the trailer at 0, the packet keeps its
    // new size.
    const size_t trailer = packet.rfind("<?xpacket");
    if (trailer == std::string::npos || trailer == 0 || packet.find("end", trailer) != packet.find_first_not_of(" \t\r\n", trailer + 9))
        return;
    if (packet.size() < before) {
        // Shrunk: spaces go in before the trailer to make up the difference.
        packet.insert(trailer, before - packet.size(), ' ');
    } else if (packet.size() > before) {
        // Grown: white space right before the trailer is taken away, at most as much as the
        // growth; growing by 3 with 2000 spaces of padding removes 3, but with just 1 space the
        // packet stays 2 bytes larger.
        const size_t padding = trailer - XmlSpaceBefore(packet, trailer);
        packet.erase(trailer - std::min(padding, packet.size() - before), std::min(padding, packet.size() - before));
    }
}

uint32_t ChunkU32(const uint8_t* p)
{
    // Big-endian, as the chunk head stores it.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void PutChunkU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

bool IsApp1With(const uint8_t* data, const JpegSegment& s, const char* signature, size_t length)
{
    // s.at is the segment's 0xFF and s.size counts the whole segment, so the payload, and the
    // signature with it, starts 4 bytes in, after the marker and the length word.
    return s.marker == 0xE1 && s.size >= 4 + length && std::memcmp(data + s.at + 4, signature, length) == 0;
}

// The extended packet among `segments` of `bytes` that the main packet names, edited: its chunks
// are written again with the new GUID in place of the first of them, and the main packet names
// that GUID. False when nothing changed.
bool EditExtendedXmp(std::vector<uint8_t>& bytes, const std::vector<JpegSegment>& segments, std::string& main,
                  const XmpPictureEdit& edit)
{
    // sizeof counts the closing zero byte, which is part of the signature.
    const size_t signature = sizeof kXmpExtendedSignature;
    struct Chunk {
        size_t segment;
        uint32_t total, offset;
        size_t size;
    };
    std::string guid;
    std::vector<Chunk> chunks;
    for (size_t i = 0; i < segments.size(); ++i) {
        const JpegSegment& s = segments[i];
        // Segments too short to hold the signature and the 40-byte chunk head are skipped.
        if (!IsApp1With(bytes.data(), s, kXmpExtendedSignature, signature) || s.size < 4 + signature + kXmpChunkHead)
            continue;
        const uint8_t* head = bytes.data() + s.at + 4 + signature;
        const std::string id(reinterpret_cast<const char*>(head), 32);
        // The one packet the main packet points at; others are ignored by readers, and kept.
        if (guid.empty() && main.find(id) != std::string::npos)
            guid = id;
        if (id == guid)
            chunks.push_back({ i, ChunkU32(head + 32), ChunkU32(head + 36), s.size - 4 - signature - kXmpChunkHead });
    }
    // A total of zero or over 64 MiB is refused before anything is allocated; every chunk must
    // agree with the first chunk's total.
    if (chunks.empty() || chunks[0].total == 0 || chunks[0].total > (64u << 20))
        return false;
    const uint32_t total = chunks[0].total;
    std::string packet(total, '\0');
    std::vector<bool> filled(total, false);
    size_t largest = 0;
    for (const Chunk& c : chunks) {
        // Each chunk must lie wholly inside the packet; written as c.size > total - c.offset so
        // that no sum can overflow.
        if (c.total != total || c.offset > total || c.size > total - c.offset)
            return false;
        std::memcpy(packet.data() + c.offset, bytes.data() + segments[c.segment].at + 4 + signature + kXmpChunkHead, c.size);
        // Chunks may come in any order or overlap; the packet is used only when every byte has
        // been covered.
        std::fill(filled.begin() + c.offset, filled.begin() + std::ptrdiff_t(c.offset + c.size), true);
        largest = std::max(largest, c.size);
    }
    // False as well when the reassembled packet needs no edit.
    if (std::find(filled.begin(), filled.end(), false) != filled.end() || !EditXmpPicture(packet, edit) || packet.empty())
        return false;

    // The new GUID is the MD5 of the edited packet as 32 hex digits, the length of the id field it
    // replaces.
    const std::string newGuid = ExtendedXmpGuid(packet);
    // Chunks as large as the largest before, as far as a segment holds them.
    const size_t room = kMaxApp1Payload - signature - kXmpChunkHead;
    // room is 65533 - 35 - 40 = 65458 bytes. Old chunks of 65458 and 10000 bytes give a step of
    // 65458, so an edited 75000-byte packet is written as chunks of 65458 and 9542.
    const size_t step = std::min(room, std::max<size_t>(largest, 1));
    std::vector<uint8_t> written;
    for (size_t at = 0; at < packet.size(); at += step) {
        const size_t n = std::min(step, packet.size() - at);
        // The length word counts itself (2 bytes) but not the marker.
        const size_t length = 2 + signature + kXmpChunkHead + n;
        written.insert(written.end(), { 0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length) });
        written.insert(written.end(), kXmpExtendedSignature, kXmpExtendedSignature + signature);
        written.insert(written.end(), newGuid.begin(), newGuid.end());
        // Every chunk carries the whole packet's length and its own offset.
        PutChunkU32(written, uint32_t(packet.size()));
        PutChunkU32(written, uint32_t(at));
        written.insert(written.end(), packet.begin() + std::ptrdiff_t(at), packet.begin() + std::ptrdiff_t(at + n));
    }
    std::vector<uint8_t> out;
    size_t copied = 0;
    // Every old chunk segment is dropped and all the new chunks go in where the first one stood;
    // the bytes between and around them, other extended packets included, are copied unchanged.
    // Chunks are in ascending segment order, as collected.
    for (size_t k = 0; k < chunks.size(); ++k) {
        const JpegSegment& s = segments[chunks[k].segment];
        out.insert(out.end(), bytes.begin() + std::ptrdiff_t(copied), bytes.begin() + std::ptrdiff_t(s.at));
        if (k == 0)
            out.insert(out.end(), written.begin(), written.end());
        copied = s.at + s.size;
    }
    out.insert(out.end(), bytes.begin() + std::ptrdiff_t(copied), bytes.end());
    bytes.swap(out);
    // The new GUID has the same 32 characters, so `main` keeps its size; writing `main` back into
    // its segment is left to the caller.
    for (size_t at = main.find(guid); at != std::string::npos; at = main.find(guid, at + 32))
        main.replace(at, 32, newGuid);
    return true;
}

// MD5 (RFC 1321).
std::array<uint8_t, 16> Md5Digest(const std::string& message)
{
    static const uint32_t kSine[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
    };
    static const int kShift[64] = {
        7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
    };
    // Padding: a 0x80 byte, zeros up to 56 bytes mod 64, then the message length in bits as a
    // little-endian 64-bit number.
    std::vector<uint8_t> data(message.begin(), message.end());
    const uint64_t bits = uint64_t(message.size()) * 8;
    data.push_back(0x80);
    while (data.size() % 64 != 56)
        data.push_back(0);
    for (int i = 0; i < 8; ++i)
        data.push_back(uint8_t(bits >> (8 * i)));
    uint32_t h[4] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 };
    for (size_t block = 0; block < data.size(); block += 64) {
        uint32_t m[16];
        for (int i = 0; i < 16; ++i) {
            const uint8_t* q = &data[block + size_t(i) * 4];
            // Message words are read little-endian.
            m[i] = uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            const uint32_t sum = a + f + kSine[i] + m[g];
            a = d;
            d = c;
            c = b;
            b += sum << kShift[i] | sum >> (32 - kShift[i]);
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    std::array<uint8_t, 16> digest;
    for (int i = 0; i < 16; ++i)
        digest[size_t(i)] = uint8_t(h[i / 4] >> (8 * (i % 4)));
    return digest;
}

} // namespace

std::string ExtendedXmpGuid(const std::string& packet)
{
    // Two uppercase hex digits per digest byte, high nibble first: byte 0x3A gives "3A", 32
    // characters in all.
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : Md5Digest(packet)) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

bool EditXmpPicture(std::string& packet, const XmpPictureEdit& edit)
{
    std::vector<PacketEdit> edits;
    // A packet that can't be read, or that needs nothing changed, returns false and leaves
    // `packet` alone.
    if (!PlanPacketEdits(packet, edit, edits) || edits.empty())
        return false;
    std::string out = packet;
    // From the end, so that the offsets before each edit still hold.
    std::sort(edits.begin(), edits.end(), [](const PacketEdit& a, const PacketEdit& b) { return a.from > b.from; });
    for (const PacketEdit& e : edits)
        out.replace(e.from, e.to - e.from, e.with);
    // Where the packet has a trailer, its padding then takes up the change in length, so the
    // packet keeps its size.
    KeepXmpPacketSize(out, packet.size());
    // Edits that only write back the text that was already there count as no change.
    if (out == packet)
        return false;
    packet.swap(out);
    return true;
}

bool EditJpegXmpPicture(std::vector<uint8_t>& jpeg, const XmpPictureEdit& edit)
{
    const size_t signature = sizeof kXmpMainSignature;
    // Finds the first APP1 segment with the main signature among the JPEG's head segments.
    auto findMain = [&](JpegLayout& layout) -> const JpegSegment* {
        if (!ReadJpegLayout(jpeg.data(), jpeg.size(), layout))
            return nullptr;
        for (const JpegSegment& s : layout.head)
            if (IsApp1With(jpeg.data(), s, kXmpMainSignature, signature))
                return &s;
        return nullptr;
    };
    JpegLayout layout;
    const JpegSegment* segment = findMain(layout);
    if (!segment)
        return false; // readers take no extended packet without the main one
    const auto packetOf = [&](const JpegSegment& s) {
        return std::string(reinterpret_cast<const char*>(jpeg.data() + s.at + 4 + signature), s.size - 4 - signature);
    };
    const std::string before = packetOf(*segment);
    std::string main = before;
    // The extended packet is edited first, since that rewrites the JPEG's bytes and replaces the
    // GUID in `main`; the layout is then read again because the old offsets no longer hold.
    const bool extended = EditExtendedXmp(jpeg, layout.head, main, edit);
    if (extended && !(segment = findMain(layout)))
        return false;

    std::string edited = main;
    // Its result is not needed: when nothing changes, `edited` stays `main`, which the comparison
    // below catches.
    EditXmpPicture(edited, edit);
    // If the edited packet no longer fits one segment, the edit is retried with only the
    // orientation of `edit` carried over.
    if (edited.size() + signature > kMaxApp1Payload) {
        XmpPictureEdit orientationOnly;
        orientationOnly.orientation = edit.orientation;
        edited = main;
        EditXmpPicture(edited, orientationOnly);
    }
    // `before` is the packet as read, so a changed GUID alone makes `edited` differ and the
    // segment is written.
    if (edited == before || edited.size() + signature > kMaxApp1Payload)
        return extended; // (an extended packet's new GUID never changes the main packet's size)
    // The JPEG is rebuilt with a new APP1 segment in place of the old main one.
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(segment->at));
    // Again the length word counts itself but not the marker.
    const size_t length = 2 + signature + edited.size();
    out.insert(out.end(), { 0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length) });
    out.insert(out.end(), kXmpMainSignature, kXmpMainSignature + signature);
    out.insert(out.end(), edited.begin(), edited.end());
    out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(segment->at + segment->size), jpeg.end());
    jpeg.swap(out);
    return true;
}

bool StandXmpUpright(ImageMetadata& meta)
{
    const PropertyItem* item = meta.Find(kPropertyXmpPacket);
    if (!item)
        return false;
    XmpPictureEdit upright;
    upright.orientation = XmpPictureEdit::Orientation::Upright;
    std::string packet(item->value.begin(), item->value.end());
    bool changed = false;
    // The extended packet is handled first: it may replace the GUID in `packet`, and that change
    // must go into the same Set as any orientation edit.
    if (const PropertyItem* blocks = meta.Find(kPropertyJpegSegments)) {
        std::vector<uint8_t> list = blocks->value;
        std::vector<JpegSegment> segments;
        if (SplitSegmentList(list, segments) && EditExtendedXmp(list, segments, packet, upright))
            changed = meta.Set(PropertyItem { kPropertyJpegSegments, kPropertyUndefined, std::move(list) });
    }
    // EditXmpPicture stands first so that it runs even when the segments already changed; the
    // packet is stored when either of them changed it.
    if (EditXmpPicture(packet, upright) || changed)
        changed = meta.Set(PropertyItem { kPropertyXmpPacket, kPropertyUndefined,
                                          std::vector<uint8_t>(packet.begin(), packet.end()) }) || changed;
    return changed;
}

} // namespace platform
