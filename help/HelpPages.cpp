// Building the help: our markup parsed and rendered into HTML pages, links and languages checked.
#include "help/HelpPages.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace help {
namespace {

// Escapes the four characters that matter in HTML text and in double-quoted attributes. Every
// other byte, including a single quote and UTF-8 sequences, is copied unchanged. Example: `a<b &
// "c"` becomes `a&lt;b &amp; &quot;c&quot;`.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Strips spaces, tabs and carriage returns from both ends, but not newlines. A line made only of
// these gives an empty string, which ParsePage takes as a blank line that closes the open block.
// Example: "  a b\t" gives "a b".
std::string Trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return {};
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// An anchor is non-empty and uses only lower-case ASCII letters, digits and '-'. So "blend-modes"
// passes, while "Big Name" fails on its capitals and its space.
bool ValidAnchor(const std::string& id)
{
    if (id.empty())
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

bool ReadFile(const std::string& path, std::string& text)
{
    // Binary mode keeps carriage returns, which ParsePage removes later. The function returns
    // false only when the file cannot be opened.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

// Replaces paired `open ... close` markers by the tags; an unpaired marker stays as text.
std::string Pair(const std::string& text, const std::string& marker, const std::string& tag)
{
    std::string out;
    size_t at = 0;
    // Each pass takes the next two markers as a pair. In "two **bold**" they sit at 4 and 10,
    // giving "two <strong>bold</strong>", and the scan resumes at 12. A marker without a partner,
    // or an empty pair such as "****", ends the loop, and everything from there is copied as it
    // is.
    for (;;) {
        const size_t a = text.find(marker, at);
        if (a == std::string::npos)
            break;
        const size_t b = text.find(marker, a + marker.size());
        if (b == std::string::npos || b == a + marker.size())
            break;
        out += text.substr(at, a - at) + "<" + tag + ">" + text.substr(a + marker.size(), b - a - marker.size()) +
               "</" + tag + ">";
        at = b + marker.size();
    }
    return out + text.substr(at);
}

} // namespace

// Code spans are cut out first, so nothing inside backticks becomes a link, key or bold. Each text
// piece is then scanned for [[key]] and [label](target), escaped, and its "**" pairs are made
// strong. Bold is paired within one text piece, so it never spans a code span.
std::string InlineHtml(const std::string& raw, std::vector<std::string>* links)
{
    // Code first: what is inside `...` is shown as it is.
    std::string out;
    std::vector<std::string> pieces; // alternately text and code
    {
        size_t at = 0;
        for (;;) {
            // Pieces always start and end with text: "`a` b" gives "", "a" and " b". A lone
            // backtick has no partner, so it stays in the last text piece along with the rest.
            const size_t a = raw.find('`', at);
            const size_t b = a == std::string::npos ? a : raw.find('`', a + 1);
            if (b == std::string::npos) {
                pieces.push_back(raw.substr(at));
                break;
            }
            pieces.push_back(raw.substr(at, a - at));
            pieces.push_back(raw.substr(a + 1, b - a - 1));
            at = b + 1;
        }
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Odd pieces are code and are only escaped, so `a <b> **c**` shows its stars literally.
        if (i % 2 == 1) {
            out += "<code>" + Escape(pieces[i]) + "</code>";
            continue;
        }
        std::string text;
        // Links: [text](target).
        const std::string& p = pieces[i];
        size_t at = 0;
        for (;;) {
            const size_t open = p.find('[', at);
            if (open == std::string::npos)
                break;
            // [[key]] is a key.
            if (p.compare(open, 2, "[[") == 0) {
                // Without a closing "]]" the scan stops, and the rest of the piece, brackets
                // included, is escaped as plain text.
                const size_t close = p.find("]]", open + 2);
                if (close == std::string::npos)
                    break;
                text += Escape(p.substr(at, open - at)) + "<kbd>" + Escape(p.substr(open + 2, close - open - 2)) +
                        "</kbd>";
                at = close + 2;
                continue;
            }
            // If no "](" followed by ')' comes after this '[', only the text up to and including
            // the bracket is emitted, and the search continues after it. So "An [unclosed bracket"
            // stays as written.
            const size_t mid = p.find("](", open);
            const size_t close = mid == std::string::npos ? mid : p.find(')', mid);
            if (close == std::string::npos) {
                text += Escape(p.substr(at, open + 1 - at));
                at = open + 1;
                continue;
            }
            const std::string label = p.substr(open + 1, mid - open - 1);
            const std::string target = p.substr(mid + 2, close - mid - 2);
            // Targets containing "://" are web links and are not collected, so CheckLanguages
            // never tests them. links is null when RenderPage renders titles.
            if (links && target.find("://") == std::string::npos)
                links->push_back(target);
            text += Escape(p.substr(at, open - at)) + "<a href=\"" + Escape(target) + "\">" + Escape(label) + "</a>";
            at = close + 1;
        }
        text += Escape(p.substr(at));
        // Escaping leaves "**" untouched, so bold can be paired afterwards over the assembled
        // piece, link labels included.
        out += Pair(text, "**", "strong");
    }
    return out;
}

// Works line by line as a small state machine: block records what is open, and close() writes it
// out when a blank line, a heading or another kind of line ends it. Consecutive text lines join
// with a space. fail() names the current 1-based line and returns false, leaving page partly
// filled.
bool ParsePage(const std::string& name, const std::string& source, Page& page, std::string& error)
{
    page = Page();
    page.name = name;
    std::istringstream in(source);
    std::string line;
    int number = 0;
    std::string html;
    enum class Block { None, Paragraph, List, Ordered, Table, Note } block = Block::None;
    std::string paragraph;
    std::string item;
    bool tableHead = true;
    auto fail = [&](const std::string& why) {
        error = name + ".txt:" + std::to_string(number) + ": " + why;
        return false;
    };
    // Writes an item only when it is non-empty, so the first flush after a list opens writes
    // nothing. item collects a list line and its indented continuations.
    auto flushItem = [&] {
        if (!item.empty())
            html += "<li>" + InlineHtml(item, &page.links) + "</li>\n";
        item.clear();
    };
    // Writes the pending block and resets to None. Lists flush their last item before the end tag.
    // Table rows were written as they came, so only the end tag remains.
    auto close = [&] {
        switch (block) {
        case Block::Paragraph: html += "<p>" + InlineHtml(paragraph, &page.links) + "</p>\n"; break;
        case Block::Note: html += "<p class=\"note\">" + InlineHtml(paragraph, &page.links) + "</p>\n"; break;
        case Block::List: flushItem(); html += "</ul>\n"; break;
        case Block::Ordered: flushItem(); html += "</ol>\n"; break;
        case Block::Table: html += "</table>\n"; break;
        case Block::None: break;
        }
        paragraph.clear();
        block = Block::None;
    };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string t = Trim(line);
        if (t.empty()) {
            close();
            continue;
        }
        // level is the count of leading '=' and must be followed by a space, so "=" alone and
        // "==Title" fail. One '=' is the page title, allowed once and without an anchor; two or
        // three give h2 or h3.
        if (t[0] == '=') {
            close();
            size_t level = t.find_first_not_of('=');
            if (level == std::string::npos || t[level] != ' ')
                return fail("a heading needs a space after its '='");
            std::string text = Trim(t.substr(level));
            if (level == 1) {
                if (!page.title.empty())
                    return fail("a second page title");
                page.title = text;
                continue;
            }
            if (level > 3)
                return fail("headings go down to '===' only");
            const size_t brace = text.rfind("{#");
            if (brace == std::string::npos || text.back() != '}')
                return fail("a heading needs its anchor: {#name}");
            // For "Layers {#layers}" the brace is at 7, so the id starts at 9 and runs 16 - 7 - 3
            // = 6 characters: "layers".
            const std::string id = text.substr(brace + 2, text.size() - brace - 3);
            if (!ValidAnchor(id))
                return fail("anchor '" + id + "': lower-case letters, digits and '-' only");
            // Ids are unique within a page, and link ids are resolved against this list.
            if (std::find(page.anchors.begin(), page.anchors.end(), id) != page.anchors.end())
                return fail("anchor '" + id + "' twice");
            page.anchors.push_back(id);
            text = Trim(text.substr(0, brace));
            const std::string tag = "h" + std::to_string(level);
            html += "<" + tag + " id=\"" + id + "\">" + InlineHtml(text, &page.links) + "</" + tag + ">\n";
            continue;
        }
        if (page.title.empty())
            return fail("the page starts with its title: '= Title'");
        // A "- " line opens a bulleted list unless one is already open, writes the previous item
        // and starts a new one.
        if (t.rfind("- ", 0) == 0) {
            if (block != Block::List) {
                close();
                html += "<ul>\n";
                block = Block::List;
            }
            flushItem();
            item = t.substr(2);
            continue;
        }
        // An ordered item is one or more digits followed by ". ", and the number is dropped
        // because <ol> counts for itself. A line of digits only gives npos, and a line starting
        // with a letter gives 0; both fall through to text.
        const size_t digits = t.find_first_not_of("0123456789");
        if (digits > 0 && digits != std::string::npos && t.compare(digits, 2, ". ") == 0) {
            if (block != Block::Ordered) {
                close();
                html += "<ol>\n";
                block = Block::Ordered;
            }
            flushItem();
            item = t.substr(digits + 2);
            continue;
        }
        // The first row of each table gets th cells and later rows get td cells. The cells lie
        // between the inner bars and are each trimmed, so "| a | b |" gives two cells.
        if (t[0] == '|') {
            if (t.size() < 2 || t.back() != '|')
                return fail("a table row ends with '|'");
            if (block != Block::Table) {
                close();
                html += "<table>\n";
                block = Block::Table;
                tableHead = true;
            }
            const char* cell = tableHead ? "th" : "td";
            html += "<tr>";
            std::string inner = t.substr(1, t.size() - 2);
            size_t at = 0;
            for (;;) {
                const size_t bar = inner.find('|', at);
                const std::string c = Trim(inner.substr(at, bar == std::string::npos ? bar : bar - at));
                html += std::string("<") + cell + ">" + InlineHtml(c, &page.links) + "</" + cell + ">";
                if (bar == std::string::npos)
                    break;
                at = bar + 1;
            }
            html += "</tr>\n";
            tableHead = false;
            continue;
        }
        // A "> " line continues an open note; anywhere else, it closes the block and starts a
        // note.
        if (t.rfind("> ", 0) == 0 && block == Block::Note) {
            paragraph += " " + t.substr(2);
            continue;
        }
        if (t.rfind("> ", 0) == 0) {
            close();
            block = Block::Note;
            paragraph = t.substr(2);
            continue;
        }
        // A line of text: goes on the open item or paragraph, else starts a paragraph.
        if ((block == Block::List || block == Block::Ordered) && line.rfind("  ", 0) == 0) {
            // Only raw lines indented by two spaces get here. An unindented line closes the list
            // below and starts a paragraph.
            item += " " + t;
            continue;
        }
        // Plain text also continues a note, so "> Careful:" followed by "three" makes one note.
        if (block == Block::Paragraph || block == Block::Note) {
            paragraph += " " + t;
            continue;
        }
        close();
        block = Block::Paragraph;
        paragraph = t;
    }
    // The last open block is written before the title check, so "no title" names the last line.
    close();
    if (page.title.empty())
        return fail("no title");
    page.body = html;
    return true;
}

// Blank lines and lines starting with '#' in pages are skipped. The first line left is the label,
// the second the heading, and the rest are page names in contents order. Page errors get the code
// as a prefix, as in "en/p.txt:3: ...".
bool ReadLanguage(const std::string& folder, const std::string& code, Language& language, std::string& error)
{
    language = Language();
    language.code = code;
    std::string list;
    if (!ReadFile(folder + "/pages", list)) {
        error = folder + "/pages: cannot be read";
        return false;
    }
    std::istringstream in(list);
    std::string line;
    std::vector<std::string> names;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (language.label.empty())
            language.label = line;
        else if (language.heading.empty())
            language.heading = line;
        else
            names.push_back(line);
    }
    if (names.empty()) {
        error = folder + "/pages: no pages";
        return false;
    }
    for (const std::string& name : names) {
        std::string source;
        if (!ReadFile(folder + "/" + name + ".txt", source)) {
            error = folder + "/" + name + ".txt: cannot be read";
            return false;
        }
        Page page;
        if (!ParsePage(name, source, page, error)) {
            error = code + "/" + error;
            return false;
        }
        language.pages.push_back(std::move(page));
    }
    return true;
}

// Two passes: first, every collected link must resolve within its own language; then every
// language is compared with the first one.
bool CheckLanguages(const std::vector<Language>& languages, std::string& error)
{
    for (const Language& language : languages) {
        for (const Page& page : language.pages) {
            for (const std::string& link : page.links) {
                // "editor.html#layers" splits into file "editor.html" and id "layers". "#intro"
                // has no file and so means this page. "print.html" has no id, so only the page
                // must exist. A file matches a page's name plus ".html".
                const size_t hash = link.find('#');
                const std::string file = link.substr(0, hash);
                const std::string id = hash == std::string::npos ? "" : link.substr(hash + 1);
                const Page* target = &page;
                if (!file.empty()) {
                    target = nullptr;
                    for (const Page& p : language.pages)
                        if (p.name + ".html" == file)
                            target = &p;
                }
                if (!target || (!id.empty() && std::find(target->anchors.begin(), target->anchors.end(), id) ==
                                                   target->anchors.end())) {
                    error = language.code + "/" + page.name + ".txt: the link '" + link + "' leads nowhere";
                    return false;
                }
            }
        }
    }
    // Each language must match languages[0] in page count, in names in the same order, and in
    // anchors compared as sets, so heading order may differ. With one language, nothing is
    // compared.
    for (size_t i = 1; i < languages.size(); ++i) {
        const Language& a = languages[0];
        const Language& b = languages[i];
        if (a.pages.size() != b.pages.size()) {
            error = b.code + ": not the pages of " + a.code;
            return false;
        }
        for (size_t p = 0; p < a.pages.size(); ++p) {
            if (a.pages[p].name != b.pages[p].name) {
                error = b.code + ": page '" + b.pages[p].name + "' where " + a.code + " has '" + a.pages[p].name + "'";
                return false;
            }
            std::set<std::string> x(a.pages[p].anchors.begin(), a.pages[p].anchors.end());
            std::set<std::string> y(b.pages[p].anchors.begin(), b.pages[p].anchors.end());
            if (x != y) {
                // Lists ids found only in the first language, then ids found only in the other,
                // each in sorted order, e.g. " layers (only en) ebenen (only de)".
                std::string differ;
                for (const std::string& id : x)
                    if (!y.count(id))
                        differ += " " + id + " (only " + a.code + ")";
                for (const std::string& id : y)
                    if (!x.count(id))
                        differ += " " + id + " (only " + b.code + ")";
                error = b.code + "/" + b.pages[p].name + ".txt: other headings than " + a.code + ":" + differ;
                return false;
            }
        }
    }
    return true;
}

// Wraps the body in a full document: the title, a nav of this language's pages with the current
// page marked, links to the same page in each other language, then an h1. Pages sit one folder
// below the stylesheet, hence the "../" paths.
std::string RenderPage(const Language& language, const Page& page, const std::vector<Language>& languages)
{
    std::string html = "<!DOCTYPE html>\n<html lang=\"" + language.code + "\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
                       InlineHtml(page.title) + " \xE2\x80\x93 " + Escape(language.heading) +
                       "</title>\n<link rel=\"stylesheet\" href=\"../style.css\">\n</head>\n<body>\n<nav>\n<p class=\"help\">" +
                       Escape(language.heading) + "</p>\n<ul>\n";
    for (const Page& p : language.pages) {
        html += "<li><a href=\"" + p.name + ".html\"" + (p.name == page.name ? " aria-current=\"page\"" : "") + ">" +
                InlineHtml(p.title) + "</a></li>\n";
    }
    html += "</ul>\n<p class=\"languages\">";
    for (const Language& other : languages)
        if (other.code != language.code)
            html += "<a href=\"../" + other.code + "/" + page.name + ".html\" hreflang=\"" + other.code + "\">" +
                    Escape(other.label) + "</a> ";
    html += "</p>\n</nav>\n<main>\n<h1>" + InlineHtml(page.title) + "</h1>\n" + page.body + "</main>\n</body>\n</html>\n";
    return html;
}

// Every language is read and checked before anything is written, so a markup or link error leaves
// output untouched. The stylesheet is written first, then each language's folder.
bool BuildHelp(const std::string& source, const std::vector<std::string>& codes, const std::string& output,
               std::string& error)
{
    std::vector<Language> languages;
    for (const std::string& code : codes) {
        Language language;
        if (!ReadLanguage(source + "/" + code, code, language, error))
            return false;
        languages.push_back(std::move(language));
    }
    if (!CheckLanguages(languages, error))
        return false;
    std::error_code ec;
    std::string css;
    if (!ReadFile(source + "/style.css", css)) {
        error = source + "/style.css: cannot be read";
        return false;
    }
    // Folder errors go into ec and are not checked here; a folder that could not be made shows up
    // as a failed write.
    std::filesystem::create_directories(output, ec);
    auto write = [&](const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        // The stream state after close() reports both a file that could not be opened and a failed
        // write.
        if (!out) {
            error = path + ": cannot be written";
            return false;
        }
        return true;
    };
    if (!write(output + "/style.css", css))
        return false;
    for (const Language& language : languages) {
        const std::string folder = output + "/" + language.code;
        std::filesystem::create_directories(folder, ec);
        for (const Page& page : language.pages)
            if (!write(folder + "/" + page.name + ".html", RenderPage(language, page, languages)))
                return false;
    }
    return true;
}

} // namespace help
