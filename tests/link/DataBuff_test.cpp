// The frame byte buffer.
#include <gtest/gtest.h>

#include <vector>

#include "link/CDataBuff.h"
#include "support/FakeScale.h"

namespace {

// Copies exactly Length bytes, so a comparison also checks the length.
std::vector<uint8_t> Content(const CDataBuff& b)
{
    return std::vector<uint8_t>(b.Data(), b.Data() + b.Length());
}

} // namespace

TEST(DataBuff, RefusesAppendsPastCapacity)
{
    CDataBuff b(128);
    // Fills the buffer to its last byte: 128 appends fit and the next is refused.
    for (int i = 0; i < 128; ++i)
        b.PutByte(static_cast<uint8_t>(i));
    EXPECT_EQ(b.State(), CDataBuff::stOk);
    EXPECT_FALSE(b.Broken());
    b.PutByte(0xFF);
    EXPECT_EQ(b.State(), CDataBuff::stOverflow);
    // A refused append leaves the length as it was.
    EXPECT_EQ(b.Length(), 128u);
    EXPECT_EQ(std::string(b.StateText()), qortest::Cp("Попытка записи в память \"дальше\" выделенной области..."));
    EXPECT_TRUE(b.Broken());
}

TEST(DataBuff, RefusalIsRememberedUntilTheNextFittingAppendButTheFrameStaysBroken)
{
    CDataBuff b(5);
    b.PutWord(0x0201);
    b.PutDWord(0x06050403); // 3 bytes left: refused
    EXPECT_EQ(b.State(), CDataBuff::stOverflow);
    // After the first word 3 of 5 bytes are free; the refused double word wrote none of its 4, so
    // this word lands right behind the first. State reports the latest append, Broken the whole
    // frame until Clear.
    b.PutWord(0x0807);
    EXPECT_EQ(b.State(), CDataBuff::stOk);
    EXPECT_EQ(Content(b), (std::vector<uint8_t>{0x01, 0x02, 0x07, 0x08}));
    EXPECT_TRUE(b.Broken()) << "a frame with a refused piece must not be sent";
    b.Clear();
    EXPECT_FALSE(b.Broken());
    EXPECT_EQ(b.Length(), 0u);
    b.PutByte(9);
    EXPECT_EQ(b.Data()[0], 9);
}

TEST(DataBuff, TypedAppendsAreLittleEndianAndPadded)
{
    CDataBuff b(64);
    b.PutDWord(0x11223344);
    // With padding the field is exactly 5 bytes: "AB" gains three zeros, "ABCDEF" loses its F, and
    // a null text gives zeros only. Without padding "Z" stays one byte.
    b.PutStr("AB", 5, true);
    b.PutStr("ABCDEF", 5, true);
    b.PutStr(nullptr, 3, true);
    b.PutStr("Z", 4, false);
    b.PutData("\x01\x02", 2);
    EXPECT_EQ(qortest::Hex(Content(b)),
              "44 33 22 11 41 42 00 00 00 41 42 43 44 45 46 00 00 00 5A 01 02");
}

TEST(DataBuff, Checksums)
{
    CDataBuff b(16);
    b.PutByte(0x52);
    b.PutByte(0x4E);
    EXPECT_EQ(b.Sum8(), 0) << "two bytes: no sum";
    b.PutByte(0x01);
    b.PutByte(0x02);
    // The first two bytes are left out: 01 + 02 = 03.
    EXPECT_EQ(b.Sum8(), 0x03);

    CDataBuff x(8);
    x.PutStr("ABCD", 0, false);
    // The argument is the offset to start from, so 'A' is skipped. Starting at or past the end
    // gives 0.
    EXPECT_EQ(x.Xor8(1), 0x42 ^ 0x43 ^ 0x44);
    EXPECT_EQ(x.Xor8(4), 0);
    CDataBuff y(8);
    y.PutStr("ABC", 0, false);
    EXPECT_EQ(y.Xor8(3), 0);
}

TEST(DataBuff, CopyTo)
{
    CDataBuff b(8);
    uint8_t out[8];
    // 77 shows that the length is written even when there is nothing to copy.
    unsigned len = 77;
    EXPECT_FALSE(b.CopyTo(out, &len));
    EXPECT_EQ(len, 0u);
    b.PutWord(0xBEEF);
    EXPECT_TRUE(b.CopyTo(out, &len));
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(out[0], 0xEF);
    EXPECT_EQ(out[1], 0xBE);
}

TEST(DataBuff, SetStateIgnoresUnknownStates)
{
    CDataBuff b(4);
    b.SetState(2);
    EXPECT_EQ(b.State(), 2);
    // 7 is no state, so the 2 set before stays.
    b.SetState(7);
    EXPECT_EQ(b.State(), 2);
    b.SetState(0);
    EXPECT_EQ(b.State(), 0);
    EXPECT_STREQ(b.StateText(), "");
}
