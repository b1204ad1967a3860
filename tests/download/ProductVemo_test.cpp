// The customer product variant and the product read-back, against the fake
// scale, with their files in a temporary current folder.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "download/ProductsAccess.h"

using namespace qortest;

namespace {

bool ReadFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

void Put(Bytes& b, size_t at, uint32_t v, unsigned width)
{
    for (unsigned i = 0; i < width; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// An answer to a continuation read: 'W', a 13-byte head, the text, NUL.
Bytes PartAnswer(const std::string& text)
{
    std::string a("Wl\0\0\0\0,\0\0:\0\0\0\0", 14);
    a += text;
    a.push_back('\0');
    return ToBytes(a);
}

} // namespace

TEST(CustomerProduct, BinaryRecordOnATextModelWithItsDumpFile)
{
    TempDir dir;
    ChangeDir cd(dir.Path());
    LinkedDevice s(modelVX20);
    s.AnswerAll(BinaryAccept()); // 17 bytes: accepted under the text rules too
    Product p = MakeProduct(2, 77);
    std::string text = Pattern(2200);
    std::memcpy(p.Ingredients, text.data(), text.size());
    EXPECT_TRUE(s.dev.SetProduct4Vemo(p, 0));

    auto frames = s.Frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0][0], 'W');
    EXPECT_EQ(frames[0][1], 'L');
    const Bytes& last = frames[3];
    EXPECT_EQ(last[1], 'l');
    EXPECT_EQ(std::string(last.begin() + 14, last.end() - 4), text.substr(1650, 450));

    std::string dump;
    ASSERT_TRUE(ReadFile(dir.Path() + "/#Vemo_WriteIngred", dump));
    EXPECT_EQ(dump, text);
}

TEST(CustomerProduct, RefusedSecondContinuationIsTheTextLimitError)
{
    TempDir dir;
    ChangeDir cd(dir.Path());
    LinkedDevice s(modelVX20);
    s.scale.Push(Reply::Send(BinaryAccept()));
    s.scale.Push(Reply::Send(BinaryAccept()));
    s.scale.Push(Reply::Send(BinaryRefuse('l', 'R')));
    s.AnswerAll(BinaryAccept());
    Product p = MakeProduct(1, 1);
    std::string text = Pattern(1700);
    std::memcpy(p.Ingredients, text.data(), text.size());
    EXPECT_FALSE(s.dev.SetProduct4Vemo(p, 0));
    EXPECT_EQ(s.dev.m_eErr, CQorScaleMk::errIngredientTooLong);
    EXPECT_EQ(s.Frames().size(), 3u);
}

TEST(ProductReadBack, ReadFramesAndTheLogFile)
{
    TempDir dir;
    ChangeDir cd(dir.Path());
    LinkedDevice s(modelVX40EDyn);

    Bytes first(300, 0);
    first[0] = 'W';
    first[1] = 'L';
    Put(first, 16, 123, 4);
    std::memcpy(&first[21], "Name one", 8);
    std::memcpy(&first[61], "Name two", 8);
    std::memcpy(&first[101], "LOGOX", 5);
    Put(first, 108, 0xFFFF, 2);
    Put(first, 112, 7, 2);
    Put(first, 127, 2500, 4);
    Put(first, 135, 0xFFFFFFFB, 4);
    Put(first, 156, 3000, 4);
    std::memcpy(&first[161], "part1-", 6);
    s.scale.Push(Reply::Send(first));
    s.scale.Push(Reply::Send(PartAnswer("part2-")));
    s.scale.Push(Reply::Send(PartAnswer("part3-")));
    s.scale.Push(Reply::Send(PartAnswer("part4")));

    EXPECT_TRUE(s.dev.GetProduct4Vemo(1));
    auto frames = s.Frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(Hex(frames[0]), "52 4C 00 00 00 00 2C 04 00 3A 01 00 00 00 3A A5 0D");
    EXPECT_EQ(Hex(frames[2]), "52 6C 01 00 00 00 2C 04 00 3A 01 00 00 00 3A A6 0D");

    std::string log;
    ASSERT_TRUE(ReadFile(dir.Path() + "/#Plu_123", log));
    EXPECT_EQ(log, Cp("ПЛУ=123\r\nName one\r\nName two\r\nLOGOX\r\nТара=-5\r\nЦена=2500\r\nЦена2=3000\r\n"
                      "Этикетка=65535\r\nСтрана=7\r\npart1-part2-part3-part4\r\n\r\n"));
    EXPECT_EQ(s.dev.m_eErr, CQorScaleMk::errNone);
}

TEST(ProductReadBack, RefusedReadWritesNoFile)
{
    TempDir dir;
    ChangeDir cd(dir.Path());
    LinkedDevice s(modelVX40EDyn);
    s.AnswerAll(BinaryRefuse('L', 'b'));
    EXPECT_FALSE(s.dev.GetProduct4Vemo(5));
    EXPECT_EQ(s.Frames().size(), 1u);
    std::string none;
    EXPECT_FALSE(ReadFile(dir.Path() + "/#Plu_0", none));
}

TEST(ProductReadBack, ShortAnswerReadsZerosAndASilentPartEndsTheRead)
{
    TempDir dir;
    ChangeDir cd(dir.Path());
    LinkedDevice s(modelVX40EDyn);
    Bytes first(100, 0);
    first[0] = 'W';
    Put(first, 16, 9, 4);
    std::memcpy(&first[21], "Nine", 4);
    s.scale.Push(Reply::Send(first));
    s.scale.Push(Reply::Silence());
    EXPECT_TRUE(s.dev.GetProduct4Vemo(9));
    EXPECT_EQ(s.Frames().size(), 2u);
    std::string log;
    ASSERT_TRUE(ReadFile(dir.Path() + "/#Plu_9", log));
    EXPECT_EQ(log, Cp("ПЛУ=9\r\nNine\r\n\r\n\r\nТара=0\r\nЦена=0\r\nЦена2=0\r\nЭтикетка=0\r\nСтрана=0\r\n\r\n\r\n"));
}

TEST(ProductReadBack, OverlongAnswersAreCutAtTheTextAndLogLimits)
{
    TempDir dir;
    ChangeDir cd(dir.Path());
    LinkedDevice s(modelVX40EDyn);
    // 1024 bytes with no NUL anywhere: names of 40, text of 863 bytes.
    Bytes first(1024, 'x');
    first[0] = 'W';
    Put(first, 16, 42, 4);
    s.scale.Push(Reply::Send(first));
    for (int i = 0; i < 3; ++i) {
        Bytes part(1024, static_cast<uint8_t>('a' + i)); // 1010 text bytes, no NUL
        part[0] = 'W';
        s.scale.Push(Reply::Send(part));
    }
    EXPECT_TRUE(s.dev.GetProduct4Vemo(42));

    std::string log;
    ASSERT_TRUE(ReadFile(dir.Path() + "/#Plu_42", log));
    EXPECT_EQ(log.size(), 2299u);
    std::string head = Cp("ПЛУ=42\r\n") + std::string(40, 'x') + "\r\n" + std::string(40, 'x') + "\r\n";
    ASSERT_EQ(log.compare(0, head.size(), head), 0);
    // Text: 863 from the record, then each part's 607 until 2207 in all.
    size_t at = log.find("\r\nxxxxxxxxxx", head.size() + 40);
    ASSERT_NE(at, std::string::npos);
    std::string text = log.substr(at + 2);
    std::string want = std::string(863, 'x') + std::string(607, 'a') + std::string(607, 'b') + std::string(130, 'c');
    EXPECT_EQ(text, want.substr(0, text.size()));
    EXPECT_LT(text.size(), want.size()); // the log limit cut it
}
