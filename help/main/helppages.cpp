// zd_helppages <source folder> <output folder> <language>...: the help's pages to HTML.
#include "help/HelpPages.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: zd_helppages SOURCE OUTPUT LANGUAGE...\n");
        return 2;
    }
    std::vector<std::string> codes(argv + 3, argv + argc);
    std::string error;
    if (!help::BuildHelp(argv[1], codes, argv[2], error)) {
        std::fprintf(stderr, "zd_helppages: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
