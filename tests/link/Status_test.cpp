// Scale status and weight on both protocols, and its renderings.
#include <cstring>
#include <string>

#include "link/StatusSetupAccess.h"

using qortest::BinaryFrame;
using qortest::Bytes;
using qortest::Cp;
using qortest::Hex;
using qortest::Reply;
using Status = CQorScaleMk::CurrStatusTAG;

namespace {

// Stores the low width bytes of v from b[at] on, least significant first: 1250 is 0x04E2, so width
// 4 gives E2 04 00 00. The vector must already reach at + width, since operator[] neither grows it
// nor checks the index.
void PutLe(Bytes& b, size_t at, uint32_t v, int width)
{
    for (int i = 0; i < width; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The 30 data bytes of a binary status answer.
Bytes StatusData(uint8_t stable, int32_t weight)
{
    // The last field takes bytes 28 and 29, so 30 bytes are exactly what the writes below need.
    Bytes d(30, 0);
    d[0] = 1;      // loaded
    d[1] = stable; // stable
    d[2] = 1;      // tare present
    d[3] = 0x33;
    d[4] = 0; // kilograms
    d[5] = 5;
    d[6] = 6;
    d[7] = 7;
    PutLe(d, 8, 100, 4);
    // The cast keeps the bit pattern of a negative weight and lets PutLe shift an unsigned value.
    PutLe(d, 12, static_cast<uint32_t>(weight), 4);
    PutLe(d, 16, 12345, 4);
    PutLe(d, 20, 15431, 4);
    PutLe(d, 24, 42, 4);
    PutLe(d, 28, 3, 2);
    return d;
}

// Compares the whole object with zeroed memory, padding included. It holds only if GetStatus
// clears the structure as one block and then stores nothing in it, not if it merely resets some
// fields.
bool AllZero(const Status& s)
{
    Status zero;
    std::memset(&zero, 0, sizeof zero);
    return std::memcmp(&s, &zero, sizeof s) == 0;
}

} // namespace

class StatusTest : public qortest::ScaleFixture {};

TEST_F(StatusTest, BinaryStatusInEveryDisplayUnit)
{
    Connect(modelVX40EStat);
    struct Case {
        int unit;
        float weight;
        const char* weightText; // UTF-8
        float tare;
        const char* tareText;
    };
    // Each row shows the same answer, 1250 g with a tare of 100 g, in another display unit. Units
    // 0 and 3 both give kilograms (1250 / 1000 = 1.25), 2 grams, 4 tonnes with six decimals
    // (0.001250) and 1 milligrams. Unit 7 stands for a number with no unit behind it: values of
    // zero and empty texts, yet the call still succeeds.
    const Case cases[] = {
        {0, 1.25f, "1.250 кг", 0.1f, "0.100 кг"},
        {3, 1.25f, "1.250 кг", 0.1f, "0.100 кг"},
        {2, 1250.0f, "1250 г", 100.0f, "100 г"},
        {4, 0.00125f, "0.001250 т", 0.0001f, "0.000100 т"},
        {1, 1250000.0f, "1250000 мг", 100000.0f, "100000 мг"},
        {7, 0.0f, "", 0.0f, ""},
    };
    for (const Case& c : cases) {
        // The braces zero the other settings, NoStable among them, so that only the unit differs
        // between the rows.
        CQorScaleMk::SetupAttrsTAG attrs{};
        attrs.Unit = c.unit;
        dev.SetSetupAttrs(attrs);
        // The request is the same in each row, so one left from the row before could hide that
        // nothing was sent this time.
        scale.ClearReceived();
        // The answer has to be queued before the call, because GetStatus sends its request and
        // takes the answer within the same call.
        scale.Push(Reply::Send(BinaryFrame('W', 'N', 0, StatusData(1, 1250))));
        Status st;
        // A field that GetStatus leaves alone keeps 0xAB and fails its check below.
        std::memset(&st, 0xAB, sizeof st);
        ASSERT_TRUE(dev.GetStatus(&st)) << c.unit;
        // The display unit does not show in the request; it only affects how the answer is
        // converted afterwards.
        EXPECT_EQ(Hex(Last()), "52 4E 00 00 00 00 2C 00 00 3A 3A A0 0D");
        EXPECT_EQ(st.Loaded, 1);
        EXPECT_EQ(st.Stable, 1);
        EXPECT_EQ(st.TareSet, 1);
        EXPECT_EQ(st.Byte3, 0x33);
        // This comes from byte 4 of the answer and stays 0 whatever unit the settings ask for.
        EXPECT_EQ(st.UnitFlag, 0);
        EXPECT_EQ(st.Byte5, 5);
        EXPECT_EQ(st.Byte6, 6);
        EXPECT_EQ(st.Byte7, 7);
        // Tare and Weight stay in raw grams in each row. Only the Value and Text fields follow the
        // display unit.
        EXPECT_EQ(st.Tare, 100);
        EXPECT_EQ(st.Weight, 1250);
        EXPECT_EQ(st.Price, 12345);
        EXPECT_EQ(st.Total, 15431);
        EXPECT_EQ(st.Plu, 42);
        EXPECT_EQ(st.Dept, 3);
        EXPECT_FLOAT_EQ(st.WeightValue, c.weight) << c.unit;
        EXPECT_FLOAT_EQ(st.TareValue, c.tare) << c.unit;
        // The table holds UTF-8, while the device object gives its texts in cp1251, hence Cp on
        // the expected side.
        EXPECT_EQ(std::string(st.WeightText), Cp(c.weightText)) << c.unit;
        EXPECT_EQ(std::string(st.TareText), Cp(c.tareText)) << c.unit;
    }
}

TEST_F(StatusTest, BinaryAnswersThatAreNoStatus)
{
    Connect(modelVX40EDyn);
    Bytes shortData(29, 0);
    // In turn: the short accepting form, a well-formed answer with 29 data bytes where a status
    // has 30, and a refusal.
    const Bytes answers[] = {
        qortest::BinaryAccept('N'),
        BinaryFrame('W', 'N', 0, shortData),
        BinaryFrame('N', 'N', 0, Bytes{'R'}),
    };
    for (const Bytes& a : answers) {
        scale.Push(Reply::Send(a));
        Status st;
        std::memset(&st, 0xAB, sizeof st);
        EXPECT_FALSE(dev.GetStatus(&st)) << Hex(a);
        EXPECT_TRUE(AllZero(st)) << Hex(a);
        // Such an answer is reported by the return value and the zeroed structure alone. Code that
        // waits for an error code here would miss the failure.
        EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errNone) << Hex(a);
    }
}

TEST_F(StatusTest, TextStatusAnswers)
{
    Connect(modelVX20);
    struct Case {
        const char* name;
        const char* answer;
        bool ok;
        int32_t weight, tare, plu, price, total;
        int dept;
        uint8_t stable, loaded, tareSet;
    };
    const char full[] = "I60:L0040:N=000042.S=1.O=1.D=03.W=01250.T=00100.P=012345.Z=015431.w=5.p=6.\r\n";
    // The successful rows fix the parsing rules. Leading zeros are dropped, and a number stops
    // after seven digits, so 123456789 gives 1234567. A repeated key replaces its value: 00012 and
    // then 01250 give 1250. Weight digits with no full stop after them count as 0, but the weight
    // key is still found and the call succeeds. Stable is 1 for S=1 and 0 for S=2. TareSet has no
    // key of its own: it is 1 in the successful rows that carry T=.
    const Case cases[] = {
        {"every key", full, true, 1250, 100, 42, 12345, 15431, 3, 1, 1, 1},
        {"keys side by side", "I60:LW=01250.T=00100.S=1.", true, 1250, 100, 0, 0, 0, 0, 1, 0, 1},
        {"weight digits end the answer", "I60:LS=1.W=01250", true, 0, 0, 0, 0, 0, 0, 1, 0, 0},
        {"a sign after T= is passed over", "I60:LW=5.T=-00100.S=2.", true, 5, 100, 0, 0, 0, 0, 0, 0, 1},
        {"more than seven digits", "I60:LW=123456789.N=7.", true, 1234567, 0, 7, 0, 0, 0, 0, 0, 0},
        {"a key that occurs again starts over", "I60:LW=00012.W=01250.", true, 1250, 0, 0, 0, 0, 0, 0, 0, 0},
        {"empty weight", "I60:LW=.S=1.", true, 0, 0, 0, 0, 0, 0, 1, 0, 0},
        {"header with one byte matching", "I61A0W=01250.S=1.", false, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"header not at the start", "xI60:LW=01250.", false, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"no weight key", "I60:LS=1.T=00100.", false, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"refusal", "I60A60:E81\r\n", false, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        scale.ClearReceived();
        scale.Push(Reply::Text(c.answer));
        Status st;
        std::memset(&st, 0xAB, sizeof st);
        // A failed row goes on to the field checks, which expect zeros there: a refused answer
        // must not leave the 0xAB filling or half-parsed values behind.
        EXPECT_EQ(dev.GetStatus(&st), c.ok) << c.name;
        EXPECT_EQ(qortest::ToString(Last()), "I60A60\n") << c.name;
        EXPECT_EQ(st.Weight, c.weight) << c.name;
        EXPECT_EQ(st.Tare, c.tare) << c.name;
        EXPECT_EQ(st.Plu, c.plu) << c.name;
        EXPECT_EQ(st.Price, c.price) << c.name;
        EXPECT_EQ(st.Total, c.total) << c.name;
        EXPECT_EQ(st.Dept, c.dept) << c.name;
        EXPECT_EQ(st.Stable, c.stable) << c.name;
        EXPECT_EQ(st.Loaded, c.loaded) << c.name;
        EXPECT_EQ(st.TareSet, c.tareSet) << c.name;
        // No key of a text answer fills these three, so they must be zeroed rather than left as
        // they were.
        EXPECT_EQ(st.Byte3, 0) << c.name;
        EXPECT_EQ(st.UnitFlag, 0) << c.name;
        EXPECT_EQ(st.Byte7, 0) << c.name;
        // This is the only row with the keys w= and p=, which end up in Byte5 and Byte6.
        // Lower-case w must not be taken for the weight key W. The test sets no display unit, so
        // the text comes out in kilograms.
        if (std::string(c.name) == "every key") {
            EXPECT_EQ(st.Byte5, 5);
            EXPECT_EQ(st.Byte6, 6);
            EXPECT_EQ(std::string(st.WeightText), Cp("1.250 кг"));
        }
    }
}

TEST_F(StatusTest, UnstableWeightRule)
{
    Connect(modelVX60W);
    CQorScaleMk::SetupAttrsTAG attrs{};
    // With NoStable set, a weight that arrives with S=0 makes the call fail.
    attrs.NoStable = 1;
    dev.SetSetupAttrs(attrs);
    const char unstable[] = "I60:LW=01250.S=0.";

    scale.Push(Reply::Text(unstable));
    Status st;
    EXPECT_FALSE(dev.GetStatus(&st));
    // A null pointer asks for the code alone. Reading it does not clear it, as the next call still
    // finds the message for the same error.
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errUnstable);
    char text[1024] = {};
    dev.ErrorGet(text);
    EXPECT_EQ(std::string(text), Cp("Вес изменяется (платформа нестабильна)."));
    // The refusal comes after parsing, so the caller still gets the unstable weight in the
    // structure.
    EXPECT_EQ(st.Weight, 1250);

    // During model detection the weight passes; a later status resets the
    // command error.
    dev.m_bDetecting = true;
    // Each GetStatus call uses up one queued reply, so the same text is pushed again for each
    // step.
    scale.Push(Reply::Text(unstable));
    EXPECT_TRUE(dev.GetStatus(&st));
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errNone);
    // The flag must be down again before the last step; otherwise that step would pass because of
    // the detection and say nothing about NoStable.
    dev.m_bDetecting = false;

    attrs.NoStable = 0;
    dev.SetSetupAttrs(attrs);
    scale.Push(Reply::Text(unstable));
    EXPECT_TRUE(dev.GetStatus(&st));
}

TEST_F(StatusTest, NoModelAndNoLink)
{
    // The link is open here, so the missing model is the only cause of the failure.
    Connect(modelUnknown);
    Status st;
    std::memset(&st, 0xAB, sizeof st);
    EXPECT_FALSE(dev.GetStatus(&st));
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errUnknownModel);
    EXPECT_TRUE(AllZero(st));
    // False means that no request reached the scale: the model is checked before anything is sent.
    EXPECT_FALSE(scale.WaitRequests(1, 50));

    // Now the other way round, a known model without a link. The structure is filled again because
    // the first call zeroed it.
    dev.CloseDevice();
    Model(modelVX20);
    std::memset(&st, 0xAB, sizeof st);
    EXPECT_FALSE(dev.GetStatus(&st));
    EXPECT_TRUE(AllZero(st));
    // A closed link sets no code of its own, and errUnknownModel from the call before is gone.
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errNone);
}

TEST(StatusRender, TextCsvAndXml)
{
    // No scale is needed: the renderings work on the structure handed in and on the model in use.
    CQorScaleMk dev;
    StatusSetup::SetModelInUse(dev, modelVX40EStat);
    Status st;
    std::memset(&st, 0, sizeof st);
    st.Loaded = 1;
    st.Stable = 0;
    // Any value but 0 counts as a tare being set, so 2 is rendered as yes in the text and as 1 in
    // the CSV.
    st.TareSet = 2;
    st.Dept = 3;
    st.Plu = 42;
    st.Weight = 1250;
    st.Tare = 100;
    st.Price = 12345;
    st.Total = 15431;
    st.WeightText[0] = 'x'; // the renderings go by the raw grams

    // Grams are shown with three decimals (1250 becomes 1.250), and price and total with two
    // (12345 becomes 123.45). The text names the model, while CSV and XML give its number, 2.
    const std::string text = Cp("Модель: VX40E Stat; Нагружены=Да; Стабильны=Нет; Тара=Да; Отдел=3; ПЛУ=42; ЕИ=(кг); "
                                "Вес=1.250; Тара=0.100; Цена=123.45; Стоимость=154.31");
    const std::string csv = Cp("2,1,0,1,3,42,\"кг\",\"1.250\",\"0.100\",\"123.45\",\"154.31\"");
    const std::string xml = Cp("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<table>\r\n  <record Модель=\"2\" "
                               "Нагружены=\"Да\" Стабильны=\"Нет\" ФлагТары=\"Да\" Отдел=\"3\" ПЛУ=\"42\" ЕИ=\"кг\" "
                               "Вес=\"1.250\" Тара=\"0.100\" Цена=\"123.45\" Стоимость=\"154.31\"  />\r\n"
                               "</table>\r\n");
    struct Case {
        CQorScaleMk::DataFormatTAG format;
        const std::string& expected;
    };
    const Case cases[] = {{CQorScaleMk::fmtText, text}, {CQorScaleMk::fmtCSV, csv}, {CQorScaleMk::fmtXML, xml}};
    for (const Case& c : cases) {
        char out[600];
        std::memset(out, '#', sizeof out);
        dev.GetStatusByFormat(st, c.format, sizeof out, out);
        EXPECT_EQ(std::string(out), c.expected) << c.format;

        // The text and its NUL must be shorter than the area.
        std::memset(out, '#', sizeof out);
        // For a text of n characters an area of n leaves no room for the NUL, and the buffer stays
        // untouched instead of getting a cut text. An area of n + 1 is enough, and the byte behind
        // the NUL is not written.
        unsigned exact = static_cast<unsigned>(c.expected.size());
        dev.GetStatusByFormat(st, c.format, exact, out);
        EXPECT_EQ(out[0], '#') << c.format;
        dev.GetStatusByFormat(st, c.format, exact + 1, out);
        EXPECT_EQ(std::string(out), c.expected) << c.format;
        EXPECT_EQ(out[exact + 1], '#') << c.format;
    }

    char small[16];
    std::memset(small, '#', sizeof small);
    dev.GetStatusByFormat(st, CQorScaleMk::fmtText, 10, small);
    EXPECT_EQ(small[0], '#');
    // A format number without a rendering gives an empty string: one NUL is written and nothing
    // after it.
    dev.GetStatusByFormat(st, static_cast<CQorScaleMk::DataFormatTAG>(5), 10, small);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(small[1], '#');

    // A unit flag other than 0 changes only the unit's name, to a question mark. The weight is
    // still written as 1.250.
    st.UnitFlag = 3;
    char out[600] = {};
    dev.GetStatusByFormat(st, CQorScaleMk::fmtText, sizeof out, out);
    EXPECT_NE(std::string(out).find(Cp("; ЕИ=(?);")), std::string::npos);
    dev.GetStatusByFormat(st, CQorScaleMk::fmtCSV, sizeof out, out);
    EXPECT_EQ(std::string(out), "2,1,0,1,3,42,\"?\",\"1.250\",\"0.100\",\"123.45\",\"154.31\"");
}
