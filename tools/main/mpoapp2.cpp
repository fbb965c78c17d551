// zd_mpoapp2 <output>: "mpoApp2.dat", the two APP2 Multi-Picture Format segments (CIPA DC-007)
// the MPO writer puts after each picture's head. The first segment holds a little-endian MP
// header whose index IFD has exactly three tags (version, number of images, MP entry), so that
// its two 16-byte MP entries start at bytes 58 and 74 of the segment; the writer fills in the
// sizes and the second picture's offset. No byte 0xFF follows the first segment's marker: the
// writer finds the second segment by its 0xFF.
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

void U16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void U32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

void Tag(std::vector<uint8_t>& b, uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
{
    U16(b, tag);
    U16(b, type);
    U32(b, count);
    U32(b, value);
}

// Marker, big-endian length (without the marker), "MPF\0", then the little-endian TIFF header
// whose first IFD follows it at offset 8.
std::vector<uint8_t> SegmentStart()
{
    return {0xFF, 0xE2, 0, 0, 'M', 'P', 'F', 0, 'I', 'I', 0x2A, 0x00, 8, 0, 0, 0};
}

void SetLength(std::vector<uint8_t>& segment)
{
    const size_t n = segment.size() - 2;
    segment[2] = uint8_t(n >> 8);
    segment[3] = uint8_t(n);
}

constexpr uint16_t kUndefined = 7, kLong = 4;
// Disparity pictures of a multi-frame stereo pair; the first is the representative one.
constexpr uint32_t kDisparity = 0x020002, kRepresentative = 0x20000000;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zd_mpoapp2 <output>\n");
        return 2;
    }
    std::vector<uint8_t> a = SegmentStart();
    U16(a, 3);
    Tag(a, 0xB000, kUndefined, 4, uint32_t('0') | uint32_t('1') << 8 | uint32_t('0') << 16 | uint32_t('0') << 24);
    Tag(a, 0xB001, kLong, 1, 2);
    Tag(a, 0xB002, kUndefined, 32, 50); // the entries, 50 bytes after the TIFF header (segment byte 58)
    U32(a, 0);                          // no further IFD
    // Entry 1: attribute, size, offset 0 (the first picture), no dependants; entry 2 likewise.
    U32(a, kRepresentative | kDisparity);
    U32(a, 0);
    U32(a, 0);
    U16(a, 0);
    U16(a, 0);
    U32(a, kDisparity);
    U32(a, 0);
    U32(a, 0);
    U16(a, 0);
    U16(a, 0);
    SetLength(a);

    std::vector<uint8_t> b = SegmentStart();
    U16(b, 2);
    Tag(b, 0xB000, kUndefined, 4, uint32_t('0') | uint32_t('1') << 8 | uint32_t('0') << 16 | uint32_t('0') << 24);
    Tag(b, 0xB101, kLong, 1, 2); // the individual picture's number
    U32(b, 0);
    SetLength(b);

    for (size_t i = 1; i < a.size(); ++i)
        if (a[i] == 0xFF) {
            std::fprintf(stderr, "zd_mpoapp2: 0xFF inside the first segment at %zu\n", i);
            return 1;
        }
    FILE* f = std::fopen(argv[1], "wb");
    if (!f)
        return 1;
    bool ok = std::fwrite(a.data(), 1, a.size(), f) == a.size() && std::fwrite(b.data(), 1, b.size(), f) == b.size();
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : 1;
}
