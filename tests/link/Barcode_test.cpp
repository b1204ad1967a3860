// Barcode fill-in rules: the write of both protocols, its tests, and the
// read that tells whether the scale holds a rule.
#include <cstring>
#include <string>

#include "link/StatusSetupAccess.h"

using qortest::BinaryAccept;
using qortest::BinaryFrame;
using qortest::Bytes;
using qortest::ClearErrors;
using qortest::Cp;
using qortest::Hex;
using qortest::Reply;
using qortest::TextAccept;
using qortest::ToBytes;
using qortest::ToString;

namespace {

Bytes TextWrite(const std::string& header, const std::string& body)
{
    uint8_t x = 0;
    for (unsigned char c : body)
        x ^= c;
    Bytes b = ToBytes(header + ":" + body);
    b.push_back(x);
    return b;
}

} // namespace

class BarcodeTest : public qortest::ScaleFixture {};

TEST_F(BarcodeTest, WriteFramesOfBothProtocols)
{
    Connect(modelVX20);
    const std::string rule = Cp("Правило ШК");
    const std::string body1 = "T=01.D=0A." + rule + "F=02.AB";
    Bytes binary = qortest::FromHex("57 42 00 00 00 00 2C 24 00 3A 03 00 00 00 04 41 42");
    binary.resize(binary.size() + 29, 0);
    Bytes tail = qortest::FromHex("3A 4E 0D");
    binary.insert(binary.end(), tail.begin(), tail.end());
    const std::string f40(40, 'F');
    Bytes cut = {3, 0, 0, 0, 9};
    cut.insert(cut.end(), 31, 'F');

    struct Case {
        const char* name;
        eModels model;
        unsigned n;
        uint8_t type;
        const char* name_;
        const char* format;
        Bytes frame;
    };
    const Case cases[] = {
        {"default name", modelVX20, 1, 1, "", "AB", TextWrite("W20F08,0001L01B", body1)},
        {"default name, model 5", modelVX60W, 1, 1, nullptr, "AB", TextWrite("W20F08,0001L01B", body1)},
        {"named rule", modelVX20, 59, 9, "Rule1", "X", TextWrite("W20F08,003BL015", "T=09.D=05.Rule1F=01.X")},
        {"type 10, empty format", modelVX60W, 2, 10, "R", nullptr, TextWrite("W20F08,0002L010", "T=0A.D=01.RF=00.")},
        {"binary rule", modelVX40EStat, 3, 4, "any name at all, not sent", "AB", binary},
        {"binary format cut to 31", modelVX40EDyn, 3, 9, nullptr, f40.c_str(), BinaryFrame('W', 'B', 0, cut)},
    };
    for (const Case& c : cases) {
        Model(c.model);
        scale.ClearReceived();
        bool binaryModel = c.model == modelVX40EStat || c.model == modelVX40EDyn;
        scale.Push(Reply::Send(binaryModel ? BinaryAccept('B') : TextAccept()));
        EXPECT_TRUE(dev.SetBarcodeFillInRule(c.n, c.type, c.name_, c.format)) << c.name;
        EXPECT_EQ(Hex(Last()), Hex(c.frame)) << c.name;
        EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errNone) << c.name;
    }
    EXPECT_EQ(ToBytes(body1).size(), 27u);
    EXPECT_EQ(TextWrite("W20F08,0001L01B", body1).back(), 0xD6);
    EXPECT_EQ(TextWrite("W20F08,003BL015", "T=09.D=05.Rule1F=01.X").back(), 0x0F);
    EXPECT_EQ(binary.size(), 49u);
}

TEST_F(BarcodeTest, WriteTestsSendNothing)
{
    Connect(modelVX20);
    const std::string n19(19, 'n'), n20(20, 'n');
    struct Case {
        eModels model;
        unsigned n;
        uint8_t type;
        const char* name;
        int error;
    };
    const Case cases[] = {
        {modelVX40EStat, 0, 1, nullptr, 65},   {modelVX40EStat, 21, 1, nullptr, 65},
        {modelVX40EDyn, 21, 0, nullptr, 65},   {modelVX40EDyn, 1, 2, nullptr, 67},
        {modelVX40EStat, 20, 0, nullptr, 67},  {modelVX40EStat, 1, 11, nullptr, 67},
        {modelVX20, 0, 1, nullptr, 66},        {modelVX60W, 60, 1, nullptr, 66},
        {modelVX20, 59, 0, nullptr, 67},       {modelVX20, 1, 11, nullptr, 67},
        {modelVX20, 1, 1, n20.c_str(), 68},    {modelVX60W, 60, 11, n20.c_str(), 66},
        {modelVX20, 1, 11, n20.c_str(), 67},   {modelUnknown, 1, 1, nullptr, 33},
        {modelAuto, 1, 1, nullptr, 33},
    };
    for (const Case& c : cases) {
        ClearErrors(dev);
        Model(c.model);
        EXPECT_FALSE(dev.SetBarcodeFillInRule(c.n, c.type, c.name, "AB")) << c.model << " " << c.n;
        EXPECT_EQ(dev.ErrorGet(nullptr), c.error) << c.model << " " << c.n << " " << int(c.type);
    }

    // A rule too long for the text frame would print wrong barcodes: too
    // much for the frame, and how much.
    ClearErrors(dev);
    Model(modelVX20);
    const std::string f78(78, 'f'), f77(77, 'f');
    EXPECT_FALSE(dev.SetBarcodeFillInRule(1, 1, n19.c_str(), f78.c_str()));
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errTooMany);
    EXPECT_EQ(qortest::Utf(qortest::ErrAccum(dev)), "правило ШК 1: имя и правило 97 байт, не более 96");
    EXPECT_FALSE(scale.WaitRequests(1, 50));

    // The longest that fits goes out whole: a 128-byte frame.
    scale.Push(Reply::Send(TextAccept()));
    EXPECT_TRUE(dev.SetBarcodeFillInRule(1, 1, n19.c_str(), f77.c_str()));
    EXPECT_EQ(Last().size(), 128u);

    // The name is neither tested nor sent on the binary models.
    Model(modelVX40EStat);
    scale.Push(Reply::Send(BinaryAccept('B')));
    EXPECT_TRUE(dev.SetBarcodeFillInRule(20, 9, n20.c_str(), f78.c_str()));
    EXPECT_EQ(Last().size(), 49u);
}

TEST_F(BarcodeTest, WriteAnswers)
{
    Connect(modelVX40EStat);
    // A binary refusal gives no code of its own.
    scale.Push(Reply::Send(qortest::BinaryRefuse('B', 'R')));
    EXPECT_FALSE(dev.SetBarcodeFillInRule(1, 1, nullptr, "AB"));
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errNone);
    // Any other answer is judged as usual.
    scale.Push(Reply::Send(BinaryFrame('W', 'B', 0, Bytes{1, 2})));
    EXPECT_FALSE(dev.SetBarcodeFillInRule(1, 1, nullptr, "AB"));
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errUnknownCode40);

    Model(modelVX60W);
    scale.Push(Reply::Send(qortest::TextRefuse(0x80)));
    EXPECT_FALSE(dev.SetBarcodeFillInRule(1, 1, nullptr, "AB"));
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errValueRange);
    // The next call starts from a cleared command error.
    scale.Push(Reply::Send(TextAccept()));
    EXPECT_TRUE(dev.SetBarcodeFillInRule(1, 1, nullptr, "AB"));
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errNone);
}

TEST_F(BarcodeTest, ReadTellsWhetherTheScaleHoldsARule)
{
    Connect(modelVX40EStat);
    Bytes rule33 = BinaryFrame('W', 'B', 0, Bytes(20, 1)); // 33 bytes
    Bytes rule32 = BinaryFrame('W', 'B', 0, Bytes(19, 1)); // 32 bytes
    Bytes refusal = BinaryFrame('N', 'B', 0, Bytes(20, 'R'));
    struct Case {
        eModels model;
        Bytes answer;
        bool ok;
    };
    const Case cases[] = {
        {modelVX40EStat, rule33, true},
        {modelVX40EDyn, rule32, false},
        {modelVX40EStat, refusal, false},
        {modelVX20, ToBytes("R21F08,0003L015:T=09.D=05.Rule1F=01.X"), true},
        {modelVX60W, ToBytes("123456789"), true},
        {modelVX20, ToBytes("12345678"), false},
        {modelVX20, ToBytes("R21F08:E81\r\n"), false},
        {modelVX60W, ToBytes("Nxxxxxxx:yyz:zzzz"), false},
    };
    for (const Case& c : cases) {
        Model(c.model);
        scale.ClearReceived();
        scale.Push(Reply::Send(c.answer));
        EXPECT_EQ(dev.GetBarcodeFillInRule(3), c.ok) << Hex(c.answer);
        if (c.model == modelVX20 || c.model == modelVX60W)
            EXPECT_EQ(ToString(Last()), "R21F08,0003\n");
        else
            EXPECT_EQ(Hex(Last()), "52 42 00 00 00 00 2C 04 00 3A 03 00 00 00 3A A7 0D");
        EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errNone);
    }

    // The rule number goes out unchanged.
    scale.ClearReceived();
    scale.Push(Reply::Send(rule33));
    Model(modelVX40EStat);
    EXPECT_TRUE(dev.GetBarcodeFillInRule(300));
    EXPECT_EQ(Hex(Last()), Hex(BinaryFrame('R', 'B', 0, Bytes{0x2C, 0x01, 0, 0})));

    scale.ClearReceived();
    Model(modelUnknown);
    EXPECT_FALSE(dev.GetBarcodeFillInRule(3));
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errUnknownModel);
    EXPECT_FALSE(scale.WaitRequests(1, 50));
}
