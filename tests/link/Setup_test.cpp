// Scale setup parameters: single writes and reads on both protocols,
// value validation, entry lists and the read-all list.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "link/StatusSetupAccess.h"

using qortest::BinaryAccept;
using qortest::BinaryFrame;
using qortest::Bytes;
using qortest::ClearErrors;
using qortest::Cp;
using qortest::ErrAccum;
using qortest::Hex;
using qortest::Reply;
using qortest::TextAccept;
using qortest::ToBytes;
using qortest::ToString;

namespace {

// Least significant byte first, whatever the host's own byte order: 604 is 0x25C and becomes 5C 02
// 00 00, the form in which the binary frames carry parameter numbers and values.
Bytes Le32(uint32_t v)
{
    return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                 static_cast<uint8_t>(v >> 24)};
}

// The first argument is taken by value and extended, so the caller's bytes stay as they were.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A text write frame: header, ':', body, XOR of the body.
Bytes TextWrite(const std::string& header, const std::string& body)
{
    // Only the body goes into the check byte; the header and the ':' stay out of it. For "D=01.1"
    // the XOR runs 44, 79, 49, 78, 56 and ends at 67 hex.
    uint8_t x = 0;
    for (unsigned char c : body)
        x ^= c;
    Bytes b = ToBytes(header + ":" + body);
    // The check byte goes on as one raw byte, not as two hex digits, so a text frame can end in an
    // unprintable character.
    b.push_back(x);
    return b;
}

// Any other model, modelUnknown and modelAuto included, counts as a text model here.
bool IsBinary(eModels m)
{
    return m == modelVX40EStat || m == modelVX40EDyn;
}

Bytes Accept(eModels m)
{
    return IsBinary(m) ? BinaryAccept('P') : TextAccept();
}

// Number of the parameter a read request asks for.
unsigned RequestedParam(const Bytes& req)
{
    // 17 bytes is the whole binary read frame: ten up to and including the first ':', four for the
    // number, three to close. The number sits at 10 to 13, low byte first. The cast keeps the top
    // byte's shift out of signed int.
    if (req.size() >= 17 && req[0] == 'R' && req[1] == 'P')
        return req[10] | (req[11] << 8) | (req[12] << 16) | (static_cast<unsigned>(req[13]) << 24);
    // The text read is "R85A", four hex digits and a newline, nine bytes in all. Bytes 4 to 7 hold
    // the number: "025C" gives 604.
    if (req.size() >= 9 && req[0] == 'R' && req[1] == '8')
        return static_cast<unsigned>(std::strtoul(ToString(Bytes(req.begin() + 4, req.begin() + 8)).c_str(),
                                                  nullptr, 16));
    // 0 stands for a request that is no parameter read. Neither expected list holds 0, so such a
    // request makes a list comparison fail instead of passing unnoticed.
    return 0;
}

// The parameter lists of the read-all list, as the documentation of the
// scales gives them.
std::vector<unsigned> Expand(const std::vector<std::pair<unsigned, unsigned>>& ranges)
{
    // Both ends of a range belong to it: {529, 531} gives 529, 530, 531, and {501, 501} gives the
    // one number. Order is kept, because the result is compared with the order of the requests.
    std::vector<unsigned> out;
    for (auto r : ranges)
        for (unsigned n = r.first; n <= r.second; ++n)
            out.push_back(n);
    return out;
}

// The 26 numbers read from the two binary models, in the order in which the requests must arrive.
// The 19 before 801 answer as numbers in the tests below, 801 to 805 as texts; the stop test
// counts on that split.
const std::vector<unsigned> kList40 = {404, 414, 419, 427, 428, 434, 438, 604, 701, 702, 703, 704, 705,
                                       706, 707, 708, 717, 718, 720, 801, 802, 803, 804, 805, 998, 999};

// The list for modelVX20, 144 numbers once expanded. It differs from the binary list in more than
// length: 604, for one, is missing.
std::vector<unsigned> List20()
{
    return Expand({{501, 501}, {502, 502}, {526, 526}, {529, 531}, {533, 535}, {539, 545}, {547, 547},
                   {549, 551}, {553, 558}, {560, 560}, {562, 562}, {563, 563}, {567, 579}, {581, 598},
                   {600, 600}, {601, 601}, {603, 609}, {611, 612}, {614, 617}, {619, 622}, {626, 626},
                   {630, 651}, {653, 660}, {663, 664}, {666, 678}, {700, 700}, {708, 708}, {715, 715},
                   {730, 732}, {742, 745}, {747, 747}, {771, 772}, {774, 777}, {780, 781}});
}

} // namespace

// Adds nothing to the fixture; dev, scale, Connect, Model and Last come from it. The validation
// tests further down use plain TEST with a device of their own, since they need no link.
class SetupTest : public qortest::ScaleFixture {};

// ------------------------------------------------------------ single write

TEST_F(SetupTest, WriteFramesOfBothProtocols)
{
    // The link is opened once and serves all cases; each case then calls Model and passes the same
    // model to SetParameter.
    Connect(modelVX20);
    struct Case {
        const char* name;
        eModels model;
        unsigned num, value;
        const char* text;
        unsigned width;
        Bytes frame;
    };
    // In a text header the number and the body length are hex: 702 is 02BE, and "D=04.9900" has 9
    // characters, so L0009. The padded text needs an explicit length of 9, or std::string would
    // stop at its first zero byte. In a binary frame the length 08 00 covers the four bytes of the
    // number and the four of the value; an empty text leaves the number alone.
    const Case cases[] = {
        {"number, text frame", modelVX20, 601, 1, nullptr, 0,
         TextWrite("W85A0259,0001L0006", "D=01.1")},
        {"number, text frame of model 5", modelVX60W, 601, 1, nullptr, 0,
         TextWrite("W85A0259,0001L0006", "D=01.1")},
        {"several digits", modelVX20, 702, 9900, nullptr, 0, TextWrite("W85A02BE,0001L0009", "D=04.9900")},
        {"text, text frame", modelVX20, 502, 0, "ABC", 3, TextWrite("W85A01F6,0001L0008", "D=03.ABC")},
        {"empty text, text frame", modelVX20, 502, 0, "", 0, TextWrite("W85A01F6,0001L0005", "D=00.")},
        {"text shorter than its width, text frame", modelVX20, 801, 0, "ab", 4,
         TextWrite("W85A0321,0001L0009", std::string("D=04.ab\0\0", 9))},
        {"number, binary frame", modelVX40EStat, 604, 20, nullptr, 0,
         qortest::FromHex("57 50 00 00 00 00 2C 08 00 3A 5C 02 00 00 14 00 00 00 3A 1A 0D")},
        {"text, binary frame", modelVX40EDyn, 801, 0, "Shop", 4,
         qortest::FromHex("57 50 00 00 00 00 2C 08 00 3A 21 03 00 00 53 68 6F 70 3A 66 0D")},
        {"empty text, binary frame", modelVX40EStat, 502, 0, "", 0, BinaryFrame('W', 'P', 0, Le32(502))},
        {"text padded to its width, binary frame", modelVX40EStat, 801, 0, "ab", 5,
         BinaryFrame('W', 'P', 0, Cat(Le32(801), Bytes{'a', 'b', 0, 0, 0}))},
    };
    for (const Case& c : cases) {
        Model(c.model);
        scale.ClearReceived();
        // The answer is queued before the call, because SetParameter returns only after it has
        // dealt with the scale's reply.
        scale.Push(Reply::Send(Accept(c.model)));
        EXPECT_TRUE(dev.SetParameter(c.model, c.num, c.value, c.text, c.width)) << c.name;
        EXPECT_EQ(Hex(Last()), Hex(c.frame)) << c.name;
        EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errNone) << c.name;
    }
}

TEST_F(SetupTest, WriteRefusalsAndFramesNotSent)
{
    Connect(modelVX40EStat);
    // A refusal by the scale must come back as a code of its own. The binary letter 'R' gives
    // errNumberRange, the text code 0x80 below gives errValueRange.
    scale.Push(Reply::Send(qortest::BinaryRefuse('P', 'R')));
    EXPECT_FALSE(dev.SetParameter(modelVX40EStat, 604, 99, nullptr, 0));
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errNumberRange);

    ClearErrors(dev);
    Model(modelVX20);
    scale.Push(Reply::Send(qortest::TextRefuse(0x80)));
    EXPECT_FALSE(dev.SetParameter(modelVX20, 601, 2, nullptr, 0));
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errValueRange);

    // Texts that cannot fit their width or their frame go nowhere.
    ClearErrors(dev);
    // Forgets the two writes above, so that the wait for a request below can only be met by one of
    // the texts that must not go out.
    scale.ClearReceived();
    // 58 and 1007 are the longest texts the text and the binary frame take. 59 and 1008 are one
    // too many.
    const std::string t58(58, 'x'), t59(59, 'x'), t1008(1008, 'x');
    // Neither value names a real model, so there is no protocol to build a frame for. Like the
    // unfit texts, the call fails without setting a code.
    EXPECT_FALSE(dev.SetParameter(modelUnknown, 601, 1, nullptr, 0));
    EXPECT_FALSE(dev.SetParameter(modelAuto, 601, 1, nullptr, 0));
    EXPECT_FALSE(dev.SetParameter(modelVX20, 801, 0, t59.c_str(), 59));
    EXPECT_FALSE(dev.SetParameter(modelVX20, 801, 0, "abc", 2));
    EXPECT_FALSE(dev.SetParameter(modelVX20, 801, 0, "ab", 0x10001)); // a width of 1 in its low 16 bits
    EXPECT_FALSE(dev.SetParameter(modelVX40EStat, 801, 0, "abc", 2));
    EXPECT_FALSE(dev.SetParameter(modelVX40EStat, 801, 0, t1008.c_str(), 1008));
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errNone);
    EXPECT_FALSE(scale.WaitRequests(1, 50)) << Hex(Last());

    // The largest texts that fit still go out whole.
    scale.Push(Reply::Send(TextAccept()));
    EXPECT_TRUE(dev.SetParameter(modelVX20, 801, 0, t58.c_str(), 58));
    // 18 header characters and the ':' make 19; the body is "D=3A." with 58 characters, 63 in all;
    // the check byte is the last one.
    EXPECT_EQ(Last().size(), 19u + 63u + 1u);
    Model(modelVX40EDyn);
    const std::string t1007(1007, 'y');
    scale.Push(Reply::Send(BinaryAccept('P')));
    EXPECT_TRUE(dev.SetParameter(modelVX40EDyn, 801, 0, t1007.c_str(), 1007));
    // The frame around the data takes 13 bytes, the number 4 and the text 1007, which makes
    // exactly 1024.
    EXPECT_EQ(Last().size(), 1024u);
}

// ------------------------------------------------------------- single read

TEST_F(SetupTest, ReadAnswersOfTheTextProtocol)
{
    Connect(modelVX20);
    const std::string t127(127, 'q'), t128(128, 'q');
    struct Case {
        const char* name;
        unsigned num;
        std::string answer;
        bool ok, isNumber;
        unsigned value;
        std::string text;
    };
    // The length before the dot is hex: 0B is 11 characters, 7F is 127. What comes back depends on
    // the parameter's class first and on the digits second. 502 is a text, so "15" stays text; 604
    // is a number, but "1a" can only be given as text; 526 has no class, so digits make it a
    // number unless they pass 32 bits, as 84951234567 does. An empty value is an answer for a text
    // and a failure for a number.
    const Case cases[] = {
        {"number", 604, "R85A025C:D=02.15\r\n", true, true, 15, ""},
        {"text", 502, "R85A01F6:D=03.abc\r\n", true, false, 0, "abc"},
        {"number class, not digits", 604, "R85A025C:D=02.1a\r\n", true, false, 0, "1a"},
        {"text class, all digits", 801, "R85A0321:D=0B.84951234567\r\n", true, false, 0, "84951234567"},
        {"text class, short digits", 502, "R85A01F6:D=02.15\r\n", true, false, 0, "15"},
        {"no class, digits", 526, "R85A020E:D=02.15\r\n", true, true, 15, ""},
        {"no class, digits beyond 32 bits", 526, "R85A020E:D=0B.84951234567\r\n", true, false, 0, "84951234567"},
        {"lower-case length digits", 801, "R85A0321:D=0a.0123456789\r\n", true, false, 0, "0123456789"},
        {"127 characters", 801, "R85A0321:D=7F." + t127, true, false, 0, t127},
        {"128 characters", 801, "R85A0321:D=80." + t128, false, false, 0, ""},
        {"empty value", 604, "R85A025C:D=00.\r\n", false, false, 0, ""},
        // A text parameter written empty reads back empty.
        {"empty text", 641, "R85A0281:D=00.\r\n", true, false, 0, ""},
        {"value cut short", 604, "R85A025C:D=05.12", false, false, 0, ""},
        {"no value field", 604, "R85A025C:X=02.15\r\n", false, false, 0, ""},
        {"refusal", 604, "R85A025C:E81\r\n", false, false, 0, ""},
    };
    for (const Case& c : cases) {
        scale.ClearReceived();
        scale.Push(Reply::Text(c.answer));
        // Starts as the opposite of the expected result, so a read that forgets to set it is
        // caught. In the failing cases the same start value shows that it was left alone.
        bool isNumber = !c.isNumber;
        unsigned value = 0xDEAD;
        char text[520];
        // '#' marks bytes that were not written; 0xDEAD above does the same for the value.
        std::memset(text, '#', sizeof text);
        EXPECT_EQ(dev.GetParameter(c.num, &isNumber, &value, text, sizeof text), c.ok) << c.name;
        char req[16];
        std::snprintf(req, sizeof req, "R85A%04X\n", c.num);
        EXPECT_EQ(ToString(Last()), req) << c.name;
        // A failed read must leave all three outputs as the caller had them, with no half result.
        if (!c.ok) {
            EXPECT_EQ(isNumber, !c.isNumber) << c.name;
            EXPECT_EQ(value, 0xDEADu) << c.name;
            EXPECT_EQ(text[0], '#') << c.name;
        } else if (c.isNumber) {
            // A number goes to value alone, and the text area is not even terminated. A text, in
            // the branch below, leaves value alone.
            EXPECT_TRUE(isNumber) << c.name;
            EXPECT_EQ(value, c.value) << c.name;
            EXPECT_EQ(text[0], '#') << c.name;
        } else {
            EXPECT_FALSE(isNumber) << c.name;
            EXPECT_EQ(value, 0xDEADu) << c.name;
            EXPECT_EQ(std::string(text), c.text) << c.name;
        }
        // Holds for the failing cases too: a single read that fails, even on a refusal by the
        // scale, sets no code. The read-all list is what records a failed read as an error.
        EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errNone) << c.name;
    }
}

// A scale that stalls answers late: the answer to a read that gave up
// comes with, or before, the next read's. Only an answer that names the
// parameter asked for is its answer; without one the read fails.
TEST_F(SetupTest, ALateAnswerIsNoOtherParametersAnswer)
{
    // One late-answer scenario for both protocols; only the way an answer is built differs.
    struct Form {
        eModels model;
        // The answer to the read of num with the value.
        Bytes (*answer)(unsigned num, const std::string& value);
    };
    // The lambdas capture nothing, so they convert to the plain function pointer above. Both build
    // an answer in the form of a write frame that names its parameter, which is what lets a read
    // tell its own answer from another's.
    const Form forms[] = {
        {modelVX20,
         [](unsigned num, const std::string& value) {
             char head[32];
             // The length is that of the body: "D=", two length digits and '.' are five
             // characters, so the value "15" gives L0007.
             std::snprintf(head, sizeof head, "W85A%04X,0001L%04X", num, static_cast<unsigned>(value.size() + 5));
             char len[8];
             std::snprintf(len, sizeof len, "%02X", static_cast<unsigned>(value.size()));
             return TextWrite(head, std::string("D=") + len + "." + value);
         }},
        {modelVX40EStat,
         [](unsigned num, const std::string& value) {
             return BinaryFrame('W', 'P', 0, Cat(Le32(num), Le32(static_cast<uint32_t>(std::stoul(value)))));
         }},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.model);
        // The first form opens the link. A later form opens a new one only if the device no longer
        // holds a socket, and calls Model either way.
        if (dev.m_Link.Handle == qor::kNoSocket)
            Connect(f.model);
        Model(f.model);
        bool isNumber = false;
        unsigned value = 0;
        char text[260] = {};
        // 534 holds 2, 535 holds 15. The scale answers 534 late, when its
        // read has given up and the read of 535 waits, then 535 at once.
        scale.Push(Reply::Send(f.answer(534, "2"), 1800));
        // Both answers are queued before either read starts. The first goes out only after its
        // delay, so the second read meets the answer for 534 ahead of its own.
        scale.Push(Reply::Send(f.answer(535, "15")));
        EXPECT_FALSE(dev.GetParameter(534, &isNumber, &value, text, sizeof text));
        // Taking the first answer to arrive would give 2 here instead of 15. It is an ASSERT
        // because the checks below mean nothing without a value.
        ASSERT_TRUE(dev.GetParameter(535, &isNumber, &value, text, sizeof text));
        EXPECT_TRUE(isNumber);
        EXPECT_EQ(value, 15u);

        // Only the late answer comes: no answer to this read, no value.
        scale.Push(Reply::Send(f.answer(534, "2"), 1800));
        scale.Push(Reply::Silence());
        // Set before both reads, since neither may write it: a 2 found here would be the value of
        // 534 passed off as that of 535.
        value = 0xDEAD;
        EXPECT_FALSE(dev.GetParameter(534, &isNumber, &value, text, sizeof text));
        EXPECT_FALSE(dev.GetParameter(535, &isNumber, &value, text, sizeof text));
        EXPECT_EQ(value, 0xDEADu);
        EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errNone);

    }
}

TEST_F(SetupTest, ReadAnswersOfTheBinaryProtocol)
{
    Connect(modelVX40EStat);
    const std::string t500(500, 'z');
    Bytes announcing = BinaryFrame('W', 'P', 0, Cat(Le32(801), ToBytes("abcdefghijklmnop")));
    // The cut leaves the ten bytes up to the ':' and half of the data: the number and the first
    // six letters.
    announcing.resize(20); // its length says 20 data bytes; 10 arrive
    struct Case {
        const char* name;
        unsigned num;
        Bytes answer;
        // Size of the text area as told to GetParameter. It includes the closing zero, so 260
        // leaves room for 259 characters and 5 for four.
        unsigned size;
        bool ok, isNumber;
        unsigned value;
        std::string text;
    };
    // Four data bytes after the number could be a number or a text, and the class decides: "Shop"
    // for 801 is a text, 14 00 00 00 for 604 is 20. Two bytes cannot be a 32-bit number, so 604
    // gives "ab" as text. Padding zeros end a text. Fewer than four data bytes cannot even name
    // the parameter, and a bare acceptance carries no value.
    const Case cases[] = {
        {"number", 604, BinaryFrame('W', 'P', 0, Cat(Le32(604), Le32(20))), 260, true, true, 20, ""},
        {"four-byte text", 801, BinaryFrame('W', 'P', 0, Cat(Le32(801), ToBytes("Shop"))), 260, true, false, 0,
         "Shop"},
        {"longer text", 801, BinaryFrame('W', 'P', 0, Cat(Le32(801), ToBytes("Hello shop"))), 260, true, false, 0,
         "Hello shop"},
        {"text padded with zeros", 802, BinaryFrame('W', 'P', 0, Cat(Le32(802), Bytes{'a', 'b', 0, 0, 0})), 260,
         true, false, 0, "ab"},
        {"number class, text answer", 604, BinaryFrame('W', 'P', 0, Cat(Le32(604), ToBytes("ab"))), 260, true,
         false, 0, "ab"},
        {"number alone, empty text", 802, BinaryFrame('W', 'P', 0, Le32(802)), 260, true, false, 0, ""},
        {"text cut to the area", 801, BinaryFrame('W', 'P', 0, Cat(Le32(801), ToBytes(t500))), 260, true, false,
         0, t500.substr(0, 259)},
        {"text cut to a small area", 802, BinaryFrame('W', 'P', 0, Cat(Le32(802), ToBytes("ABCDEFGH"))), 5, true,
         false, 0, "ABCD"},
        {"data length below 4", 604, BinaryFrame('W', 'P', 0, Bytes{1, 2, 3}), 260, false, false, 0, ""},
        {"more announced than arrived", 801, announcing, 260, false, false, 0, ""},
        {"refusal", 604, qortest::BinaryRefuse('P', 'R'), 260, false, false, 0, ""},
        {"accepted form", 604, BinaryAccept('P'), 260, false, false, 0, ""},
    };
    for (const Case& c : cases) {
        scale.ClearReceived();
        scale.Push(Reply::Send(c.answer));
        bool isNumber = !c.isNumber;
        unsigned value = 0xDEAD;
        // Larger than any size passed below, so a write past the stated size lands in '#' bytes of
        // this array, where the check for cut texts can see it.
        char text[600];
        std::memset(text, '#', sizeof text);
        EXPECT_EQ(dev.GetParameter(c.num, &isNumber, &value, text, c.size), c.ok) << c.name;
        EXPECT_EQ(Hex(Last()), Hex(BinaryFrame('R', 'P', 0, Le32(c.num)))) << c.name;
        if (!c.ok) {
            EXPECT_EQ(text[0], '#') << c.name;
            EXPECT_EQ(value, 0xDEADu) << c.name;
        } else if (c.isNumber) {
            EXPECT_TRUE(isNumber) << c.name;
            EXPECT_EQ(value, c.value) << c.name;
        } else {
            EXPECT_FALSE(isNumber) << c.name;
            EXPECT_EQ(std::string(text), c.text) << c.name;
            // The cut cases are picked by their names, so a new one needs "cut" in its name to get
            // this check. For "ABCD" in an area of 5 the zero is at index 4, and index 5 must
            // still be '#'.
            if (std::string(c.name).find("cut") != std::string::npos) {
                EXPECT_EQ(text[c.text.size() + 1], '#') << c.name;
            }
            EXPECT_EQ(value, 0xDEADu) << c.name;
        }
        EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errNone) << c.name;
    }
    // Spells the frame out byte by byte. The loop above compares requests with the output of
    // BinaryFrame, so without this line nothing in this test would pin that helper itself.
    EXPECT_EQ(Hex(BinaryFrame('R', 'P', 0, Le32(604))), "52 50 00 00 00 00 2C 04 00 3A 5C 02 00 00 3A 02 0D");

    // GetParameter takes no model argument and goes by the device's own. With an unknown one it
    // does set a code, unlike SetParameter above, and sends nothing.
    Model(modelUnknown);
    scale.ClearReceived();
    bool isNumber = false;
    unsigned value = 0;
    char text[16];
    EXPECT_FALSE(dev.GetParameter(604, &isNumber, &value, text, sizeof text));
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errUnknownModel);
    EXPECT_FALSE(scale.WaitRequests(1, 50));
}

// ------------------------------------------------------------- validation

namespace {

// One row holds all numbers that share a range and a refusal text. Both limits are accepted
// values, and the suffix is compared literally.
struct RangeRow {
    std::vector<unsigned> nums;
    uint32_t lo, hi;    // accepted values
    const char* suffix; // detail of a refusal
};

// Runs one validation with no link: a value that passes its test then
// fails its write without a code, which leaves the bare number.
std::string Verdict(CQorScaleMk& dev, eModels model, unsigned num, const std::string& value)
{
    // An earlier code stays in place and keeps new details out, so each verdict has to start from
    // a cleared device.
    ClearErrors(dev);
    // Without a link the result is false either way; the accumulated text tells the cases apart.
    // For 535, "99" passes the test and leaves "535", while "100" leaves "535: 1-99".
    EXPECT_FALSE(dev.SetupParamValid(model, num, value.c_str()));
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errSetupValue) << num << " " << value;
    // Converted so that it can be compared with the Cyrillic literals in this source.
    return qortest::Utf(ErrAccum(dev));
}

// The text Verdict should return: the bare number for a value that passed, the number with its
// suffix for a refused one.
std::string N(unsigned num, const char* suffix = "")
{
    return std::to_string(num) + suffix;
}

} // namespace

TEST(SetupValidation, RangedNumbers)
{
    // 18 rows with 41 numbers in all, a total that the classification test below counts again.
    const RangeRow rows[] = {
        {{540, 747}, 1, 3, ": 1-3"},
        {{529, 530, 531, 544, 549, 622, 705, 745}, 0, 3, ": 1-3"},
        {{534}, 1, 2, ": 1-2"},
        {{541}, 1, 4, ": 1-4"},
        {{743}, 1, 5, ": 1-5"},
        {{535}, 1, 99, ": 1-99"},
        {{543, 560, 567, 568, 620, 638, 715, 744}, 0, 1, ": 0-1"},
        {{547, 557}, 0, 2, ": 0-2"},
        {{589, 607}, 0, 4, ": 0-4"},
        {{562}, 0, 5, ": 0-5"},
        {{636, 637}, 0, 8, ": 0-8"},
        {{551, 592}, 0, 9, ": 0-9"},
        {{700}, 0, 10, ": 0-10"},
        {{586, 616}, 0, 99, ": 0-99"},
        {{717, 718, 742}, 0, 100, ": 0-100"},
        {{550, 707}, 0, 255, ": 0-255"},
        {{702}, 0, 9900, ": 0-9900"},
        {{591}, 0, 9999, ": 0-9999"},
    };
    CQorScaleMk dev;
    // 4294967297 is 2 to the 32nd plus 1. Cut to 32 bits it would be 1, which lies within every
    // range in the table. A sign or a leading blank is something strtoul would take, yet here only
    // digits count.
    const char* malformed[] = {"abc", "", "7x", "4294967297", "-1", " 1", "+1", "1.0"};
    for (const RangeRow& r : rows) {
        for (unsigned num : r.nums) {
            // The model changes from check to check, since these ranges must be the same for each
            // of them.
            EXPECT_EQ(Verdict(dev, modelVX40EStat, num, std::to_string(r.lo)), N(num));
            EXPECT_EQ(Verdict(dev, modelVX20, num, std::to_string(r.hi)), N(num));
            // With a lower limit of 0 there is nothing below to try: the unsigned subtraction
            // would wrap to 4294967295.
            if (r.lo > 0) {
                EXPECT_EQ(Verdict(dev, modelVX40EStat, num, std::to_string(r.lo - 1)), N(num, r.suffix));
            }
            EXPECT_EQ(Verdict(dev, modelVX60W, num, std::to_string(r.hi + 1)), N(num, r.suffix));
            for (const char* m : malformed)
                EXPECT_EQ(Verdict(dev, modelVX20, num, m), N(num, r.suffix)) << m;
        }
    }
    // Leading zeros are digits like any other.
    EXPECT_EQ(Verdict(dev, modelVX20, 535, "0000000099"), N(535));
    // Ten digits pass and eleven do not, though both spell 99: the limit is on the number of
    // characters, not only on the value.
    EXPECT_EQ(Verdict(dev, modelVX20, 535, "00000000099"), N(535, ": 1-99"));
}

TEST(SetupValidation, ModelDependentNumbers)
{
    CQorScaleMk dev;
    struct Case {
        eModels model;
        unsigned num;
        const char* value;
        const char* detail;
    };
    // 604 takes 0 to 40 on the binary models and 0 or 1 on modelVX20. 708 takes 0 to 255 on the
    // binary models and 0 or 1 on modelVX60W. A detail with the bare number means the value passed
    // and only the write failed.
    const Case cases[] = {
        {modelVX40EStat, 604, "40", "604"},          {modelVX40EStat, 604, "41", "604: 0-40"},
        {modelVX40EDyn, 604, "abc", "604: 0-40"},    {modelVX20, 604, "1", "604"},
        {modelVX20, 604, "2", "604: 0-1"},           {modelVX60W, 604, "0", "604"},
        {modelVX60W, 604, "1", "604"},               {modelUnknown, 604, "1", "604"},
        {modelVX40EDyn, 708, "255", "708"},          {modelVX40EStat, 708, "256", "708: 0-255"},
        {modelVX60W, 708, "1", "708"},               {modelVX60W, 708, "2", "708: 0-1"},
        {modelVX20, 708, "0", "708"},                {modelVX20, 708, "5", "708"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Verdict(dev, c.model, c.num, c.value), c.detail) << c.model << " " << c.num << " " << c.value;
}

TEST(SetupValidation, SwitchesTextsAndNumbersOfNoClass)
{
    const unsigned switches[] = {404, 414, 419, 427, 428, 434, 438, 501, 533, 539, 542, 545, 553, 554, 555, 556,
                                 558, 563, 570, 571, 572, 573, 574, 575, 576, 577, 578, 579, 581, 582, 583, 584,
                                 585, 587, 588, 590, 593, 594, 595, 596, 597, 598, 600, 601, 603, 605, 606, 608,
                                 609, 611, 612, 614, 615, 617, 619, 621, 639, 701, 703, 704, 706, 720, 730, 731,
                                 732, 771, 772, 773, 774, 775, 776, 777, 780, 781, 998, 999};
    // Guards the table against a number lost or added by an edit. The classification test below
    // expects the same 76.
    ASSERT_EQ(sizeof switches / sizeof switches[0], 76u);
    CQorScaleMk dev;
    for (unsigned num : switches) {
        EXPECT_EQ(Verdict(dev, modelVX20, num, "0"), N(num));
        EXPECT_EQ(Verdict(dev, modelVX20, num, "1"), N(num));
        EXPECT_EQ(Verdict(dev, modelVX20, num, "2"), N(num, ": 0/1"));
        EXPECT_EQ(Verdict(dev, modelVX20, num, "a"), N(num, ": 0/1"));
        // The empty text and "10" leave the bare number, as "0" and "1" do, so a switch is not
        // tested like a range of 0-1.
        EXPECT_EQ(Verdict(dev, modelVX20, num, ""), N(num));
        EXPECT_EQ(Verdict(dev, modelVX20, num, "10"), N(num));
    }

    struct TextRow {
        std::vector<unsigned> nums;
        size_t max;
        const char* suffix;
    };
    // The first four rows name nine numbers, each a text with a short limit. The last row has 12
    // of the 40 numbers limited to 30 characters.
    const TextRow texts[] = {
        {{502, 569}, 4, ": 0-4"},
        {{626, 632, 633}, 3, ": 0-3"},
        {{630, 631}, 2, ": 0-2"},
        {{634, 635}, 1, ": 0-1"},
        {{640, 645, 651, 653, 660, 663, 664, 666, 678, 801, 803, 805}, 30, ": <=30 знаков"},
    };
    for (const TextRow& t : texts) {
        for (unsigned num : t.nums) {
            EXPECT_EQ(Verdict(dev, modelVX40EStat, num, ""), N(num));
            EXPECT_EQ(Verdict(dev, modelVX40EStat, num, std::string(t.max, 'A')), N(num));
            // 0xC0 is an accepted byte and 0xBF, tried below, is not, so the pair marks the edge.
            // The limit counts bytes.
            EXPECT_EQ(Verdict(dev, modelVX40EStat, num, std::string(t.max, '\xC0')), N(num));
            EXPECT_EQ(Verdict(dev, modelVX40EStat, num, std::string(t.max + 1, 'A')), N(num, t.suffix));
            // The length is tested before the bytes.
            EXPECT_EQ(Verdict(dev, modelVX40EStat, num, std::string(t.max + 1, '\x01')), N(num, t.suffix));
            // One byte at a time, because a longer text would fail the length test first for 634
            // and 635, which hold one character.
            for (char bad : {'\xB8', '\x7F', '\x1F', '\xBF'})
                EXPECT_EQ(Verdict(dev, modelVX40EStat, num, std::string(1, bad)), N(num, ": символ"));
        }
    }

    // Numbers without a class, several of them right beside a classed one: 403 before 404, 652
    // between 651 and 653, 806 after 805. Here the bare number is the refusal itself; a later test
    // shows that 526 is not sent even over an open link.
    for (unsigned num : {0u, 403u, 526u, 652u, 665u, 806u, 1000u, 4294967295u})
        EXPECT_EQ(Verdict(dev, modelVX20, num, "1"), N(num));
}

TEST(SetupValidation, EveryNumberHasAtMostOneClass)
{
    // Classify every number by how it refuses: switches by "2", texts by a
    // byte outside the character set, ranged numbers by a malformed number.
    CQorScaleMk dev;
    unsigned switches = 0, texts = 0, ranged = 0, numbers = 0, textKinds = 0;
    // Runs past 999, the highest number with a class, so one added just above the known ones would
    // show up in the counts.
    for (unsigned num = 0; num <= 1100; ++num) {
        bool isSwitch = Verdict(dev, modelVX40EStat, num, "2") == N(num, ": 0/1");
        // A single byte, so that it fits even the texts of one character and the refusal is about
        // the byte and not the length.
        bool isText = Verdict(dev, modelVX40EStat, num, "\x01") == N(num, ": символ");
        // The other two classes are ruled out first because "x1" can draw a detail from them as
        // well: a switch refuses the 'x', and a text limited to one character finds it too long.
        bool isRanged = !isText && !isSwitch && Verdict(dev, modelVX40EStat, num, "x1") != N(num);
        // isRanged already excludes the other two, so what this can catch is a number that answers
        // both as a switch and as a text.
        EXPECT_LE(isSwitch + isText + isRanged, 1) << num;
        switches += isSwitch;
        texts += isText;
        ranged += isRanged;
        int kind = StatusSetup::SetupParamKind(num);
        numbers += kind == 1;
        textKinds += kind == 2;
        // SetupParamKind must agree with the way the validation behaves: 2 for texts, 1 for
        // switches and ranged numbers, 0 for the rest.
        EXPECT_EQ(kind, isText ? 2 : (isSwitch || isRanged) ? 1 : 0) << num;
    }
    EXPECT_EQ(switches, 76u);
    EXPECT_EQ(texts, 9u + 40u);
    EXPECT_EQ(ranged, 41u + 2u); // with 604 and 708 on model 2
    // Kind 1 covers switches and ranged numbers together, 119 in all. 604 and 708 belong to it
    // although their ranges depend on the model.
    EXPECT_EQ(numbers, 76u + 41u + 2u);
    EXPECT_EQ(textKinds, 49u);
}

TEST_F(SetupTest, ValidValuesAreWrittenAndFailedWritesKeepTheirCode)
{
    Connect(modelVX20);
    scale.Push(Reply::Send(TextAccept()));
    EXPECT_TRUE(dev.SetupParamValid(modelVX20, 601, "1"));
    EXPECT_EQ(Hex(Last()), Hex(TextWrite("W85A0259,0001L0006", "D=01.1")));
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errNone);
    EXPECT_EQ(ErrAccum(dev), "");

    Model(modelVX40EStat);
    scale.Push(Reply::Send(BinaryAccept('P')));
    EXPECT_TRUE(dev.SetupParamValid(modelVX40EStat, 502, ""));
    EXPECT_EQ(Hex(Last()), Hex(BinaryFrame('W', 'P', 0, Le32(502))));
    scale.Push(Reply::Send(BinaryAccept('P')));
    // The literal is converted to the scale's one-byte character set before it is validated, and
    // the frame must carry the same converted bytes.
    EXPECT_TRUE(dev.SetupParamValid(modelVX40EStat, 801, Cp("Магазин 1").c_str()));
    EXPECT_EQ(Hex(Last()), Hex(BinaryFrame('W', 'P', 0, Cat(Le32(801), ToBytes(Cp("Магазин 1")))))) << "";
    scale.Push(Reply::Send(BinaryAccept('P')));
    EXPECT_TRUE(dev.SetupParamValid(modelVX40EStat, 591, "9999"));
    EXPECT_EQ(Hex(Last()), Hex(BinaryFrame('W', 'P', 0, Cat(Le32(591), Le32(9999)))));

    // A refusal by the scale keeps its own code and leaves no detail.
    scale.Push(Reply::Send(qortest::BinaryRefuse('P', 'R')));
    // 40 is within the range for this model, so the refusal comes from the scale. errSetupValue
    // would hide its reason and must not replace it.
    EXPECT_FALSE(dev.SetupParamValid(modelVX40EStat, 604, "40"));
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errNumberRange);
    EXPECT_EQ(ErrAccum(dev), "");

    // An earlier code stays, and a refused value adds nothing.
    ClearErrors(dev);
    // Plants a code as if an earlier call had failed. Both values below are refused, yet neither
    // changes the code or adds a detail.
    StatusSetup::ErrorSet(dev, CQorScaleMk::errSocketWrite);
    scale.ClearReceived();
    EXPECT_FALSE(dev.SetupParamValid(modelVX40EStat, 601, "2"));
    EXPECT_FALSE(dev.SetupParamValid(modelVX40EStat, 543, "abc"));
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errSocketWrite);
    EXPECT_EQ(ErrAccum(dev), "");

    // Refused values are never sent.
    ClearErrors(dev);
    EXPECT_FALSE(dev.SetupParamValid(modelVX40EStat, 543, "abc"));
    EXPECT_FALSE(dev.SetupParamValid(modelVX40EStat, 801, std::string(31, 'a').c_str()));
    // 526 has no class, so no value for it is ever passed on to the scale.
    EXPECT_FALSE(dev.SetupParamValid(modelVX40EStat, 526, "1"));
    EXPECT_FALSE(scale.WaitRequests(1, 50));
    // Only the first detail lands: the later ones meet error 61.
    EXPECT_EQ(ErrAccum(dev), "543: 0-1");
}

// ------------------------------------------------------------ entry lists

TEST_F(SetupTest, EntryListsWithGoodBadAndMalformedEntries)
{
    Connect(modelVX40EStat);
    // A handler answers each request, however many there are, so the test need not know beforehand
    // how many entries get written.
    scale.SetHandler([](const Bytes&) { return Reply::Send(BinaryAccept('P')); });

    // 777 and the '#' fill show whether the call touched its outputs at all.
    unsigned bad = 777;
    char badList[64];
    std::memset(badList, '#', sizeof badList);
    // True although 604 was refused, since 601 was written. The list of malformed entries further
    // down, where nothing is written, gives false.
    EXPECT_TRUE(dev.SetParameters(modelVX40EStat, "p601=\"1\" p604=\"99\"", &bad, badList));
    EXPECT_EQ(bad, 1u);
    // The '#' right after the number shows that no closing zero is added. A caller who wants to
    // read the area as a string has to clear it first.
    EXPECT_EQ(std::string(badList, 4), "604#");
    ASSERT_EQ(scale.RequestCount(), 1u);
    EXPECT_EQ(Hex(Last()), Hex(BinaryFrame('W', 'P', 0, Cat(Le32(601), Le32(1)))));
    EXPECT_EQ(ErrAccum(dev), "604: 0-40");

    // Side by side, an upper-case letter, and the quote entity.
    ClearErrors(dev);
    scale.ClearReceived();
    bad = 777;
    std::memset(badList, '#', sizeof badList);
    // Entries need no blank between them, and the entity becomes a single quote character before
    // the text is validated and sent.
    EXPECT_TRUE(dev.SetParameters(modelVX40EStat, "P601=\"0\"p801=\"a&quot;b\"", &bad, badList));
    // With nothing refused the counter is not set to 0 but left as it was, so the caller has to
    // start it at a known value.
    EXPECT_EQ(bad, 777u);
    EXPECT_EQ(badList[0], '#');
    auto reqs = scale.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(Hex(reqs[0].bytes), Hex(BinaryFrame('W', 'P', 0, Cat(Le32(601), Le32(0)))));
    EXPECT_EQ(Hex(reqs[1].bytes), Hex(BinaryFrame('W', 'P', 0, Cat(Le32(801), ToBytes("a\"b")))));

    // Malformed entries are dropped and counted nowhere.
    scale.ClearReceived();
    bad = 777;
    std::memset(badList, '#', sizeof badList);
    // Eight ways to miss the form: a blank before or after '=', two digits, a sign, a letter among
    // the digits, an empty value, a wrong first letter, and no '=' at all.
    EXPECT_FALSE(dev.SetParameters(modelVX40EStat,
                                   "p601 =\"1\" p601= \"1\" p60=\"1\" p-01=\"1\" p6a1=\"1\" p601=\"\" x601=\"1\" "
                                   "p601x\"1\"",
                                   &bad, badList));
    EXPECT_EQ(bad, 777u);
    EXPECT_EQ(badList[0], '#');
    EXPECT_FALSE(scale.WaitRequests(1, 50));

    // An over-long value is refused like any too long value, and the list
    // goes on after it.
    ClearErrors(dev);
    // 300 characters, ten times the limit of 801. The entry is well formed, so it counts as
    // refused and is listed, unlike the malformed ones above.
    std::string list = "p801=\"" + std::string(300, 'a') + "\" p601=\"1\"";
    bad = 0;
    std::memset(badList, '#', sizeof badList);
    EXPECT_TRUE(dev.SetParameters(modelVX40EStat, list.c_str(), &bad, badList));
    EXPECT_EQ(bad, 1u);
    EXPECT_EQ(std::string(badList, 4), "801#");
    EXPECT_EQ(qortest::Utf(ErrAccum(dev)), "801: <=30 знаков");
    ASSERT_TRUE(scale.WaitRequests(1, 1000));
    EXPECT_EQ(Hex(Last()), Hex(BinaryFrame('W', 'P', 0, Cat(Le32(601), Le32(1)))));
}

TEST_F(SetupTest, EntryListOfAnyLength)
{
    Connect(modelVX20);
    scale.SetHandler([](const Bytes&) { return Reply::Send(TextAccept()); });
    // 600 refused entries (4800 characters) and one good one at the end.
    std::string list;
    for (int i = 0; i < 600; ++i)
        list += "p526=\"1\"";
    list += " p601=\"1\"";
    // 600 numbers with 599 commas take 2399 characters, while the list has 4809. An area as large
    // as the list itself is therefore enough.
    std::vector<char> badList(list.size() + 1, '#');
    unsigned bad = 0;
    // One accepted entry out of 601 is enough for true, and it is reached only if the whole list
    // is walked.
    EXPECT_TRUE(dev.SetParameters(modelVX20, list.c_str(), &bad, badList.data()));
    EXPECT_EQ(bad, 600u);
    std::string expected = "526";
    for (int i = 1; i < 600; ++i)
        expected += ",526";
    EXPECT_EQ(std::string(badList.data(), expected.size()), expected);
    EXPECT_EQ(badList[expected.size()], '#');
    EXPECT_LE(expected.size(), list.size());
    EXPECT_EQ(Hex(Last()), Hex(TextWrite("W85A0259,0001L0006", "D=01.1")));
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errSetupValue);
    // 600 refusals leave one detail, that of the first, because the later ones find the code
    // already set.
    EXPECT_EQ(ErrAccum(dev), "526");
}

// -------------------------------------------------------- read-all list

namespace {

// The answer of a scale that holds every parameter: numbers are the
// parameter number modulo 7, texts are given per number; "refuse" lists
// the numbers whose read the scale refuses.
struct ScaleParams {
    // Picks the protocol of the answers. It must match the connected model, or the reads get
    // answers in the wrong form.
    bool binary;
    std::set<unsigned> refuse;
    // A number listed here answers with its text, even an empty one. The rest answer with the
    // number modulo 7, as 604 does with 2, so each of those values is one digit.
    std::map<unsigned, std::string> texts;

    Reply operator()(const Bytes& req) const
    {
        unsigned num = RequestedParam(req);
        // count does not insert, which the const call operator requires. It also tells an empty
        // text apart from a number with no text.
        bool text = texts.count(num) > 0;
        if (binary) {
            if (refuse.count(num))
                return Reply::Send(qortest::BinaryRefuse('P', 'b'));
            Bytes value = text ? ToBytes(texts.at(num)) : Le32(num % 7);
            return Reply::Send(BinaryFrame('W', 'P', 0, Cat(Le32(num), value)));
        }
        if (refuse.count(num))
            return Reply::Text("R85A:E81\r\n");
        std::string value = text ? texts.at(num) : std::to_string(num % 7);
        char head[32];
        // The length is written in hex, as the reading side expects.
        std::snprintf(head, sizeof head, "R85A%04X:D=%02X.", num, static_cast<unsigned>(value.size()));
        return Reply::Text(head + value + "\r\n");
    }
};

// Keeps arrival order and repeats, so comparing with a list proves the order of the reads and that
// none came twice.
std::vector<unsigned> RequestedParams(const qortest::FakeScale& scale)
{
    std::vector<unsigned> out;
    for (const auto& r : scale.Requests())
        out.push_back(RequestedParam(r.bytes));
    return out;
}

void SetFormat(CQorScaleMk& dev, int format)
{
    // Value-initialised, so the fields other than the format are zero and nothing from an earlier
    // setting is carried over.
    CQorScaleMk::SetupAttrsTAG attrs{};
    attrs.DataFormat = format;
    dev.SetSetupAttrs(attrs);
}

// Arrays, not pointers, so that sizeof gives the length plus one for the closing zero. The head
// ends in a blank and each entry starts with one, which is why the output has two after "<record".
const char kHead[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<table>\r\n  <record ";
const char kEnd[] = " />\r\n</table>\r\n";

} // namespace

TEST_F(SetupTest, ReadAllRefusedAtOnce)
{
    Connect(modelVX40EStat);
    CQorScaleMk::ResultDataTAG res;
    char out[64];
    std::memset(out, '#', sizeof out);

    SetFormat(dev, CQorScaleMk::fmtText);
    // Filled with a non-zero pattern so that the zeroing can be seen: even a call refused at once
    // has to clear the result.
    std::memset(&res, 0xAB, sizeof res);
    EXPECT_FALSE(dev.SetupParamsGetList(sizeof out, out, &res));
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errNoDataFormat);
    CQorScaleMk::ResultDataTAG zero;
    // Cleared with memset because memcmp compares padding bytes too, and those have to be zero on
    // both sides.
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&res, &zero, sizeof res), 0);

    ClearErrors(dev);
    SetFormat(dev, CQorScaleMk::fmtCSV);
    std::memset(&res, 0xAB, sizeof res);
    // An area of size 0, like the null area below, fails without a code, whereas the wrong format
    // above sets one.
    EXPECT_FALSE(dev.SetupParamsGetList(0, out, &res));
    EXPECT_EQ(std::memcmp(&res, &zero, sizeof res), 0);
    std::memset(&res, 0xAB, sizeof res);
    EXPECT_FALSE(dev.SetupParamsGetList(sizeof out, nullptr, &res));
    EXPECT_EQ(std::memcmp(&res, &zero, sizeof res), 0);
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errNone);
    EXPECT_EQ(out[0], '#');
    EXPECT_FALSE(scale.WaitRequests(1, 50));
}

TEST_F(SetupTest, ReadAllBinaryCsvWithAFailedFirstRead)
{
    Connect(modelVX40EStat);
    SetFormat(dev, CQorScaleMk::fmtCSV);
    ScaleParams params{true, {404}, {{801, "say \"hi\""}, {802, "Shop"}, {803, ""}, {804, "x"}, {805, "yz"}}};
    scale.SetHandler(params);

    char out[2176];
    std::memset(out, '#', sizeof out);
    CQorScaleMk::ResultDataTAG res;
    std::memset(&res, 0xAB, sizeof res);
    ASSERT_TRUE(dev.SetupParamsGetList(sizeof out, out, &res));
    // All 26 are asked for in order, 404 included, so a refused read does not end the run.
    EXPECT_EQ(RequestedParams(scale), kList40);

    std::string expected;
    for (size_t i = 0; i < kList40.size(); ++i) {
        unsigned num = kList40[i];
        // The comma belongs to the position, not to the value. The failed 404 leaves an empty
        // field, the output starts with ',' and the later columns stay in place.
        if (i)
            expected += ",";
        if (num == 404)
            continue;
        // Texts are quoted and a quote inside is doubled; numbers stand bare. That keeps an empty
        // text, "", distinct from a failed read, which leaves nothing between the commas.
        if (num == 801)
            expected += "\"say \"\"hi\"\"\"";
        else if (num == 802)
            expected += "\"Shop\"";
        else if (num == 803)
            expected += "\"\"";
        else if (num == 804)
            expected += "\"x\"";
        else if (num == 805)
            expected += "\"yz\"";
        else
            expected += std::to_string(num % 7);
    }
    EXPECT_EQ(std::string(out, expected.size()), expected);
    EXPECT_EQ(out[expected.size()], '#');
    EXPECT_EQ(out[0], ',');
    EXPECT_EQ(res.Good, 25u);
    EXPECT_EQ(res.Bad, 1u);
    // Stays false although the call itself returned true.
    EXPECT_FALSE(res.Executed);
    EXPECT_EQ(res.Text[0], 0);
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errSetupRead);
    // One entry for each failed read: the parameter, then the code errSetupRead as a number.
    EXPECT_EQ(qortest::Utf(ErrAccum(dev)), "<№ параметра: код ошибки>; 404: 73; ");
}

TEST_F(SetupTest, ReadAllBinaryXmlMustFitTheCallersArea)
{
    Connect(modelVX40EDyn);
    SetFormat(dev, CQorScaleMk::fmtXML);
    ScaleParams params{true, {}, {{801, "a<b>&\"c'"}, {802, "Shop"}, {803, ""}, {804, "x"}, {805, "yz"}}};
    scale.SetHandler(params);

    std::string expected = kHead;
    for (unsigned num : kList40) {
        std::string value = std::to_string(num % 7);
        // The apostrophe is left as it is, since the values stand in double quotes.
        if (num == 801)
            value = "a&lt;b&gt;&amp;&quot;c'";
        else if (params.texts.count(num))
            value = params.texts.at(num);
        expected += " p" + std::to_string(num) + "=\"" + value + "\"";
    }
    expected += kEnd;

    std::vector<char> out(expected.size() + 8, '#');
    CQorScaleMk::ResultDataTAG res;
    // One byte too few, and nothing is written, not even a part. The reads have all been made by
    // then, so the result still counts 26 good ones.
    EXPECT_FALSE(dev.SetupParamsGetList(static_cast<unsigned>(expected.size() - 1), out.data(), &res));
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(res.Good, 26u);
    EXPECT_EQ(res.Bad, 0u);

    scale.ClearReceived();
    // The exact length is enough, because no closing zero is written; the '#' behind the text
    // shows it.
    EXPECT_TRUE(dev.SetupParamsGetList(static_cast<unsigned>(expected.size()), out.data(), &res));
    EXPECT_EQ(std::string(out.data(), expected.size()), expected);
    EXPECT_EQ(out[expected.size()], '#');
    EXPECT_EQ(RequestedParams(scale), kList40);
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errNone);
}

TEST_F(SetupTest, ReadAllStopsAtTheLastWholeEntryThatFits)
{
    Connect(modelVX40EStat);
    SetFormat(dev, CQorScaleMk::fmtXML);
    // Each text escapes to five times its length.
    const std::string amps(259, '&');
    ScaleParams params{true, {}, {{801, amps}, {802, amps}, {803, amps}, {804, amps}, {805, amps}}};
    scale.SetHandler(params);

    std::vector<char> out(8192, '#');
    CQorScaleMk::ResultDataTAG res;
    ASSERT_TRUE(dev.SetupParamsGetList(static_cast<unsigned>(out.size()), out.data(), &res));
    // The output has no closing zero, so its end is found at the first '#' left from the fill. No
    // parameter value here contains that character.
    std::string text(out.data(), std::find(out.begin(), out.end(), '#') - out.begin());
    // Well below the 8192 offered, so the limit is not the caller's area. Head 59, nineteen
    // numbers 171, three texts 3909 and the end 15 make 4154; a fourth text would give 5457.
    EXPECT_LE(text.size(), 5119u);
    // Makes sure the two substr calls below stay in range; on a shorter text the unsigned
    // subtraction would wrap.
    ASSERT_GT(text.size(), sizeof kHead + sizeof kEnd);
    EXPECT_EQ(text.substr(0, sizeof kHead - 1), kHead);
    EXPECT_EQ(text.substr(text.size() - (sizeof kEnd - 1)), kEnd);
    // 19 numbers and three texts fit; the fourth text was read but stands
    // nowhere, and nothing is read after it.
    size_t attrs = 0;
    // " p" occurs only where an entry starts: the head has none, and the texts are made of "&amp;"
    // alone.
    for (size_t p = text.find(" p"); p != std::string::npos; p = text.find(" p", p + 1))
        ++attrs;
    EXPECT_EQ(attrs, 22u);
    // Counts the entries that stand in the output, not the reads, of which there were 23.
    EXPECT_EQ(res.Good, 22u);
    EXPECT_EQ(res.Bad, 0u);
    EXPECT_EQ(scale.RequestCount(), 23u);
    EXPECT_NE(text.find(" p803=\""), std::string::npos);
    EXPECT_EQ(text.find(" p804=\""), std::string::npos);
}

TEST_F(SetupTest, ReadAllTextModelXmlOverEveryParameter)
{
    Connect(modelVX20);
    SetFormat(dev, CQorScaleMk::fmtXML);
    ScaleParams params{false, {526}, {{502, "AB&"}, {640, "Tel. \"84951234567\""}, {641, "84951234567"}}};
    scale.SetHandler(params);

    // Filled with zeros, unlike the other areas, because the checks below read it as a C string
    // and the call adds no closing zero.
    std::vector<char> out(5096, 0);
    CQorScaleMk::ResultDataTAG res;
    ASSERT_TRUE(dev.SetupParamsGetList(static_cast<unsigned>(out.size()), out.data(), &res));
    const std::vector<unsigned> list = List20();
    ASSERT_EQ(list.size(), 144u);
    EXPECT_EQ(RequestedParams(scale), list);

    std::string expected = kHead;
    for (unsigned num : list) {
        // In XML a failed read leaves no attribute at all, where CSV leaves an empty field. The
        // names keep the other values identifiable.
        if (num == 526)
            continue;
        std::string value = std::to_string(num % 7);
        if (num == 502)
            value = "AB&amp;";
        else if (num == 640)
            value = "Tel. &quot;84951234567&quot;";
        else if (num == 641)
            value = "84951234567";
        expected += " p" + std::to_string(num) + "=\"" + value + "\"";
    }
    expected += kEnd;
    EXPECT_EQ(std::string(out.data()), expected);
    // The first two lines take 40 and 9 characters, so the record line starts at 49. This spells
    // out the double blank instead of relying on how kHead is put together.
    EXPECT_EQ(std::string(out.data()).substr(49, 14), "  <record  p50");
    // 143 and 1 make up the 144 numbers of the list; the call still returns true, and the failed
    // read shows in the code and the detail.
    EXPECT_EQ(res.Good, 143u);
    EXPECT_EQ(res.Bad, 1u);
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errSetupRead);
    EXPECT_EQ(qortest::Utf(ErrAccum(dev)), "<№ параметра: код ошибки>; 526: 73; ");
}
