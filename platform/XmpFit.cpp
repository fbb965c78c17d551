// XMP packets cut down to fit, through exiv2's XMP parser.
#include "platform/XmpFit.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

// exiv2 0.27 still spells its smart pointers with std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace platform {

namespace {

// "Xmp.xmpMM.History[2]/stEvt:action" belongs to the property "Xmp.xmpMM.History".
std::string PropertyOf(const std::string& key)
{
    // Cuts at the first '[' or '/', so array items and struct fields count toward their top-level
    // property; a key with neither comes back whole.
    return key.substr(0, key.find_first_of("[/"));
}

// "Xmp.photoshop.History" as XMP writes it: "photoshop:History".
std::string ShownName(const std::string& property)
{
    // The prefix lies between the first two dots and the name after the second:
    // "Xmp.photoshop.History" has them at 3 and 13. A key with fewer than two dots comes back
    // unchanged.
    const size_t group = property.find('.');
    const size_t name = property.find('.', group == std::string::npos ? 0 : group + 1);
    if (group == std::string::npos || name == std::string::npos)
        return property;
    return property.substr(group + 1, name - group - 1) + ":" + property.substr(name + 1);
}

} // namespace

// Tries leaving out none, then the largest property, then the two largest and so on, encoding each
// try in compact form, and keeps the first that fits.
bool FitXmpPacket(const std::string& packet, size_t limit, std::string& fitted, std::vector<std::string>& dropped)
{
    dropped.clear();
    // A packet that already fits comes back without being parsed, even one exiv2 could not read.
    if (packet.size() <= limit) {
        fitted = packet;
        return true;
    }
    // call_once makes the setup run once even across threads; the mute level holds for all of
    // exiv2's logging in the process.
    static std::once_flag once;
    std::call_once(once, [] {
        // Bad packets are expected input: exiv2 would say so on stderr.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
    try {
        Exiv2::XmpData data;
        if (Exiv2::XmpParser::decode(data, packet) != 0)
            return false;
        // Each property's bytes: its values and keys, children included.
        std::map<std::string, size_t> sizes;
        for (const Exiv2::Xmpdatum& d : data)
            sizes[PropertyOf(d.key())] += d.key().size() + d.toString().size();
        std::vector<std::pair<std::string, size_t>> order(sizes.begin(), sizes.end());
        // stable_sort keeps equal sizes in the map's key order, so of two 20000-byte properties
        // the one whose key sorts first is left out first.
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        std::vector<std::string> left; // the properties left out so far
        // n = 0 keeps everything, which can already fit once the compact form sheds the source's
        // white space and padding; the last round leaves every property out.
        for (size_t n = 0; n <= order.size(); ++n) {
            if (n > 0)
                left.push_back(order[n - 1].first);
            Exiv2::XmpData kept;
            for (const Exiv2::Xmpdatum& d : data)
                if (std::find(left.begin(), left.end(), PropertyOf(d.key())) == left.end())
                    kept.add(d);
            std::string out;
            // Padding 0 would ask the toolkit for its default 2 KB; 1 is the least it writes.
            if (Exiv2::XmpParser::encode(out, kept, Exiv2::XmpParser::useCompactFormat, 1) != 0)
                return false;
            if (out.size() <= limit) {
                fitted.swap(out);
                for (const std::string& p : left)
                    dropped.push_back(ShownName(p));
                return true;
            }
        }
    } catch (...) {
    }
    // Also reached when even the packet with every property left out is over `limit`.
    return false;
}

} // namespace platform

namespace platform {

namespace {

// The start tag `<name ...>` at or after `from`: where it starts and where its '>' is.
bool FindStartTag(const std::string& text, const std::string& name, size_t from, size_t& start, size_t& end)
{
    // The character after "<name" must be '>', '/' or white space, so "<rdf:RDFx" is no match;
    // `end` is the index of the '>' itself, not one past it.
    for (size_t at = text.find("<" + name, from); at != std::string::npos; at = text.find("<" + name, at + 1)) {
        const char after = at + 1 + name.size() < text.size() ? text[at + 1 + name.size()] : '\0';
        if (after != '>' && after != '/' && !std::isspace(static_cast<unsigned char>(after)))
            continue;
        end = text.find('>', at);
        if (end == std::string::npos)
            return false;
        start = at;
        return true;
    }
    return false;
}

// The namespace declarations (` xmlns:p="uri"`) of a start tag, each with its prefix.
std::vector<std::pair<std::string, std::string>> Declarations(const std::string& tag)
{
    // From `<rdf:RDF xmlns:dc="u">` it yields ("dc", ` xmlns:dc="u"`): the declaration with a
    // leading space, ready to append to another tag.
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t at = tag.find("xmlns:"); at != std::string::npos; at = tag.find("xmlns:", at + 1)) {
        const size_t eq = tag.find('=', at);
        if (eq == std::string::npos || eq + 1 >= tag.size())
            break;
        const char quote = tag[eq + 1];
        const size_t close = tag.find(quote, eq + 2);
        if ((quote != '"' && quote != '\'') || close == std::string::npos)
            break;
        std::string prefix = tag.substr(at + 6, eq - at - 6);
        prefix.erase(prefix.find_last_not_of(" \t\r\n") + 1);
        out.emplace_back(prefix, " " + tag.substr(at, close + 1 - at));
    }
    return out;
}

// The main packet without its pointer to the extended one (the property xmpNote:HasExtendedXMP,
// as an attribute or an element, whatever its prefix).
void RemoveExtendedPointer(std::string& packet)
{
    static const std::string kName = ":HasExtendedXMP";
    for (size_t at = packet.find(kName); at != std::string::npos; at = packet.find(kName, at + 1)) {
        // Walks back over name characters to where the prefix begins, so any prefix matches; a
        // match with nothing before its prefix is skipped.
        size_t prefix = at;
        while (prefix > 0 && (std::isalnum(static_cast<unsigned char>(packet[prefix - 1])) || packet[prefix - 1] == '_'
                              || packet[prefix - 1] == '-'))
            --prefix;
        if (prefix == 0)
            continue;
        const std::string qualified = packet.substr(prefix, at + kName.size() - prefix);
        // Element form: from its '<' through its end tag's '>', which lies qualified.size() + 3
        // bytes after `close`.
        if (packet[prefix - 1] == '<') {
            const size_t close = packet.find("</" + qualified + ">", at);
            if (close == std::string::npos)
                continue;
            packet.erase(prefix - 1, close + qualified.size() + 3 - (prefix - 1));
            return;
        }
        const size_t eq = packet.find_first_not_of(" \t\r\n", at + kName.size());
        if (eq == std::string::npos || packet[eq] != '=')
            continue;
        const size_t quote = packet.find_first_not_of(" \t\r\n", eq + 1);
        if (quote == std::string::npos || (packet[quote] != '"' && packet[quote] != '\''))
            continue;
        const size_t close = packet.find(packet[quote], quote + 1);
        if (close == std::string::npos)
            continue;
        // Starting at the white space before the attribute leaves no doubled space in the tag.
        size_t from = prefix;
        while (from > 0 && std::isspace(static_cast<unsigned char>(packet[from - 1])))
            --from;
        packet.erase(from, close + 1 - from);
        return;
    }
}

} // namespace

bool JoinExtendedXmp(const std::string& main, const std::string& extended, std::string& joined)
{
    size_t mainRdf, mainRdfEnd, extRdf, extRdfEnd;
    if (!FindStartTag(main, "rdf:RDF", 0, mainRdf, mainRdfEnd) || !FindStartTag(extended, "rdf:RDF", 0, extRdf, extRdfEnd))
        return false;
    const size_t mainClose = main.rfind("</rdf:RDF>");
    const size_t extClose = extended.rfind("</rdf:RDF>");
    if (mainClose == std::string::npos || mainClose < mainRdfEnd || extClose == std::string::npos || extClose < extRdfEnd)
        return false;
    // Namespaces the extended packet declares above its descriptions go onto the main rdf:RDF.
    std::string declarations;
    const std::string mainTag = main.substr(mainRdf, mainRdfEnd - mainRdf);
    // Declarations on the extended rdf:RDF, and on an x:xmpmeta that opens before it, may be used
    // by the descriptions being moved.
    std::vector<std::pair<std::string, std::string>> outer = Declarations(extended.substr(extRdf, extRdfEnd - extRdf));
    size_t meta, metaEnd;
    if (FindStartTag(extended, "x:xmpmeta", 0, meta, metaEnd) && metaEnd < extRdf)
        for (auto& d : Declarations(extended.substr(meta, metaEnd - meta)))
            outer.push_back(d);
    for (const auto& [prefix, text] : outer) {
        if (prefix == "rdf" || prefix == "x")
            continue;
        bool declared = false;
        // Only the main rdf:RDF start tag is checked; each prefix is added at most once, its first
        // declaration winning.
        for (const auto& d : Declarations(mainTag))
            declared = declared || d.first == prefix;
        if (!declared && declarations.find(" xmlns:" + prefix + "=") == std::string::npos)
            declarations += text;
    }
    // Since mainRdfEnd is the '>' itself, the declarations land inside the main start tag, and the
    // extended content goes just before the main "</rdf:RDF>".
    std::string out = main.substr(0, mainRdfEnd) + declarations + main.substr(mainRdfEnd, mainClose - mainRdfEnd)
        + extended.substr(extRdfEnd + 1, extClose - extRdfEnd - 1) + main.substr(mainClose);
    RemoveExtendedPointer(out);
    joined = std::move(out);
    return true;
}

} // namespace platform
