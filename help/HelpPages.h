// The help's pages: a small markup of our own (help/README.md) made into plain HTML pages that
// any browser opens, one folder per language, with the links between pages checked.
#pragma once

#include <string>
#include <vector>

namespace help {

struct Page {
    std::string name; // the file name without ".html"
    std::string title;
    std::vector<std::string> anchors; // the ids of its headings, in order
    std::string body; // HTML of the content below the title
    std::vector<std::string> links; // the page-internal targets it links to ("page.html#id", "#id")
};

// One page's source to HTML. False with a message naming the line on a markup error.
bool ParsePage(const std::string& name, const std::string& source, Page& page, std::string& error);

// The text of one line of markup with its inline parts made HTML (escaped first).
std::string InlineHtml(const std::string& text, std::vector<std::string>* links = nullptr);

struct Language {
    std::string code; // "en": the folder name
    std::string label; // its own name, for the switch from the other languages
    std::string heading; // the help's name in it, before each page's title
    std::vector<Page> pages; // in the order of the contents
};

// Reads `folder/pages` (the label, the heading, then one page name a line) and each page's
// `<name>.txt`. False with a message.
bool ReadLanguage(const std::string& folder, const std::string& code, Language& language, std::string& error);

// Every link lands on a page and heading that exist, and every language has the same pages with
// the same headings (so that a page#id of the program works in every language).
bool CheckLanguages(const std::vector<Language>& languages, std::string& error);

// The whole HTML file of one page.
std::string RenderPage(const Language& language, const Page& page, const std::vector<Language>& languages);

// The languages' folders under `source` to `<output>/<code>/<page>.html` and the shared
// `<output>/style.css`. False with a message; then nothing is relied on in `output`.
bool BuildHelp(const std::string& source, const std::vector<std::string>& codes, const std::string& output,
               std::string& error);

} // namespace help
