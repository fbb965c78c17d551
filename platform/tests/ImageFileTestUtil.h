// Small helpers for tests that make image files with outside tools and read them back.
#pragma once

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace testutil {

// A fresh folder per test, removed at the end.
class TempFolder {
public:
    TempFolder()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "zdtest-XXXXXX").string();
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        m_path = ::mkdtemp(buf.data());
    }
    ~TempFolder() { std::error_code ec; std::filesystem::remove_all(m_path, ec); }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    const std::string& path() const { return m_path; }
    size_t CountEntries() const
    {
        size_t n = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(m_path))
            ++n;
        return n;
    }

private:
    std::string m_path;
};

inline std::string Quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline int Shell(const std::string& command)
{
    return std::system((command + " >>\"${TMPDIR:-.}/tool-messages.log\" 2>&1").c_str());
}

inline std::string Output(const std::string& command)
{
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buf;
        size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
            out.append(buf.data(), n);
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

inline std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Makes a picture with ImageMagick (by full path: another convert may shadow it).
inline bool Convert(const std::string& args, const std::string& out)
{
    return Shell("/usr/bin/convert " + args + " " + Quote(out)) == 0;
}

inline std::string ExifTool(const std::string& args, const std::string& file)
{
    return Output("exiftool -s3 -n " + args + " " + Quote(file) + " 2>>\"${TMPDIR:-.}/tool-messages.log\"");
}

// The entropy-coded data of a JPEG: everything from the first start-of-scan marker on.
inline std::vector<uint8_t> JpegScanData(const std::vector<uint8_t>& file)
{
    for (size_t i = 2; i + 4 <= file.size();) {
        if (file[i] != 0xFF)
            return {};
        uint8_t marker = file[i + 1];
        if (marker == 0xDA)
            return std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(i), file.end());
        size_t len = (size_t(file[i + 2]) << 8) | file[i + 3];
        i += 2 + len;
    }
    return {};
}

// A JPEG segment (marker, length word, payload).
inline std::vector<uint8_t> SegmentBytes(uint8_t marker, const std::string& payload)
{
    const size_t length = payload.size() + 2;
    std::vector<uint8_t> s = { 0xFF, marker, uint8_t(length >> 8), uint8_t(length) };
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

// An APP2 multi-picture index of two pictures: the first (which holds the index) at 0, the
// second at secondAt, counted from the index's own TIFF header, as cameras write it.
inline std::vector<uint8_t> MultiPictureIndex(bool little, uint32_t firstSize, uint32_t secondSize, uint32_t secondAt)
{
    std::string p("MPF\0", 4);
    auto u16 = [&](uint16_t v) {
        p += char(little ? v : v >> 8);
        p += char(little ? v >> 8 : v);
    };
    auto u32 = [&](uint32_t v) {
        u16(uint16_t(little ? v : v >> 16));
        u16(uint16_t(little ? v >> 16 : v));
    };
    p += little ? "II" : "MM";
    u16(42);
    u32(8);
    u16(3); // version, number of pictures, their entries (after the directory: 8 + 2 + 36 + 4)
    u16(0xB000), u16(7), u32(4), p += "0100";
    u16(0xB001), u16(4), u32(1), u32(2);
    u16(0xB002), u16(7), u32(32), u32(50);
    u32(0);
    u32(0x20030000), u32(firstSize), u32(0), u16(0), u16(0);
    u32(0x00010001), u32(secondSize), u32(secondAt), u16(0), u16(0);
    return SegmentBytes(0xE2, p);
}

// IPTC datasets (record 2 unless given) as bytes: 0x1C, record, dataset, length, value.
inline std::string IptcDatasets(const std::vector<std::pair<int, std::string>>& sets, uint8_t record = 2)
{
    std::string out;
    for (const auto& [set, value] : sets)
        out += std::string("\x1C", 1) + char(record) + char(set) + char(value.size() >> 8) + char(value.size()) + value;
    return out;
}

// An AFCP trailer (AXS File Concatenation Protocol) for a file whose picture ends at
// `fileSize`, as its published layout has it: a header ("AXS!" big-endian or "AXS*"
// little-endian, version 1, the entry count, a zero checksum), twelve bytes an entry (name,
// size, offset from the start of the file), the entries' data, and the closing record (the
// signature, where the header is, a zero checksum).
inline std::vector<uint8_t> AfcpTrailer(uint32_t fileSize, const std::vector<std::pair<std::string, std::string>>& entries,
                                        bool bigEndian = true)
{
    std::string out;
    auto u16 = [&](uint16_t v) {
        out += char(bigEndian ? v >> 8 : v);
        out += char(bigEndian ? v : v >> 8);
    };
    auto u32 = [&](uint32_t v) {
        u16(uint16_t(bigEndian ? v >> 16 : v));
        u16(uint16_t(bigEndian ? v : v >> 16));
    };
    const std::string signature = bigEndian ? "AXS!" : "AXS*";
    out += signature;
    u16(1);
    u16(uint16_t(entries.size()));
    u32(0);
    uint32_t at = fileSize + 12 + uint32_t(entries.size()) * 12;
    for (const auto& [name, data] : entries) {
        out += name.substr(0, 4);
        u32(uint32_t(data.size()));
        u32(at);
        at += uint32_t(data.size());
    }
    for (const auto& entry : entries)
        out += entry.second;
    out += signature;
    u32(fileSize);
    u32(0);
    return std::vector<uint8_t>(out.begin(), out.end());
}

// While it is in force, files larger than bytes cannot be written by this process (as on a
// full disk); unlike a read-only folder, this stops root too.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
};

// A JPEG with the pointer to a sub-directory (in IFD0 or the Exif IFD) stored as another integer
// type, as some cameras write it; the offset stays the same. Empty when there is no such pointer.
inline std::vector<uint8_t> RetypedExifPointer(std::vector<uint8_t> jpeg, uint16_t tag, uint16_t type)
{
    const uint8_t exif[] = { 'E', 'x', 'i', 'f', 0, 0 };
    const auto found = std::search(jpeg.begin(), jpeg.end(), std::begin(exif), std::end(exif));
    if (found == jpeg.end())
        return {};
    uint8_t* tiff = &*found + 6;
    const bool little = tiff[0] == 'I';
    auto u16 = [&](size_t at) { return little ? uint16_t(tiff[at] | tiff[at + 1] << 8) : uint16_t(tiff[at] << 8 | tiff[at + 1]); };
    auto u32 = [&](size_t at) { return little ? uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16 : uint32_t(u16(at)) << 16 | u16(at + 2); };
    auto put16 = [&](size_t at, uint16_t v) {
        tiff[at] = uint8_t(little ? v : v >> 8);
        tiff[at + 1] = uint8_t(little ? v >> 8 : v);
    };
    auto entry = [&](size_t ifd, uint16_t wanted) -> size_t {
        for (size_t i = 0, n = u16(ifd); i < n; ++i)
            if (u16(ifd + 2 + 12 * i) == wanted)
                return ifd + 2 + 12 * i;
        return 0;
    };
    size_t at = entry(u32(4), tag);
    if (!at)
        at = entry(u32(entry(u32(4), 0x8769) + 8), tag);
    if (!at)
        return {};
    const uint32_t offset = u32(at + 8);
    put16(at + 2, type);
    if (type == 3 || type == 8) { // a two-byte value sits at the start of the field
        put16(at + 8, uint16_t(offset));
        put16(at + 10, 0);
    }
    return jpeg;
}

} // namespace testutil
