/*
 * Tests CDocFileStream and CDocMemStream through their public calls. A fixed-width write, a seek,
 * an overwrite in place and a read-back are checked against exact positions and sizes. Opening a
 * path in a missing folder, a pipe, a folder or a link to a pipe must fail in every mode. A write
 * limit, in memory or on disk, must fail and leave the stream failed for every later write.
 */
#include "imaging/DocStream.h"

#include "platform/tests/EndlessPipe.h"
#include "platform/tests/ImageFileTestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Widens each byte to a char16_t, so only ASCII paths come through unchanged; every name used here
// is ASCII.
std::u16string TempPath(const char* name)
{
    auto p = std::filesystem::temp_directory_path() / name;
    std::string s = p.string();
    return std::u16string(s.begin(), s.end());
}
} // namespace

TEST(DocStream, FileStreamReadsBackWhatWasWrittenAndSeeks)
{
    const std::u16string path = TempPath("zd-docstream-test.bin");
    CDocFileStream f;
    ASSERT_TRUE(f.Open(path, CDocFileStream::Mode::Create));
    EXPECT_TRUE(f.WriteU32(0x01020304));
    EXPECT_TRUE(f.WriteU16(0xA0B0));
    // 4 bytes of the U32 plus 2 of the U16.
    EXPECT_EQ(f.GetPosition(), 6u);
    ASSERT_TRUE(f.Close());

    ASSERT_TRUE(f.Open(path, CDocFileStream::Mode::ReadWrite));
    ASSERT_TRUE(f.Seek(4));
    EXPECT_TRUE(f.WriteU16(0x1234)); // overwrite in place
    ASSERT_TRUE(f.Seek(0));
    uint32_t a = 0;
    uint16_t b = 0;
    EXPECT_TRUE(f.ReadU32(a));
    EXPECT_TRUE(f.ReadU16(b));
    EXPECT_EQ(a, 0x01020304u);
    // The reopened stream overwrote bytes 4 and 5 in place, so b reads the new value and the size
    // stays 6.
    EXPECT_EQ(b, 0x1234);
    EXPECT_FALSE(f.ReadU16(b)) << "short read at the end";
    EXPECT_EQ(f.Size(), 6u);
    ASSERT_TRUE(f.Close());
    std::filesystem::remove(std::filesystem::temp_directory_path() / "zd-docstream-test.bin");

    // Create does not make the missing parent folder, so the open fails.
    EXPECT_FALSE(f.Open(TempPath("zd-no-such-dir/x.bin"), CDocFileStream::Mode::Create));
}

TEST(DocStream, FullDiskIsAFailureThatSticks)
{
    CDocMemStream m;
    // A limit of 5 lets the 4-byte write through; the 2-byte write would reach 6 bytes and fails.
    m.SetWriteLimit(5);
    EXPECT_TRUE(m.WriteU32(1));
    EXPECT_FALSE(m.WriteU16(2));
    EXPECT_TRUE(m.Failed());
    EXPECT_FALSE(m.WriteU8(3)) << "later writes fail too, even if they would fit";
}

TEST(DocStream, FullDiskFailsTheFileStream)
{
    const std::u16string path = TempPath("zd-docstream-full.bin");
    CDocFileStream f;
    ASSERT_TRUE(f.Open(path, CDocFileStream::Mode::Create));
    bool wrote, closed;
    {
        // The limit's scope covers only the write and the close, so it is lifted again before the
        // file is removed.
        testutil::FileSizeLimit full(1 << 20); // the disk fills after 1 MiB
        std::vector<uint8_t> block(4 << 20, 1);
        wrote = f.Write(block.data(), block.size());
        closed = f.Close();
    }
    // The test accepts the failure from either the write or the close, as long as the stream stays
    // failed.
    EXPECT_FALSE(wrote && closed);
    EXPECT_TRUE(f.Failed());
    std::filesystem::remove(std::filesystem::path(std::string(path.begin(), path.end())));
}

TEST(DocStream, OnlyRegularFilesAreOpened)
{
    // Bytes without end (as from a device), a folder or a pipe under a project's name are refused
    // in every mode, at once.
    testutil::TempFolder dir;
    testutil::EndlessPipe endless(dir / "endless");
    ASSERT_TRUE(endless.Ok());
    // The relative target resolves inside dir, so the .zdoc name leads to the endless pipe.
    ASSERT_EQ(symlink("endless", (dir / "device.zdoc").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "folder.zdoc").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((dir / "fifo.zdoc").c_str(), 0600), 0);
    for (const char* name : { "device.zdoc", "folder.zdoc", "fifo.zdoc" })
        for (auto mode : { CDocFileStream::Mode::Read, CDocFileStream::Mode::ReadWrite, CDocFileStream::Mode::Create }) {
            const std::string f = dir / name;
            CDocFileStream s;
            // The mode is printed as a number to show which of the three modes opened.
            EXPECT_FALSE(s.Open(std::u16string(f.begin(), f.end()), mode)) << f << " " << int(mode);
        }
}
