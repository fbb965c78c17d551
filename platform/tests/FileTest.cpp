/*
 * Tests the platform file layer. They cover the File wrapper (open modes, 64-bit positions,
 * failures reported as return values plus LastError, advisory locks and IsAt) and whole-file
 * reading with a byte limit. They also cover AtomicFileWriter, which writes a hidden temporary
 * beside the target and puts it in place only on Commit. Other cases check which links, pipes,
 * folders and read-only files at the target are refused, and with which errno. The save journal is
 * a folder of notes that RemoveKilledSaveFiles uses to delete temporaries left by processes that
 * died mid-save. Each test works in its own TestFolder, and the journal tests clear the global
 * journal folder through a guard object.
 */
#include "platform/File.h"
#include "platform/FileProblem.h"
#include "platform/SaveJournal.h"

#include "EndlessPipe.h"
#include "LinkEnds.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace platform::test;

TEST(File, WriteSeekReadAndSize)
{
    TestFolder dir;
    String16 path = dir.Path(u"data.bin");
    File f;
    // CreateNew succeeds here only because TestFolder gives an empty folder; on an existing name
    // it fails with EEXIST, as FailuresAreReturnValues checks.
    ASSERT_TRUE(f.Open(path, FileMode::CreateNew));
    ASSERT_TRUE(f.Write("0123456789", 10));
    EXPECT_EQ(f.Size(), 10);
    ASSERT_TRUE(f.Close());

    ASSERT_TRUE(f.Open(path, FileMode::ReadWrite));
    // On the 10-byte file, -3 from the end lands at 7, so the read below returns only the last
    // three bytes although the buffer holds 8.
    ASSERT_TRUE(f.Seek(-3, SeekFrom::End));
    EXPECT_EQ(f.Tell(), 7);
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, sizeof(buf)), 3);
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_EQ(f.Read(buf, sizeof(buf)), 0) << "end of file";
    // A one-argument Seek counts from the start. "ab" at 2 overwrites bytes 2 and 3, and
    // SetSize(6) cuts off "6789", which gives "01ab45".
    ASSERT_TRUE(f.Seek(2));
    ASSERT_TRUE(f.Write("ab", 2));
    ASSERT_TRUE(f.SetSize(6));
    ASSERT_TRUE(f.Close());
    EXPECT_EQ(ReadText(path), "01ab45");

    // OpenAlways keeps, CreateAlways empties.
    ASSERT_TRUE(f.Open(path, FileMode::OpenAlways));
    EXPECT_EQ(f.Size(), 6);
    // The test expects Open to succeed on a File that is still open from the line above.
    ASSERT_TRUE(f.Open(path, FileMode::CreateAlways));
    EXPECT_EQ(f.Size(), 0);
}

TEST(File, OffsetsAndSizesBeyondFourGigabytes)
{
    TestFolder dir;
    File f;
    ASSERT_TRUE(f.Open(dir.Path(u"big.bin"), FileMode::CreateAlways));
    // 5 << 30 is 5,368,709,120; adding 17 gives an offset beyond 2^32, so a position or size cut
    // to 32 bits would show as a wrong value in the checks below.
    const int64_t far = (int64_t(5) << 30) + 17; // sparse: takes no real space
    ASSERT_TRUE(f.Seek(far));
    ASSERT_TRUE(f.Write("x", 1));
    // One byte written at offset far makes the size far + 1 and leaves the position just after
    // that byte.
    EXPECT_EQ(f.Size(), far + 1);
    EXPECT_EQ(f.Tell(), far + 1);
    ASSERT_TRUE(f.Close());
    ASSERT_TRUE(f.Open(dir.Path(u"big.bin"), FileMode::Read));
    // After reopening, a negative seek from an end beyond 4 GiB must still reach the single
    // written byte.
    ASSERT_TRUE(f.Seek(-1, SeekFrom::End));
    char c = 0;
    ASSERT_TRUE(f.ReadExact(&c, 1));
    EXPECT_EQ(c, 'x');
}

TEST(File, FailuresAreReturnValues)
{
    TestFolder dir;
    String16 existing = dir.Path(u"exists.txt");
    ASSERT_TRUE(WriteText(existing, "abc"));
    ASSERT_TRUE(CreateFolder(dir.Path(u"folder")));
    // A named pipe opened for reading normally blocks until a writer appears, so Open has to
    // reject it by node type before any blocking open.
    ASSERT_EQ(mkfifo((dir.Native() + "/pipe.jpg").c_str(), 0600), 0);
    // Bytes without end behind a photo's name, as a device gives them.
    testutil::EndlessPipe endless(dir.Native() + "/endless");
    ASSERT_TRUE(endless.Ok());
    // device.jpg is a relative link to the endless source, so Open must follow the link and still
    // refuse what lies behind it.
    ASSERT_EQ(symlink("endless", (dir.Native() + "/device.jpg").c_str()), 0);

    // Each case pairs a path and mode with the errno that LastError must report after the failed
    // Open.
    struct OpenCase { String16 path; FileMode mode; int error; };
    const OpenCase opens[] = {
        {dir.Path(u"missing.txt"), FileMode::Read, ENOENT},
        {dir.Path(u"missing.txt"), FileMode::ReadWrite, ENOENT},
        {dir.Path(u"no/such/folder.txt"), FileMode::CreateAlways, ENOENT},
        {existing, FileMode::CreateNew, EEXIST},
        {dir.Path(u"folder"), FileMode::Read, EISDIR},
        {dir.Path(u"pipe.jpg"), FileMode::Read, EINVAL},   // refused at once, not waited on
        {dir.Path(u"device.jpg"), FileMode::Read, EINVAL}, // endless: never a file to read
        {u"", FileMode::Read, ENOENT},
    };
    // A fresh File for each case, so one case's error cannot carry into the next; IsOpen must be
    // false after every failure.
    for (const OpenCase& c : opens) {
        File f;
        EXPECT_FALSE(f.Open(c.path, c.mode)) << Utf16ToUtf8(c.path);
        EXPECT_EQ(f.LastError(), c.error) << Utf16ToUtf8(c.path);
        EXPECT_FALSE(f.IsOpen());
    }

    char buf[4];
    // A File that was never opened fails every call: counting calls return -1, the others false,
    // and LastError reports EBADF.
    File closed;
    EXPECT_EQ(closed.Read(buf, 4), -1);
    EXPECT_FALSE(closed.Write("x", 1));
    EXPECT_FALSE(closed.Seek(0));
    EXPECT_EQ(closed.Tell(), -1);
    EXPECT_EQ(closed.Size(), -1);
    EXPECT_FALSE(closed.SetSize(0));
    EXPECT_EQ(closed.LastError(), EBADF);

    File readOnly;
    ASSERT_TRUE(readOnly.Open(existing, FileMode::Read));
    EXPECT_FALSE(readOnly.Write("x", 1));
    // Seek(-1) from the start names a position before the file and is refused even on an open
    // file.
    EXPECT_FALSE(readOnly.Seek(-1)) << "before the start";
    EXPECT_FALSE(readOnly.SetSize(-1));
    // ReadExact fails when fewer bytes than asked are there: the file has 3 and 4 are asked, where
    // Read would return a short count.
    EXPECT_FALSE(readOnly.ReadExact(buf, 4)) << "only 3 bytes there";

    File writeOnly;
    ASSERT_TRUE(writeOnly.Open(dir.Path(u"w.txt"), FileMode::CreateAlways));
    // CreateAlways gives a file open for writing only, so Read returns -1; the next check shows
    // the failed calls left exists.txt untouched.
    EXPECT_EQ(writeOnly.Read(buf, 1), -1);
    EXPECT_EQ(ReadText(existing), "abc");
}

TEST(File, ReadWholeFileHonoursTheLimit)
{
    TestFolder dir;
    ASSERT_TRUE(WriteText(dir.Path(u"a"), "12345"));
    // Brace initialisation makes a one-element vector holding 9, used to see whether a failed read
    // touches the output.
    std::vector<uint8_t> data{9};
    // The third argument is a byte limit. The 5-byte file fails with limit 4 and succeeds with
    // limit 5, so a file exactly at the limit is accepted.
    EXPECT_FALSE(ReadWholeFile(dir.Path(u"a"), data, 4));
    EXPECT_EQ(data, std::vector<uint8_t>{9}) << "left alone on failure";
    ASSERT_TRUE(ReadWholeFile(dir.Path(u"a"), data, 5));
    EXPECT_EQ(data.size(), 5u);
    // Without a limit argument, a missing file still makes the call fail.
    EXPECT_FALSE(ReadWholeFile(dir.Path(u"missing"), data));
}

namespace {

// Counts the entries ListFolder reports for "*" in the test folder; the writer tests use it to see
// that only the expected names remain.
size_t CountEntries(const TestFolder& dir)
{
    std::vector<FileInfo> all;
    ListFolder(dir.Path(), u"*", all);
    return all.size();
}

} // namespace

TEST(AtomicFileWriter, ReplacesWholeAndKeepsPermissions)
{
    TestFolder dir;
    String16 path = dir.Path(u"settings.txt");
    ASSERT_TRUE(WriteText(path, "old contents"));
    // The old file is given mode 0640, and after Commit the replacement must carry the same bits,
    // which the stat below checks.
    ASSERT_EQ(chmod((dir.Native() + "/settings.txt").c_str(), 0640), 0);

    AtomicFileWriter w;
    ASSERT_TRUE(w.Open(path));
    ASSERT_TRUE(w.Write("new", 3));
    // Write goes only to the temporary, so the target keeps its old contents until Commit.
    EXPECT_EQ(ReadText(path), "old contents") << "nothing changes before the commit";
    ASSERT_TRUE(w.Commit());
    EXPECT_EQ(ReadText(path), "new");
    struct stat st {};
    ASSERT_EQ(stat((dir.Native() + "/settings.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(CountEntries(dir), 1u) << "no temporary file left";

    // A new file.
    ASSERT_TRUE(WriteWholeFileAtomic(dir.Path(u"fresh.txt"), std::vector<uint8_t>{'o', 'k'}));
    EXPECT_EQ(ReadText(dir.Path(u"fresh.txt")), "ok");
}

TEST(AtomicFileWriter, FolderSyncLeftToTheCallerStillReplacesWhole)
{
    TestFolder dir;
    const String16 path = dir.Path(u"photo.jpg");
    ASSERT_TRUE(WriteText(path, "old contents"));
    AtomicFileWriter w;
    // With folder sync turned off, Commit still puts the file in place; flushing the folder is
    // then the caller's own SyncFolder call, made below.
    w.SetFolderSync(false);
    ASSERT_TRUE(w.Open(path));
    ASSERT_TRUE(w.Write("new", 3));
    ASSERT_TRUE(w.Commit());
    EXPECT_EQ(ReadText(path), "new");
    EXPECT_EQ(CountEntries(dir), 1u) << "no temporary file left";
    EXPECT_TRUE(SyncFolder(dir.Native()));

    struct Case { const char* path; const char* folder; };
    const Case cases[] = {
        {"/home/u/a.jpg", "/home/u"}, {"/a.jpg", "/"}, {"a.jpg", "."}, {"sub/a.jpg", "sub"}, {"/home/u/", "/home/u"},
    };
    // NativeFolderOf gives everything before the last slash: "/" when that slash is the first
    // character, "." when there is no slash, and "/home/u" for the trailing-slash case.
    for (const Case& c : cases)
        EXPECT_EQ(NativeFolderOf(c.path), c.folder) << c.path;
    // Only a folder can be synced as one.
    EXPECT_FALSE(SyncFolder(dir.Native() + "/missing"));
    EXPECT_FALSE(SyncFolder(dir.Native() + "/photo.jpg"));
}

TEST(AtomicFileWriter, FailureLeavesTheOriginal)
{
    TestFolder dir;
    String16 path = dir.Path(u"photo.jpg");
    ASSERT_TRUE(WriteText(path, "original"));

    {   // Dropped without commit.
        AtomicFileWriter w;
        ASSERT_TRUE(w.Open(path));
        ASSERT_TRUE(w.Write("partial", 7));
    }
    EXPECT_EQ(ReadText(path), "original");
    EXPECT_EQ(CountEntries(dir), 1u);

    {   // The disk fills up in the middle: the file size limit makes write() fail as ENOSPC would.
        // Ignoring SIGXFSZ makes a write past the file size limit fail with EFBIG instead of
        // ending the test process.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit old {};
        getrlimit(RLIMIT_FSIZE, &old);
        struct rlimit small = old;
        // Only the soft limit drops, to 4096 bytes, so the 64 KiB write below passes it partway.
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        AtomicFileWriter w;
        bool opened = w.Open(path);
        std::vector<char> big(64 * 1024, 'z');
        bool wrote = opened && w.Write(big.data(), big.size());
        // After the failed write, both a further small write and the Commit must fail, and
        // LastError still reports the first error, EFBIG.
        bool later = w.Write("more", 4);
        bool committed = w.Commit();
        // The old limit is restored before any ASSERT, so a failing check cannot leave the
        // 4096-byte limit on the rest of the run.
        setrlimit(RLIMIT_FSIZE, &old);
        ASSERT_TRUE(opened);
        EXPECT_FALSE(wrote);
        EXPECT_FALSE(later) << "a spoilt file stays spoilt";
        EXPECT_FALSE(committed);
        EXPECT_EQ(w.LastError(), EFBIG);
    }
    EXPECT_EQ(ReadText(path), "original");
    EXPECT_EQ(CountEntries(dir), 1u);

    {   // A folder stands at the target: refused at once, or at the commit when it came later.
        ASSERT_TRUE(CreateFolder(dir.Path(u"taken")));
        ASSERT_TRUE(WriteText(dir.Path(u"taken/inside"), "keep"));
        AtomicFileWriter w;
        // A folder already at the target is refused by Open itself, with EISDIR.
        EXPECT_FALSE(w.Open(dir.Path(u"taken")));
        EXPECT_EQ(w.LastError(), EISDIR);
        AtomicFileWriter later;
        ASSERT_TRUE(later.Open(dir.Path(u"later")));
        ASSERT_TRUE(later.Write("x", 1));
        // This folder appears only after Open, so the refusal comes at Commit, again with EISDIR,
        // and the folder is left in place.
        ASSERT_TRUE(CreateFolder(dir.Path(u"later")));
        EXPECT_FALSE(later.Commit());
        EXPECT_EQ(later.LastError(), EISDIR);
        EXPECT_TRUE(IsDirectory(dir.Path(u"taken")));
        EXPECT_TRUE(IsDirectory(dir.Path(u"later")));
        EXPECT_EQ(ReadText(dir.Path(u"taken/inside")), "keep");
        ASSERT_TRUE(RemoveFolder(dir.Path(u"later")));
    }
    // Two entries remain, photo.jpg and taken; "later" was removed above.
    EXPECT_EQ(CountEntries(dir), 2u);

    {   // No-replace commit refuses an existing target.
        AtomicFileWriter w;
        ASSERT_TRUE(w.Open(path));
        ASSERT_TRUE(w.Write("x", 1));
        // Commit(false) asks not to replace; since photo.jpg exists it fails with EEXIST and the
        // original stays.
        EXPECT_FALSE(w.Commit(false));
        EXPECT_EQ(w.LastError(), EEXIST);
    }
    EXPECT_EQ(ReadText(path), "original");
    EXPECT_EQ(CountEntries(dir), 2u);

    // A folder that does not exist.
    AtomicFileWriter w;
    // Open fails when the target's folder does not exist, and a Commit on that writer fails as
    // well.
    EXPECT_FALSE(w.Open(dir.Path(u"nowhere/file")));
    EXPECT_FALSE(w.Commit());
}

TEST(AtomicFileWriter, ThroughALinkReplacesTheLinkedFile)
{
    TestFolder dir;
    ASSERT_TRUE(WriteText(dir.Path(u"real.txt"), "old"));
    // The link holds an absolute path to real.txt.
    ASSERT_EQ(symlink((dir.Native() + "/real.txt").c_str(), (dir.Native() + "/link.txt").c_str()), 0);
    // Writing through the link replaces the file it names, while the link itself stays a link, as
    // the lstat below confirms.
    ASSERT_TRUE(WriteWholeFileAtomic(dir.Path(u"link.txt"), std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(ReadText(dir.Path(u"real.txt")), "new");
    struct stat st {};
    ASSERT_EQ(lstat((dir.Native() + "/link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(AtomicFileWriter, ThroughALinkOnlyARegularFileOrNothingIsWritten)
{
    // The ways a save puts its file in place: the safe writer, a finished file put in place (the
    // JPEG saves and the batch), and the check the savers make before they encode.
    enum Way { Writer, PutInPlace, Check };
    for (const LinkEndCase& c : LinkEndsHere())
        for (Way way : {Writer, PutInPlace, Check}) {
            SCOPED_TRACE(std::string(c.name) + ", way " + std::to_string(int(way)));
            TestFolder dir;
            const std::string link = dir.Native() + "/settings.txt";
            LinkTo to(link, c.end);
            // A link ending at a folder is refused with EISDIR; every other end that is not
            // written is refused with EINVAL.
            const int refusal = c.end == LinkEnd::Folder ? EISDIR : EINVAL;
            if (way == Check) {
                // MayReplaceFile with false must agree with c.written; with true it accepts only a
                // regular file at the end of the link.
                EXPECT_EQ(MayReplaceFile(link, false), c.written);
                EXPECT_EQ(MayReplaceFile(link, true), c.end == LinkEnd::Regular);
                SaveTarget target;
                int error = -1;
                // FindSaveTarget succeeds with error 0 even for ends that are refused. The refusal
                // travels inside the SaveTarget as Replaceable and RefusalError, and its path is
                // the link's end.
                ASSERT_TRUE(FindSaveTarget(link, target, error));
                EXPECT_EQ(error, 0);
                EXPECT_TRUE(target.throughLink);
                EXPECT_EQ(target.path, to.End());
                EXPECT_EQ(target.Replaceable(), c.written);
                EXPECT_EQ(target.RefusalError(), c.written ? 0 : refusal);
                // The Check way writes nothing, so the link and its end must be exactly as LinkTo
                // made them.
                to.Check(false);
                continue;
            }
            if (way == Writer) {
                AtomicFileWriter w;
                const bool opened = w.Open(FromNativePath(link));
                EXPECT_EQ(opened, c.written);
                EXPECT_EQ(opened && w.Write("new", 3) && w.Commit(), c.written);
                if (!c.written) {
                    EXPECT_EQ(w.LastError(), refusal);
                }
            } else {
                const String16 finished = dir.Path(u".settings.txt.1.tmp");
                ASSERT_TRUE(WriteText(finished, "new"));
                // errno is cleared first so the value read after PutFileInPlace is the one that
                // call set.
                errno = 0;
                const bool put = PutFileInPlace(finished, FromNativePath(link));
                const int error = errno;
                EXPECT_EQ(put, c.written);
                if (!put) {
                    EXPECT_EQ(error, refusal);
                    // A refused PutFileInPlace leaves the finished file at its own name, so the
                    // test deletes it itself.
                    EXPECT_EQ(ReadText(finished), "new") << "a refused file stays where it was";
                    ASSERT_TRUE(DeleteFile(finished));
                }
            }
            to.Check(c.written);
            if (c.written) {
                EXPECT_EQ(ReadText(FromNativePath(to.End())), "new");
            }
        }
}

TEST(AtomicFileWriter, NodesThatAreNoFilesAndLinksThatCannotBeFollowed)
{
    TestFolder dir;
    const std::string native = dir.Native();
    ASSERT_TRUE(WriteText(dir.Path(u"real.txt"), "old"));
    ASSERT_EQ(mkfifo((native + "/pipe").c_str(), 0600), 0);
    ASSERT_TRUE(CreateFolder(dir.Path(u"folder")));
    ASSERT_TRUE(CreateFolder(dir.Path(u"sub")));
    ASSERT_EQ(symlink("loop-b", (native + "/loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", (native + "/loop-b").c_str()), 0);
    ASSERT_EQ(symlink("real.txt", (native + "/near").c_str()), 0);
    ASSERT_EQ(symlink((native + "/near").c_str(), (native + "/far").c_str()), 0);
    ASSERT_EQ(symlink("../real.txt", (native + "/sub/up").c_str()), 0);
    ASSERT_EQ(symlink("pipe", (native + "/near-pipe").c_str()), 0);
    struct Case {
        const char* name;
        int error; // 0: written into real.txt
    } cases[] = {
        {"pipe", EINVAL},          // the path itself is no file: not even a pipe of our own is replaced
        {"folder", EISDIR},
        {"loop-a", ELOOP},
        {"far", 0},                // two links, relative and absolute, to the file
        {"sub/up", 0},             // a relative link counts from its own folder
        {"near-pipe", EINVAL},
    };
    // real.txt is reset to "old" for each case, so a case that writes cannot make the next case's
    // "old" check pass or fail wrongly.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteText(dir.Path(u"real.txt"), "old"));
        AtomicFileWriter w;
        // && stops at the first failing step. LastError must then equal the case's errno,
        // including 0 for the cases that write.
        const bool written = w.Open(dir.Path(Utf8ToUtf16(c.name))) && w.Write("new", 3) && w.Commit();
        EXPECT_EQ(written, c.error == 0);
        EXPECT_EQ(w.LastError(), c.error);
        EXPECT_EQ(ReadText(dir.Path(u"real.txt")), c.error == 0 ? "new" : "old");
        // MayReplaceFile with false agrees with the writer for every case here.
        EXPECT_EQ(MayReplaceFile(native + "/" + c.name, false), c.error == 0);
    }
    struct stat st {};
    // The pipe and every link, the loop included, must still be there unchanged: only the file at
    // the end of a link was replaced.
    ASSERT_EQ(lstat((native + "/pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    for (const char* link : {"far", "near", "sub/up", "loop-a"}) {
        ASSERT_EQ(lstat((native + "/" + link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }
    // Nine entries: real.txt, pipe, folder, sub, loop-a, loop-b, near, far and near-pipe; sub/up
    // lies inside sub.
    EXPECT_EQ(CountEntries(dir), 9u) << "no temporary file left";
}

// The "replace it?" question is asked only where a save would replace a file that is there: not
// for a free name, a link that leads nowhere, round in a circle or through more links than the
// system follows, nor for what is no file.
TEST(AtomicFileWriter, OnlyARegularFileAtTheEndOfTheLinksIsOneASaveReplaces)
{
    TestFolder dir;
    const std::string native = dir.Native();
    ASSERT_TRUE(WriteText(dir.Path(u"real.txt"), "old"));
    ASSERT_EQ(mkfifo((native + "/pipe").c_str(), 0600), 0);
    ASSERT_TRUE(CreateFolder(dir.Path(u"folder")));
    ASSERT_EQ(symlink("real.txt", (native + "/near").c_str()), 0);
    ASSERT_EQ(symlink((native + "/near").c_str(), (native + "/far").c_str()), 0);
    ASSERT_EQ(symlink("gone/out.txt", (native + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink("nothing.txt", (native + "/to-free-name").c_str()), 0);
    ASSERT_EQ(symlink("loop-b", (native + "/loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", (native + "/loop-b").c_str()), 0);
    ASSERT_EQ(symlink("pipe", (native + "/near-pipe").c_str()), 0);
    // 41 links, one more than the system follows, to the file.
    for (int i = 1; i <= 41; ++i)
        ASSERT_EQ(symlink(i == 41 ? "real.txt" : ("chain-" + std::to_string(i + 1)).c_str(),
                          (native + "/chain-" + std::to_string(i)).c_str()), 0);
    // chain-i reaches real.txt across 42 - i links, so chain-1 needs 41 (refused) and chain-2
    // needs 40 (followed).
    struct Case {
        const char* name;
        bool replaces;
    } cases[] = {
        {"real.txt", true}, {"far", true}, {"chain-2", true}, // 40 links are followed
        {"free.txt", false}, {"dangling", false}, {"to-free-name", false}, {"loop-a", false},
        {"chain-1", false}, {"folder", false}, {"pipe", false}, {"near-pipe", false},
    };
    // The answer is true only where the path, after its links, ends at an existing regular file; a
    // free name, a broken, circular or too-long chain, a folder or a pipe all give false.
    for (const Case& c : cases)
        EXPECT_EQ(SaveWouldReplaceFile(dir.Path(Utf8ToUtf16(c.name))), c.replaces) << c.name;
    // The empty path gives false as well.
    EXPECT_FALSE(SaveWouldReplaceFile(u""));
}

TEST(AtomicFileWriter, ALinkPlantedInASharedStickyFolderByAnotherUserIsNotFollowed)
{
    // The system's own rule for /tmp and its kind (fs.protected_symlinks): a link there is
    // followed only when it is the user's or the folder owner's.
    TestFolder dir;
    const std::string shared = dir.Native() + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    // Mode 01777 makes the folder writable by everyone with the sticky bit set, as /tmp is.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_TRUE(WriteText(dir.Path(u"victim.txt"), "old"));
    const std::string link = shared + "/out.jpg";
    ASSERT_EQ(symlink((dir.Native() + "/victim.txt").c_str(), link.c_str()), 0);
    // An id 4321 above the test's own user stands for another user. lchown to it works only with
    // privilege, so otherwise the test is skipped.
    const uid_t other = geteuid() + 4321;
    if (lchown(link.c_str(), other, uid_t(-1)) != 0)
        GTEST_SKIP() << "a link of another user cannot be made here (not root)";
    AtomicFileWriter w;
    EXPECT_FALSE(w.Open(FromNativePath(link)));
    // The writer refuses the link with EACCES, MayReplaceFile agrees, and victim.txt is untouched.
    EXPECT_EQ(w.LastError(), EACCES);
    EXPECT_FALSE(MayReplaceFile(link, false));
    EXPECT_EQ(ReadText(dir.Path(u"victim.txt")), "old");
    // The folder's owner may link there: the link is followed.
    ASSERT_EQ(chown(shared.c_str(), other, uid_t(-1)), 0);
    EXPECT_TRUE(WriteWholeFileAtomic(FromNativePath(link), std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(ReadText(dir.Path(u"victim.txt")), "new");
}

TEST(File, AdvisoryLockIsSeenByEveryOtherOpenUntilClosed)
{
    TestFolder folder;
    const String16 path = folder.Path(u"locked");
    File owner, other;
    ASSERT_TRUE(owner.Open(path, FileMode::OpenAlways));
    // TryLock(true) takes the exclusive lock; the false calls below take the shared one.
    ASSERT_TRUE(owner.TryLock(true));
    ASSERT_TRUE(other.Open(path, FileMode::Read));
    // A second File on the same path is a separate open, so the lock conflicts even within one
    // process, and TryLock returns false instead of waiting.
    EXPECT_FALSE(other.TryLock(true)) << "another open of the same file";
    EXPECT_FALSE(other.TryLock(false));
    // IsAt checks whether the open file is still the one the path names.
    EXPECT_TRUE(owner.IsAt(path));
    ASSERT_TRUE(owner.Unlock());
    EXPECT_TRUE(other.TryLock(false)) << "shared once the owner let go";
    ASSERT_TRUE(other.Unlock());
    ASSERT_TRUE(owner.TryLock(true));
    // Close releases the lock without an Unlock call.
    owner.Close();
    EXPECT_TRUE(other.TryLock(true)) << "closing releases the lock";

    // A file deleted (or replaced) after it was opened is no longer the one the path names.
    ASSERT_TRUE(DeleteFile(path));
    // After the delete, and again after a new file takes the same name, IsAt is false: the open
    // File still refers to the old file.
    EXPECT_FALSE(other.IsAt(path));
    ASSERT_TRUE(WriteText(path, "new"));
    EXPECT_FALSE(other.IsAt(path));
    File closed;
    // TryLock on a File that is not open fails.
    EXPECT_FALSE(closed.TryLock(true));
}

TEST(AtomicFileWriter, ReadOnlyTargetsAreRefused)
{
    TestFolder dir;
    const std::string native = dir.Native();
    ASSERT_TRUE(WriteText(dir.Path(u"real.txt"), "keep"));
    ASSERT_EQ(symlink((native + "/real.txt").c_str(), (native + "/link.txt").c_str()), 0);
    struct Case { const char* name; mode_t mode; bool replaced; };
    // Run as root too: the mode bits decide, not what root could force.
    const Case cases[] = {
        {"real.txt", 0444, false},
        {"real.txt", 0400, false},
        {"link.txt", 0444, false}, // through a link the linked file's bits count
        {"real.txt", 0200, true},
        {"real.txt", 0644, true},
        {"new.txt", 0, true}, // a new file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.mode));
        ASSERT_TRUE(WriteText(dir.Path(u"real.txt"), "keep"));
        // A mode of 0 marks the new-file case, in which real.txt keeps 0644.
        ASSERT_EQ(chmod((native + "/real.txt").c_str(), c.mode ? c.mode : 0644), 0);
        AtomicFileWriter w;
        const bool opened = w.Open(dir.Path(Utf8ToUtf16(c.name)));
        EXPECT_EQ(opened, c.replaced);
        // A read-only target is refused at Open with EACCES, before anything is written.
        if (!opened) {
            EXPECT_EQ(w.LastError(), EACCES);
        } else {
            ASSERT_TRUE(w.Write("new", 3));
            ASSERT_TRUE(w.Commit());
        }
        // Mode 0644 is restored so the next case's WriteText can rewrite real.txt.
        chmod((native + "/real.txt").c_str(), 0644);
        const std::string target = std::string(c.name) == "new.txt" ? "new.txt" : "real.txt";
        EXPECT_EQ(ReadText(dir.Path(Utf8ToUtf16(target))), c.replaced ? "new" : "keep");
        // new.txt is removed so each case ends with only real.txt and link.txt, which the count of
        // 2 checks.
        std::remove((native + "/new.txt").c_str());
        EXPECT_EQ(CountEntries(dir), 2u) << "no temporary file left";
    }
}

TEST(AtomicFileWriter, ALockedNewFileIsNeverAtTheTargetUnlocked)
{
    TestFolder dir;
    const String16 path = dir.Path(u"status");
    File held;
    // Two rounds, so the second Commit replaces a file that the first round's File still holds
    // locked.
    for (const char* text : {"first", "second"}) {
        AtomicFileWriter w;
        ASSERT_TRUE(w.Open(path));
        ASSERT_TRUE(w.Write(text, std::strlen(text)));
        // LockNew locks the temporary before Commit, so the file is already locked when it appears
        // at the target.
        ASSERT_TRUE(w.LockNew());
        File next;
        // Passing a File makes Commit hand over the placed file still open, which keeps its lock.
        ASSERT_TRUE(w.Commit(true, &next));
        ASSERT_TRUE(next.IsOpen()) << "kept open";
        EXPECT_TRUE(next.IsAt(path));
        File other;
        ASSERT_TRUE(other.Open(path, FileMode::Read));
        // A fresh open of the path cannot take even a shared lock.
        EXPECT_FALSE(other.TryLock(false)) << "locked from the first moment at the target";
        EXPECT_EQ(ReadText(path), text);
        // The previous round's File is given up only after the new file is in place and locked, so
        // the path never names an unlocked file.
        held = std::move(next); // the old one goes only now
    }
    held.Close();
    File other;
    ASSERT_TRUE(other.Open(path, FileMode::Read));
    EXPECT_TRUE(other.TryLock(true));
    // Only status remains; no temporary from either round is left.
    EXPECT_EQ(CountEntries(dir), 1u);
}

namespace {

// A temporary file left the way a killed save leaves it: a child process opens a writer, writes
// and ends without commit or clean-up. Returns the child's id (no longer running).
pid_t KilledSave(const String16& target)
{
    const pid_t child = fork();
    if (child == 0) {
        static AtomicFileWriter w; // never destroyed: _exit runs no clean-up
        if (!w.Open(target) || !w.Write("half", 4))
            _exit(1);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // waitpid reaps the child, so the returned id names a process that has ended; -1 if the child
    // did not exit with status 0.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? child : -1;
}

// Sorted names of all entries in a folder, hidden ones included, without "." and ".."; a folder
// that cannot be opened gives an empty list.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(AtomicFileWriter, JournalRemovesWhatKilledSavesLeftAndNothingElse)
{
    TestFolder dir;
    const std::string photos = dir.Native() + "/photos", journal = dir.Native() + "/saves";
    ASSERT_EQ(mkdir(photos.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(journal.c_str(), 0700), 0);
    // The journal folder is a global setting; Off's destructor resets it to empty on every way out
    // of the test, failed ASSERTs included.
    SetSaveJournalFolder(FromNativePath(journal));
    struct Off { ~Off() { SetSaveJournalFolder({}); } } off;
    const String16 photo = FromNativePath(photos + "/a.jpg");
    ASSERT_TRUE(WriteText(photo, "photo"));

    // A save that ends either way leaves no note.
    {
        AtomicFileWriter w;
        ASSERT_TRUE(w.Open(photo));
        // Open adds its note before any byte is written.
        EXPECT_EQ(Names(journal).size(), 1u) << "noted while in flight";
        ASSERT_TRUE(w.Write("photo", 5));
        ASSERT_TRUE(w.Commit());
    }
    {
        AtomicFileWriter w;
        ASSERT_TRUE(w.Open(photo));
    }
    // Both the committed save and the writer dropped without Commit removed their notes.
    EXPECT_TRUE(Names(journal).empty());

    // Two killed saves.
    const pid_t dead1 = KilledSave(photo);
    const pid_t dead2 = KilledSave(FromNativePath(photos + "/b.png"));
    ASSERT_GT(dead1, 0);
    ASSERT_GT(dead2, 0);
    // photos holds a.jpg and one temporary per killed save, and journal holds one note per killed
    // save.
    ASSERT_EQ(Names(photos).size(), 3u);
    ASSERT_EQ(Names(journal).size(), 2u);
    // Notes that must not lead to a removal: a running program's save in flight, a note that
    // names a user's file, one that names a folder of the temporary form.
    const std::string live = std::to_string(getppid()) + "-1";
    const std::string liveFile = photos + "/.c.jpg." + live + ".tmp";
    ASSERT_TRUE(WriteText(FromNativePath(liveFile), "in flight"));
    ASSERT_EQ(symlink(liveFile.c_str(), (journal + "/" + live).c_str()), 0);
    const std::string user = photos + "/user.jpg";
    ASSERT_TRUE(WriteText(FromNativePath(user), "mine"));
    // A note from a dead process that points to user.jpg, a name not of the temporary form, must
    // not lead to a removal.
    ASSERT_EQ(symlink(user.c_str(), (journal + "/" + std::to_string(dead1) + "-77").c_str()), 0);
    // A folder named in the temporary form and noted by a dead process must also be kept.
    const std::string folder = photos + "/.d.jpg." + std::to_string(dead1) + "-78.tmp";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(symlink(folder.c_str(), (journal + "/" + std::to_string(dead1) + "-78").c_str()), 0);
    // A file of the temporary form that no note names (a user's, or another program's).
    const std::string unnoted = photos + "/.e.jpg." + std::to_string(dead2) + "-9.tmp";
    ASSERT_TRUE(WriteText(FromNativePath(unnoted), "unnoted"));

    // A run that started before the killed saves removes nothing: they may be its own.
    const int64_t now = int64_t(time(nullptr));
    // The argument is the run's start time. A start 60 s ago predates the killed saves, which
    // could be that run's own, so nothing goes and all 7 entries remain.
    EXPECT_EQ(RemoveKilledSaveFiles(now - 60), 0u);
    EXPECT_EQ(Names(photos).size(), 7u);

    // With a start time 2 s ahead, both killed saves' temporaries are removed, and the returned
    // count is 2.
    EXPECT_EQ(RemoveKilledSaveFiles(now + 2), 2u);
    const std::vector<std::string> left = {".c.jpg." + live + ".tmp",
                                           ".d.jpg." + std::to_string(dead1) + "-78.tmp",
                                           ".e.jpg." + std::to_string(dead2) + "-9.tmp",
                                           "a.jpg", "user.jpg"};
    EXPECT_EQ(Names(photos), left);
    EXPECT_EQ(ReadText(photo), "photo");
    // The live note and dead1's two notes stay, while the two killed saves' own notes are gone.
    EXPECT_EQ(Names(journal).size(), 3u) << "the notes that removed nothing stay";
    // The killed save to b.png never reached its target, and removing its temporary does not
    // create one.
    EXPECT_FALSE(PathExists(FromNativePath(photos + "/b.png")));
}

// Savers that write a hidden file of their own beside the target (keeping its extension, so the
// encoder sees the type) note it; one killed before its rename leaves a file the next run removes.
// Only noted names of that form go: never a user's file, nor a name of another form.
TEST(AtomicFileWriter, JournalRemovesKilledSaversOwnTemporaries)
{
    TestFolder dir;
    const std::string photos = dir.Native() + "/photos", journal = dir.Native() + "/saves";
    ASSERT_EQ(mkdir(photos.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(journal.c_str(), 0700), 0);
    SetSaveJournalFolder(FromNativePath(journal));
    struct Off { ~Off() { SetSaveJournalFolder({}); } } off;
    struct Case { const char* form; bool noted; };
    // %d: the saving process's id.
    const Case cases[] = {
        {".a.jpg.%d-0.tmp.jpg", true},  {".b.%d-3.tmp.png", true},  {".c.tif.%d-12.tmp", true},
        {"d.jpg.%d-0.tmp.jpg", false},  {".e.jpg.%d-.tmp.jpg", false}, {".%d-1.tmp.jpg", false},
        {".f.jpg.%d-1.tmp.muchtoolongextension", false}, {".g.jpg.%d-1.tmpx", false},
    };
    const pid_t child = fork();
    if (child == 0) {
        for (const Case& c : cases) {
            char name[128];
            // Each name carries the child's own id, so by the time the parent cleans up, every
            // note names a process that has ended.
            std::snprintf(name, sizeof name, c.form, int(getpid()));
            const String16 path = FromNativePath(photos + "/" + name);
            // Every file is written whether or not it was noted, so the files that remain show
            // that unnoted names are left alone.
            if (NoteSaveTemporary(path) != c.noted || !WriteText(path, "half a photo"))
                _exit(1);
        }
        _exit(0); // killed: nothing renamed or removed
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The three accepted names gave three notes.
    EXPECT_EQ(Names(journal).size(), 3u);
    // A user's file of the same form that nobody noted, and another user file.
    const std::string users = ".h.jpg." + std::to_string(child) + "-5.tmp.jpg";
    ASSERT_TRUE(WriteText(FromNativePath(photos + "/" + users), "mine"));
    ASSERT_TRUE(WriteText(FromNativePath(photos + "/a.jpg"), "photo"));
    // a.jpg is not of the temporary form, so NoteSaveTemporary refuses to note it.
    EXPECT_FALSE(NoteSaveTemporary(FromNativePath(photos + "/a.jpg")));

    // All three noted temporaries are removed, and since every note led to a removal, the journal
    // ends empty.
    EXPECT_EQ(RemoveKilledSaveFiles(int64_t(time(nullptr)) + 2), 3u);
    std::vector<std::string> left = {"a.jpg", users};
    for (const Case& c : cases)
        if (!c.noted) {
            char name[128];
            std::snprintf(name, sizeof name, c.form, int(child));
            left.push_back(name);
        }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(Names(photos), left);
    EXPECT_TRUE(Names(journal).empty());
}

TEST(AtomicFileWriter, SavesOnSeveralThreadsLeaveNoNotes)
{
    TestFolder dir;
    const std::string journal = dir.Native() + "/saves";
    ASSERT_EQ(mkdir(journal.c_str(), 0700), 0);
    SetSaveJournalFolder(FromNativePath(journal));
    struct Off { ~Off() { SetSaveJournalFolder({}); } } off;
    std::vector<std::thread> threads;
    std::atomic<int> written{0};
    // Four threads make 25 saves each to their own file while sharing one journal folder; every
    // save must succeed and the journal must end empty.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                const std::string text = std::to_string(t) + "-" + std::to_string(i);
                if (WriteWholeFileAtomic(dir.Path(Utf8ToUtf16("f" + std::to_string(t))),
                                         std::vector<uint8_t>(text.begin(), text.end())))
                    ++written;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(written.load(), 100);
    EXPECT_TRUE(Names(journal).empty());
    // Each thread's last save wins, so file f<t> holds "<t>-24".
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(ReadText(dir.Path(Utf8ToUtf16("f" + std::to_string(t)))), std::to_string(t) + "-24");
}
