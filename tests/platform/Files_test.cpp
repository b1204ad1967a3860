// Opening a file to read it as a regular file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/Files.h"
#include "support/TempDir.h"
#include "support/UnreadableFiles.h"

TEST(OpenRegularFile, ReadsARegularFileWithItsSize)
{
    qortest::TempDir dir;
    const std::string path = dir.Write("doc.xml", "  <product/>");
    long long size = -1;
    int error = -1;
    std::FILE* f = qor::OpenRegularFile(path.c_str(), &size, &error);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(error, -1) << "untouched on success";
    char buf[32] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 12u);
    EXPECT_STREQ(buf, "  <product/>");
    std::fclose(f);

    std::FILE* empty = qor::OpenRegularFile(dir.Write("empty.xml", "").c_str(), &size, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(size, 0);
    std::fclose(empty);

    int err = 0;
    EXPECT_EQ(qor::OpenRegularFile("", nullptr, &err), nullptr);
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(qor::OpenRegularFile(nullptr, nullptr, nullptr), nullptr);
}

namespace {
class OpenUnreadable : public ::testing::TestWithParam<qortest::UnreadableKind> {};
} // namespace

TEST_P(OpenUnreadable, IsRefusedAtOnceWithTheSystemsReason)
{
    qortest::TempDir dir;
    const qortest::UnreadableFile file = qortest::MakeUnreadable(GetParam(), dir.Path());
    if (!file.skip.empty())
        GTEST_SKIP() << file.skip;
    std::FILE* f = nullptr;
    int error = 0;
    EXPECT_TRUE(qortest::ReturnsWithin(1000, file, [&] { f = qor::OpenRegularFile(file.path.c_str(), nullptr, &error); }));
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(error, file.error);
    if (f)
        std::fclose(f);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OpenUnreadable, qortest::AllUnreadableKinds(), qortest::UnreadableName);
