// zd_ratiopresets <output>: the aspect-ratio presets the program folder ships ("lockratio.set")
// for the crop tool and the content-aware resize, read until the user saves a list of their own.
// Record size 72, then per record a UTF-16 name of 32 characters and width and height (32-bit,
// little-endian). The names are ratios, the same in every language.
#include "platform/File.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Preset {
    const char16_t* name;
    int32_t width, height;
};

constexpr Preset kPresets[] = {
    {u"1:1", 1, 1},   {u"3:2", 3, 2},   {u"2:3", 2, 3},     {u"4:3", 4, 3},   {u"3:4", 3, 4},
    {u"5:4", 5, 4},   {u"4:5", 4, 5},   {u"7:5", 7, 5},     {u"5:7", 5, 7},   {u"16:9", 16, 9},
    {u"9:16", 9, 16}, {u"16:10", 16, 10},
};

void PutI32(std::vector<uint8_t>& out, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zd_ratiopresets <output>\n");
        return 2;
    }
    constexpr size_t kRecord = 72;
    std::vector<uint8_t> file{uint8_t(kRecord & 0xFF), uint8_t(kRecord >> 8)};
    for (const Preset& p : kPresets) {
        const std::u16string name = p.name;
        for (size_t i = 0; i < 32; ++i) {
            const char16_t c = i < name.size() && i < 31 ? name[i] : 0;
            file.push_back(uint8_t(c));
            file.push_back(uint8_t(c >> 8));
        }
        PutI32(file, p.width);
        PutI32(file, p.height);
    }
    if (!platform::WriteWholeFileAtomic(platform::Utf8ToUtf16(argv[1]), file)) {
        std::fprintf(stderr, "%s: cannot write\n", argv[1]);
        return 1;
    }
    return 0;
}
