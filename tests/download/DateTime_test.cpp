// The scale's clock from numbers and from date and time texts, on both
// protocols, with the texts' good and bad forms.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/TablesAccess.h"

using namespace qortest;

namespace {

// 17 May 2024, 14:30:05 in each protocol.
const Bytes kText20240517 = TextFrame("W45F01,00L1E:Y=18.M=05.D=11.h=0E.m=1E.s=05.", 0x2E);
const Bytes kBinary20240517 = FromHex("57 5A 00 00 00 00 2C 06 00 3A 18 05 11 0E 1E 05 3A 05 0D");

TEST(DateTime, NumbersOnBothProtocols)
{
    {
        TableRig rig(modelVX60W);
        EXPECT_TRUE(rig.d.SetDateTime(2024, 5, 17, 14, 30, 5));
        EXPECT_EQ(Hex(rig.Sent(1)), Hex(kText20240517));
    }
    {
        TableRig rig(modelVX40EStat);
        EXPECT_TRUE(rig.d.SetDateTime(24, 5, 17, 14, 30, 5));
        EXPECT_EQ(Hex(rig.Sent(1)), Hex(kBinary20240517));
    }
}

struct TextCase {
    const char* name;
    const char* date;
    const char* time;
    int error;         // 0: sent
    Bytes frame;       // the text-protocol frame when sent
};

Bytes Clock(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s)
{
    char ascii[64];
    std::snprintf(ascii, sizeof ascii, "W45F01,00L1E:Y=%02X.M=%02X.D=%02X.h=%02X.m=%02X.s=%02X.", y, mo, d, h, mi, s);
    return TextFrameXor(ascii);
}

class DateTimeText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DateTimeText, ReadsOrRefuses)
{
    const TextCase& k = GetParam();
    TableRig rig(modelVX20);
    EXPECT_EQ(rig.d.SetDateTime(k.date, k.time), k.error == 0);
    EXPECT_EQ(rig.Error(), k.error);
    EXPECT_EQ(Hex(rig.Sent(k.error ? 0 : 1)), Hex(k.error ? Bytes() : k.frame));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DateTimeText,
    ::testing::Values(
        // The same clock from every good form.
        TextCase{"ShortYearDots", "17.05.24", "14:30:05", 0, kText20240517},
        TextCase{"LongYearDots", "17.05.2024", "14:30:05", 0, kText20240517},
        TextCase{"SixDigits", "170524", "143005", 0, kText20240517},
        TextCase{"EightDigits", "17052024", "14:30:05", 0, kText20240517},
        TextCase{"Slashes", "17/05/2024", "14:30:05", 0, kText20240517},
        TextCase{"Blanks", " 17.05.24 ", "14:30:05 ", 0, kText20240517},
        // Separated fields are read by their separators.
        TextCase{"OneDigitFields", "12.1.24", "1:2:3", 0, Clock(24, 1, 12, 1, 2, 3)},
        TextCase{"OneDigitDayAndHour", "1.5.24", "9:05", 0, Clock(24, 5, 1, 9, 5, 0)},
        // A time without seconds, an empty time, the last minute of the day.
        TextCase{"NoSeconds", "17.05.24", "14:30", 0, Clock(24, 5, 17, 14, 30, 0)},
        TextCase{"EmptyTime", "17.05.24", "", 0, Clock(24, 5, 17, 0, 0, 0)},
        TextCase{"NullTime", "17.05.24", nullptr, 0, Clock(24, 5, 17, 0, 0, 0)},
        TextCase{"LastSecondOfDay", "17.05.24", "23:59:59", 0, Clock(24, 5, 17, 23, 59, 59)},
        // Leap days.
        TextCase{"LeapDay2024", "29.02.2024", "12:00", 0, Clock(24, 2, 29, 12, 0, 0)},
        TextCase{"NoLeapDay2023", "29.02.23", "12:00", 82, {}},
        TextCase{"NoLeapDay1900", "29.02.1900", "12:00", 82, {}},
        TextCase{"LeapDay2000", "29.02.2000", "12:00", 0, Clock(0, 2, 29, 12, 0, 0)},
        // Bad dates: nothing is sent, the time is not looked at.
        TextCase{"Day32", "32.01.24", "99:99", 82, {}},
        TextCase{"April31", "31.04.24", "12:00", 82, {}},
        TextCase{"Day0", "00.01.24", "12:00", 82, {}},
        TextCase{"Month13", "12.13.24", "12:00", 82, {}},
        TextCase{"EmptyDate", "", "12:00", 82, {}},
        TextCase{"NullDate", nullptr, "12:00", 82, {}},
        TextCase{"NoYear", "12.01", "12:00", 82, {}},
        TextCase{"EmptyMonth", "12..24", "12:00", 82, {}},
        TextCase{"ThreeDigitYear", "12.01.202", "12:00", 82, {}},
        TextCase{"LetterInDay", "1a.01.24", "12:00", 82, {}},
        TextCase{"ThreeDigitDay", "123.01.24", "12:00", 82, {}},
        TextCase{"FourthField", "12.01.24.1", "12:00", 82, {}},
        TextCase{"TwelveDateDigits", "010120241234", "12:00", 82, {}},
        // Bad times.
        TextCase{"Hour24", "17.05.24", "24:00", 83, {}},
        TextCase{"Minute60", "17.05.24", "23:60", 83, {}},
        TextCase{"Second75", "17.05.24", "12:00:75", 83, {}},
        TextCase{"NoMinutes", "17.05.24", "12:", 83, {}},
        TextCase{"FourTimeFields", "17.05.24", "12:00:00:00", 83, {}},
        TextCase{"LetterInMinutes", "17.05.24", "12:x0", 83, {}},
        TextCase{"TwelveTimeDigits", "17.05.24", "120000000000", 83, {}}),
    [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

// Eleven digits still read: the year group takes up to seven.
TEST(DateTime, ElevenDigitDateReads)
{
    TableRig rig(modelVX20);
    EXPECT_TRUE(rig.d.SetDateTime("01012000024", "12:00"));
    EXPECT_EQ(Hex(rig.Sent(1)), Hex(Clock(24, 1, 1, 12, 0, 0)));
}

// The numeric overload checks its numbers as well.
TEST(DateTime, NumbersOutOfRangeSendNothing)
{
    struct {
        unsigned v[6];
        int error;
    } cases[] = {
        {{2024, 13, 1, 0, 0, 0}, 82}, {{2024, 0, 1, 0, 0, 0}, 82},  {{2024, 4, 31, 0, 0, 0}, 82},
        {{2023, 2, 29, 0, 0, 0}, 82}, {{2024, 1, 0, 0, 0, 0}, 82},  {{2024, 1, 1, 24, 0, 0}, 83},
        {{2024, 1, 1, 0, 60, 0}, 83}, {{2024, 1, 1, 0, 0, 60}, 83}, {{2024, 1, 1, 0, 0, 75}, 83},
    };
    TableRig rig(modelVX40EDyn);
    for (const auto& k : cases) {
        EXPECT_FALSE(rig.d.SetDateTime(k.v[0], k.v[1], k.v[2], k.v[3], k.v[4], k.v[5]));
        EXPECT_EQ(rig.Error(), k.error) << k.v[0] << " " << k.v[1] << " " << k.v[2] << " " << k.v[3] << " " << k.v[4]
                                        << " " << k.v[5];
    }
    EXPECT_TRUE(rig.scale.AllBytes().empty());
}

TEST(DateTime, NoModelAfterTheChecks)
{
    TableRig rig(modelUnknown);
    EXPECT_FALSE(rig.d.SetDateTime("17.05.24", "14:30"));
    EXPECT_EQ(rig.Error(), 33);
    EXPECT_FALSE(rig.d.SetDateTime(2024, 5, 17, 14, 30, 5));
    EXPECT_EQ(rig.Error(), 33);
    EXPECT_FALSE(rig.d.SetDateTime("32.05.24", "14:30"));
    EXPECT_EQ(rig.Error(), 82);
    EXPECT_TRUE(rig.scale.AllBytes().empty());
}

} // namespace
