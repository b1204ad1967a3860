// Transaction file names, UTF-8 appends and the small text utilities.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "link/LinkAccess.h"
#include "platform/Files.h"
#include "support/FakeScale.h"
#include "support/TempDir.h"

namespace {

// Gives the local date as eight digits, year first. tm_year counts from 1900 and tm_mon from 0, so
// January needs the + 1 to become 01.
std::string Today()
{
    time_t now = time(nullptr);
    struct tm t{};
    localtime_r(&now, &t);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04i%02i%02i", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buf;
}

} // namespace

TEST(FileNameMake, NamesByAddressTailAndDate)
{
    struct Case {
        const char* address;
        const char* tail;
    };
    const Case cases[] = {
        {"127.0.1.10", "1`10"},
        {"10.0.0.5", "0`5"},
        {"127.0.0.5", "0`5"},
        {"localhost", ""},
        {"1.2", ""},
        {"", ""},
        {"1.2.3.4.5.6.7.8.9.10.11.12.13.14", "3`4`5`6`7`8`9`10`11"},
    };
    for (const Case& c : cases) {
        char out[45];
        std::memset(out, 'x', sizeof out);
        Link::FileNameMake(CQorScaleMk::fmtCSV, c.address, out);
        EXPECT_EQ(std::string(out), std::string("#rtt_") + c.tail + "_" + Today()) << c.address;
    }
    char out[45];
    // Unlike the CSV name, the XML name goes on after the date. The test requires only that
    // something follows and that the whole fits 44 characters and a NUL. The prefix takes 10 + 8 +
    // 1 = 19 of them, which leaves 25.
    Link::FileNameMake(CQorScaleMk::fmtXML, "127.0.1.10", out);
    std::string name(out);
    std::string prefix = "#rtt_1`10_" + Today() + "_";
    ASSERT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
    EXPECT_GT(name.size(), prefix.size());
    EXPECT_LE(name.size(), 44u);
}

TEST(AppendData2UTF, WritesUtf8WithByteOrderMarkOnce)
{
    qortest::TempDir dir;
    std::string path = dir.Path() + "/t.csv";
    // An empty text counts as a failure and must not leave an empty file behind.
    EXPECT_FALSE(Link::AppendData2UTF(path.c_str(), ""));
    EXPECT_FALSE(qor::IsRegularFile(path.c_str()));

    EXPECT_TRUE(Link::AppendData2UTF(path.c_str(), qortest::Cp("Да\r\n").c_str()));
    // The second append finds a file with content, so the mark must not be written again in the
    // middle of it.
    EXPECT_TRUE(Link::AppendData2UTF(path.c_str(), "x\r\n"));
    std::string content;
    ASSERT_TRUE(qor::ReadWholeFile(path.c_str(), content));
    EXPECT_EQ(content, "\xEF\xBB\xBF" "Да\r\nx\r\n");

    // An empty existing file also gets the mark.
    std::string empty = dir.Path() + "/e.csv";
    ASSERT_TRUE(qor::WriteRawFile(empty.c_str(), "", 0));
    EXPECT_TRUE(Link::AppendData2UTF(empty.c_str(), "a"));
    ASSERT_TRUE(qor::ReadWholeFile(empty.c_str(), content));
    // The literal is split because a hex escape takes in all hex digits that follow, and the
    // letter a is one.
    EXPECT_EQ(content, "\xEF\xBB\xBF" "a");

    // The append creates a missing file but not a missing folder.
    EXPECT_FALSE(Link::AppendData2UTF((dir.Path() + "/missing/x.csv").c_str(), "a"));
}

TEST(Utilities, WriteBuff2LogReplacesTheFile)
{
    qortest::TempDir dir;
    // The log names are relative, so the files land in the working directory. cd is declared after
    // dir and is therefore destroyed before it.
    qortest::ChangeDir cd(dir.Path());
    CQorScaleMk d;
    Link::WriteBuff2Log(d, reinterpret_cast<const uint8_t*>("abcdef"), 6, "#Plu_1");
    // The second text is shorter on purpose: without truncation the file would hold xycdef.
    Link::WriteBuff2Log(d, reinterpret_cast<const uint8_t*>("xy"), 2, "#Plu_1");
    // A null name selects the file #Log.
    Link::WriteBuff2Log(d, reinterpret_cast<const uint8_t*>("q"), 1, nullptr);
    std::string content;
    ASSERT_TRUE(qor::ReadWholeFile("#Plu_1", content));
    EXPECT_EQ(content, "xy");
    ASSERT_TRUE(qor::ReadWholeFile("#Log", content));
    EXPECT_EQ(content, "q");
}

TEST(Utilities, CopyValidate)
{
    CQorScaleMk d;
    char out[5];
    // The size counts the NUL, so five bytes take four characters.
    Link::CopyBuff(d, "0123456789", 10, out, 5);
    EXPECT_STREQ(out, "0123");
    // The count of 10 is only an upper bound: copying stops at the NUL of the source.
    Link::CopyBuff(d, "ab", 10, out, 5);
    EXPECT_STREQ(out, "ab");

    EXPECT_FALSE(Link::ValidPluNum(d, 0));
    EXPECT_TRUE(Link::ValidPluNum(d, 1));
    EXPECT_TRUE(Link::ValidPluNum(d, 999999));
    EXPECT_FALSE(Link::ValidPluNum(d, 1000000));

    // Letters from А to я, digits and spaces pass, as does an empty text. Control characters and
    // DEL do not. Neither does ё, which in cp1251 lies outside the run from А to я.
    EXPECT_TRUE(Link::StrValid(d, qortest::Cp("АБВ где 123 Яя").c_str()));
    EXPECT_TRUE(Link::StrValid(d, ""));
    EXPECT_FALSE(Link::StrValid(d, "a\tb"));
    EXPECT_FALSE(Link::StrValid(d, "a\x7F"));
    EXPECT_FALSE(Link::StrValid(d, qortest::Cp("ё").c_str()));
}

TEST(Device, ModelNames)
{
    CQorScaleMk d;
    char out[32];
    // modelUnknown asks for the name of the model in use. None is set yet, which gives two
    // question marks; once VX20 is set, the same call gives its name.
    d.ModelName(modelUnknown, out);
    EXPECT_STREQ(out, "??");
    d.ModelName(modelAuto, out);
    EXPECT_STREQ(out, "");
    // A number without a model gives an empty string, as modelAuto does.
    d.ModelName(static_cast<eModels>(7), out);
    EXPECT_STREQ(out, "");
    d.ModelName(modelVX40EStat, out);
    EXPECT_STREQ(out, "VX40E Stat");
    d.ModelName(modelVX40EDyn, out);
    EXPECT_STREQ(out, "VX40E Dyn");
    d.ModelName(modelVX60W, out);
    EXPECT_STREQ(out, "VX60W");
    Link::SetModelInUse(d, modelVX20);
    d.ModelName(modelUnknown, out);
    EXPECT_STREQ(out, "VX20, VX20E");

    // ModelSet stores the request as it is, even a number with no model, and leaves the model in
    // use alone.
    d.ModelSet(static_cast<eModels>(9));
    EXPECT_EQ(d.m_eModelReq, 9);
    EXPECT_EQ(d.m_eModel, modelVX20);
}

TEST(Device, SetupAttrsAreCopiedWhole)
{
    CQorScaleMk d;
    CQorScaleMk::SetupAttrsTAG a{};
    std::strcpy(a.ScaleIP, "127.0.0.5");
    a.Unit = 2;
    a.NoStable = 1;
    a.DataFormat = 2;
    std::strcpy(a.RttFolder, "/tmp/x");
    d.SetSetupAttrs(a);
    // Compares the full size of the structure, so both text arrays have to arrive complete,
    // including the bytes behind their NUL.
    EXPECT_EQ(std::memcmp(&d.m_SetupAttrs, &a, sizeof a), 0);
}
