// Opening a file to read it as a regular file, appending to one, and the
// library's paths (cp1251) against the file system's names (UTF-8).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/Files.h"
#include "platform/TextCodec.h"
#include "support/TempDir.h"
#include "support/UnreadableFiles.h"

TEST(OpenRegularFile, ReadsARegularFileWithItsSize)
{
    qortest::TempDir dir;
    const std::string path = dir.Write("doc.xml", "  <product/>");
    long long size = -1;
    // Starts at a value that is no errno code, so that a write to it on success would show.
    int error = -1;
    std::FILE* f = qor::OpenRegularFile(path.c_str(), &size, &error);
    ASSERT_NE(f, nullptr);
    // Two spaces and the ten characters of the element make 12.
    EXPECT_EQ(size, 12);
    EXPECT_EQ(error, -1) << "untouched on success";
    char buf[32] = {};
    // All 12 bytes come back, so finding the size has not moved the read position away from the
    // start.
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 12u);
    EXPECT_STREQ(buf, "  <product/>");
    std::fclose(f);

    // An empty file is a success with size 0, not an error. The error pointer may be null.
    std::FILE* empty = qor::OpenRegularFile(dir.Write("empty.xml", "").c_str(), &size, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(size, 0);
    std::fclose(empty);

    int err = 0;
    // An empty path is reported as a missing file. A null path is refused too, even when there is
    // nowhere to store a size or a reason.
    EXPECT_EQ(qor::OpenRegularFile("", nullptr, &err), nullptr);
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(qor::OpenRegularFile(nullptr, nullptr, nullptr), nullptr);
}

namespace {
class OpenUnreadable : public ::testing::TestWithParam<qortest::UnreadableKind> {};
} // namespace

TEST_P(OpenUnreadable, IsRefusedAtOnceWithTheSystemsReason)
{
    if (qortest::RanUnprivileged(GetParam()))
        return;
    qortest::TempDir dir;
    const qortest::UnreadableFile file = qortest::MakeUnreadable(GetParam(), dir.Path());
    std::FILE* f = nullptr;
    int error = 0;
    // The time limit is part of the check: a plain open of a named pipe for reading waits until
    // someone opens it for writing, and the test would hang there.
    EXPECT_TRUE(qortest::ReturnsWithin(1000, file, [&] { f = qor::OpenRegularFile(file.path.c_str(), nullptr, &error); }));
    EXPECT_EQ(f, nullptr);
    // The expected code comes with the file that MakeUnreadable set up, so a new kind needs no
    // change here.
    EXPECT_EQ(error, file.error);
    if (f)
        std::fclose(f);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OpenUnreadable, qortest::AllUnreadableKinds(), qortest::UnreadableName);

namespace {
// A fixture of its own, because its list of kinds differs from the one used for reading.
class AppendRefused : public ::testing::TestWithParam<qortest::UnreadableKind> {};
} // namespace

// Only a regular file takes an append, and nothing else is waited on.
TEST_P(AppendRefused, AtOnceByAnythingButARegularFile)
{
    if (qortest::RanUnprivileged(GetParam()))
        return;
    qortest::TempDir dir;
    const qortest::UnreadableFile file = qortest::MakeUnreadable(GetParam(), dir.Path());
    // Starts as true, so that a call that never finished cannot pass for a refusal.
    bool ok = true;
    EXPECT_TRUE(qortest::ReturnsWithin(1000, file, [&] { ok = qor::AppendUtf8File(file.path.c_str(), "x\r\n"); }));
    EXPECT_FALSE(ok);
    if (file.fifo) {
        // Nor does a pipe that someone reads: nothing goes into it.
        int reader = open(file.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // O_NONBLOCK lets the reading end open without a writer and keeps the read below from
        // waiting.
        ASSERT_GE(reader, 0);
        EXPECT_FALSE(qor::AppendUtf8File(file.path.c_str(), "x\r\n"));
        char buf[8];
        // 0 means that no writer has the pipe open, and -1 that there is nothing to read yet or an
        // error. Only a positive count would show that bytes got into the pipe.
        EXPECT_LE(read(reader, buf, sizeof buf), 0);
        close(reader);
    }
}

// A missing file is made by the append.
INSTANTIATE_TEST_SUITE_P(Kinds, AppendRefused,
                         ::testing::Values(qortest::kFolder, qortest::kNoReadPermission, qortest::kNameTooLong,
                                           qortest::kNamedPipe, qortest::kDevice),
                         qortest::UnreadableName);

namespace {

// The library's text of a UTF-8 path.
std::string Lib(const std::string& utf8)
{
    // The conversion is checked with EXPECT because ASSERT returns without a value, which a
    // function that returns a string does not allow.
    std::string cp;
    EXPECT_TRUE(qor::Utf8ToCp1251(utf8, cp, false)) << utf8;
    return cp;
}

// Asks the system directly with the UTF-8 name, without the library's path conversion, so a wrong
// conversion cannot confirm itself. It is false both for a missing path and for one of another
// kind; S_IFMT strips the permission bits before the comparison.
bool OnDisk(const std::string& utf8, mode_t kind)
{
    struct stat st{};
    return stat(utf8.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// Reads the bytes unchanged, past the library as well. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string DiskContent(const std::string& utf8)
{
    std::ifstream in(utf8, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// A folder that takes no files says the system's reason: a file where the
// folder or one on its way should be is no directory, not a missing one.
TEST(FolderWriteError, GivesTheSystemsReason)
{
    qortest::TempDir dir;
    // An ordinary file that stands where a folder is expected, both as the target itself and on
    // the way to it.
    const std::string file = dir.Write("sales", "x");
    struct Case {
        const char* title;
        std::string path;
        int error;
    } cases[] = {
        {"a folder", dir.Path(), 0},
        {"nothing there", dir.Path() + "/missing", ENOENT},
        {"a file", file, ENOTDIR},
        {"a folder in a file", file + "/day", ENOTDIR},
        {"a name too long", dir.Path() + "/" + std::string(300, 'a'), ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // 0 means that the folder takes files; any other value is the errno code of the refusal.
        // The name of 300 characters exceeds the usual limit of 255 bytes for a single name.
        EXPECT_EQ(qor::FolderWriteError(c.path.c_str()), c.error);
    }
}

// The library names files in cp1251; on disk they carry their UTF-8 names.
TEST(LibraryPaths, EveryFileFunctionReachesTheFileSystemsName)
{
    qortest::TempDir dir;
    // Cyrillic letters take two bytes in UTF-8 and one in cp1251, so a function that skips the
    // conversion ends up at another name.
    const std::string folder = dir.Path() + "/Продажи";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = folder + "/яблоко.txt";

    EXPECT_TRUE(qor::IsDirectory(Lib(folder).c_str()));
    EXPECT_FALSE(qor::IsDirectory(folder.c_str())) << "UTF-8 bytes read as cp1251 name another folder";
    EXPECT_EQ(qor::FolderWriteError(Lib(folder).c_str()), 0);
    EXPECT_EQ(qor::FolderWriteError(Lib(folder + "/нет").c_str()), ENOENT);

    ASSERT_TRUE(qor::WriteRawFile(Lib(file).c_str(), "abc", 3));
    // The file was written under its cp1251 path and is looked up under its UTF-8 name, which
    // proves the conversion from outside.
    EXPECT_TRUE(OnDisk(file, S_IFREG));
    EXPECT_TRUE(qor::IsRegularFile(Lib(file).c_str()));
    std::string content;
    ASSERT_TRUE(qor::ReadWholeFile(Lib(file).c_str(), content));
    EXPECT_EQ(content, "abc");
    long long size = 0;
    std::FILE* f = qor::OpenRegularFile(Lib(file).c_str(), &size, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(size, 3);
    std::fclose(f);
    ASSERT_TRUE(qor::RemoveFile(Lib(file).c_str()));
    EXPECT_FALSE(OnDisk(file, S_IFREG));

    ASSERT_TRUE(qor::AppendUtf8File(Lib(folder + "/итог.csv").c_str(), "Да"));
    // The text is converted along with the path, and the new file starts with the byte order mark.
    EXPECT_EQ(DiskContent(folder + "/итог.csv"), "\xEF\xBB\xBFДа");

    // A path with cp1251's unassigned byte names no file at all.
    const std::string unnamed = Lib(folder) + "/\x98.txt";
    int error = 0;
    EXPECT_EQ(qor::OpenRegularFile(unnamed.c_str(), nullptr, &error), nullptr);
    // The path fails in the conversion, before the file system is asked, which is why the code is
    // EILSEQ and not ENOENT.
    EXPECT_EQ(error, EILSEQ);
    EXPECT_FALSE(qor::WriteRawFile(unnamed.c_str(), "x", 1));
    EXPECT_FALSE(qor::AppendUtf8File(unnamed.c_str(), "x"));
    EXPECT_FALSE(qor::IsRegularFile(unnamed.c_str()));
    EXPECT_EQ(qor::FolderWriteError((Lib(folder) + "\x98").c_str()), EILSEQ);
    // Holds a value beforehand to show that a failed conversion empties the result and leaves no
    // old path in it.
    std::string out = "x";
    EXPECT_FALSE(qor::FsPath(unnamed.c_str(), out));
    EXPECT_EQ(out, "");
}

// Names come back in cp1251; one that cp1251 cannot hold is marked, and
// shown with a '?' for each character it lacks.
TEST(LibraryPaths, FolderListingsGiveCp1251Names)
{
    qortest::TempDir dir;
    const std::string folder = dir.Path() + "/Картинки";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "/Папка").c_str(), 0700), 0);
    // One name that cp1251 can hold, one that it cannot, and one in plain ASCII.
    for (const char* name : {"яблоко.png", "日本.png", "b.png"})
        std::ofstream(folder + "/" + name) << name;

    std::vector<qor::FolderEntry> entries;
    ASSERT_TRUE(qor::ListFolder(Lib(folder).c_str(), entries, nullptr));
    struct Seen {
        // Carries just the three fields under test, with a comparison, so that whole vectors can
        // be compared, order included.
        std::string name;
        bool named, folder;
        bool operator==(const Seen& o) const { return name == o.name && named == o.named && folder == o.folder; }
    };
    std::vector<Seen> seen;
    for (const qor::FolderEntry& e : entries)
        seen.push_back({e.name, e.named, e.folder});
    // The listing is ordered by the bytes of the cp1251 names: the question mark is 0x3F, b is
    // 0x62, П is 0xCF and я is 0xFF. Folders are not put first. Each of the two Japanese
    // characters gives one question mark, although it takes three bytes in UTF-8. Such a name has
    // named set to false, because it cannot be used to open the file.
    const std::vector<Seen> expected = {
        {"??.png", false, false}, {"b.png", true, false}, {Lib("Папка"), true, true}, {Lib("яблоко.png"), true, false}};
    EXPECT_TRUE(seen == expected);

    int error = 0;
    EXPECT_FALSE(qor::ListFolder(Lib(folder + "/нет").c_str(), entries, &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(qor::ListFolder((Lib(folder) + "\x98").c_str(), entries, &error));
    EXPECT_EQ(error, EILSEQ);
    // The vector still held four entries from the first listing, so a failed call has to empty it.
    EXPECT_TRUE(entries.empty());
}
