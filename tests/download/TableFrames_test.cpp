// The store tables on every model: the frames each writer sends to the fake
// scale, byte for byte, the errors that stop a write before anything is
// sent, and texts cut to fit their fields and frame buffers.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/TablesAccess.h"

using namespace qortest;

namespace {

using Call = std::function<bool(CQorScaleMk&)>;

// One row of the table test: a single writer call on one model and what must come of it.
struct FrameCase {
    // Used as the test's name suffix, so it must be unique and hold no blanks or punctuation.
    const char* name;
    eModels model;
    // Takes the device as its argument, so one table can hold writers with quite different
    // parameter lists.
    Call call;
    Bytes expect; // empty: nothing may be sent
    bool result;
    // The error after the call, 0 for none. It is checked as a number, apart from the returned
    // result.
    int error;
};

// Runs through 26 characters from first and starts again: 40 letters are a to z and then a to n. A
// text cut one byte off therefore differs in length and in its last letter.
std::string Letters(size_t n, char first = 'a')
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>(first + i % 26);
    return s;
}

// Takes a by value and returns the longer copy, so constants can be passed and calls can be
// nested.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Lowest byte first, as the binary records carry their number: 500 becomes F4 01 00 00.
Bytes Le32(uint32_t v)
{
    return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                 static_cast<uint8_t>(v >> 24)};
}

// A text cut or padded with zeros to width.
Bytes Padded(const std::string& s, size_t width)
{
    // substr accepts a text shorter than width, and resize then fills up with zeros. A text that
    // fills the field has no zero behind it: 40 letters in 32 bytes leave 32 letters.
    Bytes b = ToBytes(s.substr(0, width));
    b.resize(width, 0);
    return b;
}

// A binary store record: 'W', kind, 0, ',', length, ':', number, record, ':', sum, CR.
Bytes Record(uint8_t kind, uint32_t number, const Bytes& fields)
{
    // The number counts as data, so the frame's length is 4 more than the fields: a 400-byte
    // message gives 404, sent as 94 01.
    return BinaryFrame('W', kind, 0, Cat(Le32(number), fields));
}

// The fixed end of a scrolling message's text frame, 70 characters. With "E=01.", "S=02." and "Hi"
// the data is 82 long, the L052 in the frames below.
const std::string kTail = "A=00.B=1.w=00.h=000000.i=000000.j=000000.k=000000.o=00.p=00.q=00.r=04.";
// Longer than the 30, 32 and 10 byte limits it is tried against. Lambdas can use it without a
// capture because it has static storage.
const std::string k40 = Letters(40);
const std::string k300 = Letters(300);
// Too long for the 400-byte binary message field, yet within the 505 bytes a text frame takes.
const std::string k500 = Letters(500);

// Builds the rows at run time, since many expected frames are computed. Lengths and indexes inside
// text frames are hexadecimal. Short frames are mostly given with a literal check byte, which also
// guards against a mistake shared by the writers and the helper that computes it.
std::vector<FrameCase> Cases()
{
    // The digits are the model numbers that comments here use. m2 and m3 speak the binary
    // protocol, m4 and m5 the text protocol.
    const eModels m0 = modelUnknown, m2 = modelVX40EStat, m3 = modelVX40EDyn, m4 = modelVX20, m5 = modelVX60W;
    std::vector<FrameCase> c;
    // The defaults describe a successful write, so a row names its result and error just where the
    // write must fail.
    auto add = [&](const char* n, eModels m, Call f, Bytes e, bool r = true, int err = 0) {
        c.push_back({n, m, std::move(f), std::move(e), r, err});
    };
    const Bytes none;

    // Groups.
    add("GroupMilk", m4, [](CQorScaleMk& d) { return d.SetGroup(1, "Milk"); },
        TextFrame("W20F02,0001L009:D=04.Milk", 0x70));
    // 30 is 0x1E, and the data length 0x23 is 35: five characters of "D=1E." and the 30 letters
    // that remain.
    add("GroupNameCutTo30", m5, [](CQorScaleMk& d) { return d.SetGroup(1, k40.c_str()); },
        TextFrameXor("W20F02,0001L023:D=1E." + k40.substr(0, 30)));
    add("GroupEmptyName", m4, [](CQorScaleMk& d) { return d.SetGroup(1, ""); }, none, false, 45);
    add("GroupNullName", m5, [](CQorScaleMk& d) { return d.SetGroup(1, nullptr); }, none, false, 45);
    // The name is empty here too, but the error is 34 and not 45: the model is tested before the
    // text.
    add("GroupBinaryModel", m2, [](CQorScaleMk& d) { return d.SetGroup(1, ""); }, none, false, 34);
    add("GroupNoModel", m0, [](CQorScaleMk& d) { return d.SetGroup(1, "Milk"); }, none, false, 33);
    // A five-digit index: the check byte is still the XOR of the data field.
    add("GroupLongIndex", m4, [](CQorScaleMk& d) { return d.SetGroup(0x10000, "Milk"); },
        TextFrame("W20F02,10000L009:D=04.Milk", 0x70));

    // Categories (model 5 only).
    add("CategoryFish", m5, [](CQorScaleMk& d) { return d.SetCategory(12, "Fish"); },
        TextFrame("W32F08,012L000D:P=04.FishB=1.", 0x13));
    add("Category200", m5, [](CQorScaleMk& d) { return d.SetCategory(1, Letters(200).c_str()); },
        TextFrameXor("W32F08,001L00D1:P=C8." + Letters(200) + "B=1."));
    // 230 letters are the most a category takes: "P=E6." and "B=1." add 9, which gives 239 = 0xEF.
    // The next row has one letter more and must send the same frame.
    add("Category230Whole", m5, [](CQorScaleMk& d) { return d.SetCategory(1, Letters(230).c_str()); },
        TextFrameXor("W32F08,001L00EF:P=E6." + Letters(230) + "B=1."));
    add("Category231CutTo230", m5, [](CQorScaleMk& d) { return d.SetCategory(1, Letters(231).c_str()); },
        TextFrameXor("W32F08,001L00EF:P=E6." + Letters(230) + "B=1."));
    // A model can lack a table in two ways: the VX20 reports 44, a binary model 34.
    add("CategoryVX20", m4, [](CQorScaleMk& d) { return d.SetCategory(12, "Fish"); }, none, false, 44);
    add("CategoryBinary", m3, [](CQorScaleMk& d) { return d.SetCategory(12, "Fish"); }, none, false, 34);
    add("CategoryEmpty", m5, [](CQorScaleMk& d) { return d.SetCategory(12, ""); }, none, false, 45);

    // Group and origin of one product.
    add("GroupAndOrigin", m4, [](CQorScaleMk& d) { return d.SetGroupAndOrigin(1, 123, 5, 7); },
        TextFrame(ToString(Cat(ToBytes("W02A0007B,01L0032:"),
                               FromHex("46 3D 30 31 2E 35 37 2C 32 3A 01 00 46 3D 30 32 2E 34 43 2C 34 3A 7B 00 00 "
                                       "00 46 3D 30 39 2E 35 37 2C 32 3A 05 00 46 3D 33 37 2E 35 37 2C 32 3A 07 00"))),
                  0x05));
    // The department must fit in 16 bits and the product number must lie in 1 to 999999. These
    // rows try the first value outside each limit.
    add("GroupAndOriginDept65536", m5, [](CQorScaleMk& d) { return d.SetGroupAndOrigin(65536, 123, 5, 7); }, none,
        false, 35);
    add("GroupAndOriginPlu0", m4, [](CQorScaleMk& d) { return d.SetGroupAndOrigin(1, 0, 5, 7); }, none, false, 35);
    add("GroupAndOriginPlu1000000", m4, [](CQorScaleMk& d) { return d.SetGroupAndOrigin(1, 1000000, 5, 7); }, none,
        false, 35);
    add("GroupAndOriginBinary", m2, [](CQorScaleMk& d) { return d.SetGroupAndOrigin(1, 123, 5, 7); }, none, false,
        34);

    // Ingredient messages.
    add("Message40", m4, [](CQorScaleMk& d) { return d.SetMessage(5, k40.c_str()); },
        TextFrameXor("W20F03,0005L02D:D=28." + k40));
    // From 256 letters on the length takes three hex digits, so "D=12C." is 6 characters and the
    // data is 306 = 0x132 long.
    add("Message300", m5, [](CQorScaleMk& d) { return d.SetMessage(1, k300.c_str()); },
        TextFrameXor("W20F03,0001L132:D=12C." + k300));
    add("MessageEmpty", m4, [](CQorScaleMk& d) { return d.SetMessage(1, ""); },
        TextFrame("W20F03,0001L005:D=00.", 0x57));
    // 505 letters and the 6 characters before them make 511 = 0x1FF. One letter more is dropped,
    // as the next row shows. An empty message, unlike an empty group name, is sent.
    add("Message505Whole", m4, [](CQorScaleMk& d) { return d.SetMessage(1, Letters(505).c_str()); },
        TextFrameXor("W20F03,0001L1FF:D=1F9." + Letters(505)));
    add("Message506CutTo505", m4, [](CQorScaleMk& d) { return d.SetMessage(1, Letters(506).c_str()); },
        TextFrameXor("W20F03,0001L1FF:D=1F9." + Letters(505)));
    // The two letters are followed by 398 zeros, so the record has its full size for any text.
    add("MessageBinaryAB", m2, [](CQorScaleMk& d) { return d.SetMessage(5, "AB"); },
        Cat(Cat(FromHex("57 4D 00 00 00 00 2C 94 01 3A 05 00 00 00 41 42"), Bytes(398, 0)), FromHex("3A BD 0D")));
    add("MessageBinary500CutTo400", m3, [](CQorScaleMk& d) { return d.SetMessage(2, k500.c_str()); },
        Record('M', 2, Padded(k500, 400)));
    add("MessageNoModel", m0, [](CQorScaleMk& d) { return d.SetMessage(1, "x"); }, none, false, 33);

    // Shop names.
    add("ShopName", m4, [](CQorScaleMk& d) { return d.SetShopName(1, "Shop", "Street 1", "123"); },
        TextFrame("W32F01,0001L01E:P=04.ShopT=03.123S=08.Street 1", 0x6F));
    // The call takes name, address, phone, but the record holds name (26 bytes), phone (20) and
    // address (80). The text frame has the same order.
    add("ShopNameBinary", m2, [](CQorScaleMk& d) { return d.SetShopName(1, "Shop", "Street 1", "123"); },
        Record('S', 1, Cat(Cat(Padded("Shop", 26), Padded("123", 20)), Padded("Street 1", 80))));
    add("ShopNameBinaryNameCut", m3,
        [](CQorScaleMk& d) { return d.SetShopName(1, Letters(30).c_str(), nullptr, "9"); },
        Record('S', 1, Cat(Cat(Padded(Letters(30), 26), Padded("9", 20)), Bytes(80, 0))));
    // Name, phone and address share 242 bytes: 100 + 100 + 42. The three field heads add 15, which
    // gives 257 = 0x101.
    add("ShopName242Whole", m5,
        [](CQorScaleMk& d) { return d.SetShopName(1, Letters(100).c_str(), Letters(42).c_str(), Letters(100).c_str()); },
        TextFrameXor("W32F01,0001L101:P=64." + Letters(100) + "T=64." + Letters(100) + "S=2A." + Letters(42)));
    add("ShopName243CutsAddress", m5,
        [](CQorScaleMk& d) { return d.SetShopName(1, Letters(100).c_str(), Letters(43).c_str(), Letters(100).c_str()); },
        TextFrameXor("W32F01,0001L101:P=64." + Letters(100) + "T=64." + Letters(100) + "S=2A." + Letters(42)));
    // Text beyond 242 bytes is taken from the address first and then from the phone. Here the
    // address is lost and the phone keeps 242 - 100 = 142 = 0x8E letters.
    add("ShopNameCutsAddressThenPhone", m4,
        [](CQorScaleMk& d) { return d.SetShopName(1, Letters(100).c_str(), Letters(50).c_str(), Letters(200).c_str()); },
        TextFrameXor("W32F01,0001L101:P=64." + Letters(100) + "T=8E." + Letters(142) + "S=00."));
    // Null and empty texts are treated alike and sent as fields of length 0; no error is raised as
    // it is for an empty group.
    add("ShopNameEmpty", m4, [](CQorScaleMk& d) { return d.SetShopName(2, nullptr, "", nullptr); },
        TextFrameXor("W32F01,0002L00F:P=00.T=00.S=00."));

    // Sale messages.
    add("SaleMsg0", m0, [](CQorScaleMk& d) { return d.SetSaleMsg(0, "Sale"); }, none, false, 69);
    // Sale messages run from 1 to 99. The row above expects 69 without any model, so this range is
    // checked before the model.
    add("SaleMsg100", m4, [](CQorScaleMk& d) { return d.SetSaleMsg(100, "Sale"); }, none, false, 69);
    // Text models store a sale message under the same header as an ingredient message, W20F03, so
    // equal numbers address the same entry.
    add("SaleMsg", m4, [](CQorScaleMk& d) { return d.SetSaleMsg(1, "Sale"); },
        TextFrame("W20F03,0001L009:D=04.Sale", 0x68));
    add("SaleMsgBinary", m2, [](CQorScaleMk& d) { return d.SetSaleMsg(1, "Sale"); },
        Cat(Cat(FromHex("57 47 00 00 00 00 2C 22 00 3A 01 00 00 00"), Padded("Sale", 30)), FromHex("3A 48 0D")));
    add("SaleMsgCutTo30", m5, [](CQorScaleMk& d) { return d.SetSaleMsg(99, k40.c_str()); },
        TextFrameXor("W20F03,0063L023:D=1E." + k40.substr(0, 30)));

    // Scrolling messages.
    add("ScrollMsg11Binary", m2, [](CQorScaleMk& d) { return d.SetScrollMsg(11, "Hi"); }, none, false, 70);
    add("ScrollMsg0Binary", m3, [](CQorScaleMk& d) { return d.SetScrollMsg(0, "Hi"); }, none, false, 70);
    // The limit of 10 scrolling messages holds for binary models; a text model takes 11 and sends
    // it as 000B.
    add("ScrollMsg11Text", m4, [](CQorScaleMk& d) { return d.SetScrollMsg(11, "Hi"); },
        TextFrameXor("W32F03,000BL052:E=01.S=02.Hi" + kTail));
    add("ScrollMsgHi", m5, [](CQorScaleMk& d) { return d.SetScrollMsg(1, "Hi"); },
        TextFrame("W32F03,0001L052:E=01.S=02.Hi" + kTail, 0x7A));
    // 4 bytes of number, 4 bytes before the text, 80 of text and 16 zeros make 104 = 0x68.
    add("ScrollMsgHiBinary", m2, [](CQorScaleMk& d) { return d.SetScrollMsg(1, "Hi"); },
        Cat(Cat(Cat(FromHex("57 48 00 00 00 00 2C 68 00 3A 01 00 00 00 00 00 01 00"), Padded("Hi", 80)),
                Bytes(16, 0)),
            FromHex("3A BB 0D")));
    add("ScrollMsgCutTo80", m4, [](CQorScaleMk& d) { return d.SetScrollMsg(2, Letters(100).c_str()); },
        TextFrameXor("W32F03,0002L0A0:E=01.S=50." + Letters(80) + kTail));

    // Origins.
    add("Origin501", m4, [](CQorScaleMk& d) { return d.SetOrigin(501, "Italy"); }, none, false, 71);
    // Without a model the error would be 33. Getting 71 shows that the number is checked first.
    add("Origin0NoModel", m0, [](CQorScaleMk& d) { return d.SetOrigin(0, "Italy"); }, none, false, 71);
    add("OriginItaly", m4, [](CQorScaleMk& d) { return d.SetOrigin(1, "Italy"); },
        TextFrame("W20F04,0001L00A:D=05.Italy", 0x1B));
    add("OriginItalyBinary", m3, [](CQorScaleMk& d) { return d.SetOrigin(1, "Italy"); },
        Cat(Cat(FromHex("57 4F 00 00 00 00 2C 24 00 3A 01 00 00 00"), Padded("Italy", 32)), FromHex("3A C8 0D")));
    // 500 is the last valid number, written as 01F4. The cut to 32 bytes is the same for text and
    // binary, as the next row shows.
    add("OriginCutTo32", m5, [](CQorScaleMk& d) { return d.SetOrigin(500, k40.c_str()); },
        TextFrameXor("W20F04,01F4L025:D=20." + k40.substr(0, 32)));
    add("OriginCutTo32Binary", m2, [](CQorScaleMk& d) { return d.SetOrigin(500, k40.c_str()); },
        Record('O', 500, Padded(k40, 32)));

    // Piece units.
    add("PcsKg", m4, [](CQorScaleMk& d) { return d.SetPCS(1, "kg"); }, TextFrame("W20F05,0001L007:D=02.kg", 0x59));
    add("PcsKgBinary", m2, [](CQorScaleMk& d) { return d.SetPCS(1, "kg"); },
        Cat(Cat(FromHex("57 59 00 00 00 00 2C 0E 00 3A 01 00 00 00"), Padded("kg", 10)), FromHex("3A 81 0D")));
    add("PcsCutTo10", m5, [](CQorScaleMk& d) { return d.SetPCS(3, Letters(12).c_str()); },
        TextFrameXor("W20F05,0003L00F:D=0A." + Letters(10)));
    add("PcsCutTo10Binary", m3, [](CQorScaleMk& d) { return d.SetPCS(3, Letters(12).c_str()); },
        Record('Y', 3, Padded(Letters(12), 10)));
    // A five-digit index moves ':' to byte 16, into the check byte's range.
    add("PcsLongIndexCheckFrom16", m4, [](CQorScaleMk& d) { return d.SetPCS(0x10000, "kg"); },
        TextFrame("W20F05,10000L007:D=02.kg", 0x59 ^ ':'));
    add("PcsNoModel", m0, [](CQorScaleMk& d) { return d.SetPCS(1, "kg"); }, none, false, 33);

    // Tares.
    add("TareBox", m4, [](CQorScaleMk& d) { return d.SetTare(1, 100, "Box"); },
        TextFrame("W20F07,0001L014:T=01.V=0064.D=03.Box", 0x00));
    // Four hex digits are a minimum for the value, not a limit: 0x12345 goes out whole and
    // lengthens the data by one character. The name is cut to 17 = 0x11 letters.
    add("TareCutTo17FiveDigitValue", m5, [](CQorScaleMk& d) { return d.SetTare(2, 0x12345, Letters(20).c_str()); },
        TextFrameXor("W20F07,0002L023:T=01.V=12345.D=11." + Letters(17)));
    add("TareBinary", m2, [](CQorScaleMk& d) { return d.SetTare(1, 100, "Box"); }, none, false, 34);
    add("TareNoModel", m0, [](CQorScaleMk& d) { return d.SetTare(1, 100, "Box"); }, none, false, 33);

    // Clerks.
    add("ClerkAnna", m4, [](CQorScaleMk& d) { return d.SetClerk(1, "Anna", "A", "", 2); },
        TextFrame("W32F04,0001L019:P=04.AnnaQ=01.AR=00.L=02.", 0x79));
    // 95 is the last valid code. Each text is cut to 31 bytes on its own, so the data is 3 * (5 +
    // 31) + 5 = 113 = 0x71 long.
    add("ClerkTextsCutTo31", m5,
        [](CQorScaleMk& d) { return d.SetClerk(95, Letters(31).c_str(), Letters(32).c_str(), Letters(40, 'A').c_str(), 3); },
        TextFrameXor("W32F04,005FL071:P=1F." + Letters(31) + "Q=1F." + Letters(31) + "R=1F." + Letters(31, 'A') +
                     "L=03."));
    add("ClerkCode0", m4, [](CQorScaleMk& d) { return d.SetClerk(0, "A", "A", "A", 2); }, none, false, 77);
    add("ClerkCode96", m4, [](CQorScaleMk& d) { return d.SetClerk(96, "A", "A", "A", 2); }, none, false, 77);
    add("ClerkLevel0", m5, [](CQorScaleMk& d) { return d.SetClerk(5, "A", "A", "A", 0); }, none, false, 78);
    add("ClerkLevel4", m5, [](CQorScaleMk& d) { return d.SetClerk(5, "A", "A", "A", 4); }, none, false, 78);
    // Both the code and the level are out of range; the code is tested first, so 77 is reported
    // and not 78.
    add("ClerkBothOutOfRange", m4, [](CQorScaleMk& d) { return d.SetClerk(0, "A", "A", "A", 9); }, none, false, 77);
    add("ClerkBinary", m3, [](CQorScaleMk& d) { return d.SetClerk(1, "Anna", "A", "", 2); }, none, false, 34);
    return c;
}

class TableFrames : public ::testing::TestWithParam<FrameCase> {};

// Runs one call against a fresh rig and compares result, error and frame. A row without a frame
// asks the rig for none and must find nothing sent.
TEST_P(TableFrames, SendsItsFrame)
{
    const FrameCase& k = GetParam();
    TableRig rig(k.model);
    EXPECT_EQ(k.call(rig.d), k.result);
    EXPECT_EQ(rig.Error(), k.error);
    const Bytes sent = rig.Sent(k.expect.empty() ? 0 : 1);
    // Compared as hex text, so a failure shows the differing bytes in readable form.
    EXPECT_EQ(Hex(sent), Hex(k.expect));
    // Catches a second frame after the expected one, which the comparison above need not show.
    EXPECT_LE(rig.scale.RequestCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Tables, TableFrames, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FrameCase>& i) { return std::string(i.param.name); });

// Russian texts go out as their cp1251 bytes, counted in bytes.
TEST(TableTexts, CyrillicCountsBytes)
{
    TableRig rig(modelVX20);
    const std::string milk = Cp("Молоко");
    // Confirms that the conversion gave one byte per letter; in UTF-8 the word would take 12. The
    // frame's D=06 and L00B, 5 + 6, rest on this.
    ASSERT_EQ(milk.size(), 6u);
    EXPECT_TRUE(rig.d.SetGroup(3, milk.c_str()));
    EXPECT_EQ(Hex(rig.Sent(1)), Hex(TextFrameXor("W20F02,0003L00B:D=06." + milk)));
}

// A refusal is mapped by the protocol of the model in use, and the error
// of the refused write is reported.
TEST(TableAnswers, RefusalsMapToErrors)
{
    {
        TableRig rig(modelVX60W);
        // The same kind of failure arrives in two forms: a text refusal carries a byte, here 0x80
        // for error 45, and a binary one a letter, here 'R' for error 35.
        rig.scale.SetHandler([](const Bytes&) { return Reply::Send(TextRefuse(0x80)); });
        EXPECT_FALSE(rig.d.SetTare(1, 1, "x"));
        EXPECT_EQ(rig.Error(), 45);
    }
    {
        TableRig rig(modelVX40EDyn);
        rig.scale.SetHandler([](const Bytes&) { return Reply::Send(BinaryRefuse('M', 'R')); });
        EXPECT_FALSE(rig.d.SetMessage(1, "x"));
        EXPECT_EQ(rig.Error(), 35);
    }
}

// The writer's own error is cleared by the next write (ordinary reset); a
// link error stays.
TEST(TableAnswers, NextWriteResetsCommandErrors)
{
    TableRig rig(modelVX20);
    EXPECT_FALSE(rig.d.SetClerk(0, "A", "", "", 1));
    EXPECT_EQ(rig.Error(), 77);
    EXPECT_TRUE(rig.d.SetClerk(1, "A", "", "", 1));
    EXPECT_EQ(rig.Error(), 0);
    // Error 6 stands for a link error here. The next write succeeds and still leaves it in place,
    // so a true result does not mean that the error is 0.
    Tables::ErrorSet(rig.d, 6);
    EXPECT_TRUE(rig.d.SetGroup(1, "A"));
    EXPECT_EQ(rig.Error(), 6);
}

TEST(TableAnswers, SilenceFailsAfterTheAnswerWait)
{
    TableRig rig(modelVX20);
    rig.scale.SetHandler([](const Bytes&) { return Reply::Silence(); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(rig.d.SetOrigin(1, "Italy"));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // The lower bound shows that the device really waits for an answer. The upper bound, with the
    // single request below, shows that it neither hangs nor tries again. The error stays 0, so
    // false is the one sign of failure.
    EXPECT_GE(ms, 1250);
    EXPECT_LT(ms, 2500);
    EXPECT_EQ(rig.Error(), 0);
    EXPECT_EQ(rig.scale.RequestCount(), 1u);
}

TEST(TableAnswers, NoLinkSendsNothing)
{
    FakeScale scale;
    CQorScaleMk d;
    // The model is set but no link is opened, so the failure comes from the missing link and not
    // from the model test. No error is set, and the write does not open a connection by itself.
    Tables::SetModelInUse(d, modelVX60W);
    EXPECT_FALSE(d.SetSaleMsg(1, "Sale"));
    EXPECT_FALSE(d.SetMessage(1, "Sale"));
    EXPECT_EQ(d.ErrorGet(nullptr), 0);
    EXPECT_EQ(scale.Connections(), 0);
}

// The procedure itself: a frame with a refused append, or an empty one, is
// never sent; errors of the model test and of the writer's check come
// before any build.
TEST(TableWrite, BrokenOrEmptyFrameIsNotSent)
{
    TableRig rig(modelVX20);
    int builds = 0;
    // Appending 100 bytes to a 64-byte frame is refused, yet the builder returns true. The write
    // must therefore notice the refused append in the frame itself.
    auto overflow = [&](CDataBuff& f) {
        ++builds;
        f.PutStr("W20F02,0001L", 0, false);
        f.PutData(nullptr, 100);
        return true;
    };
    EXPECT_FALSE(Tables::TableWrite(rig.d, 64, Tables::kAll, 0, overflow));
    // Reports success without adding a byte; an empty frame must not reach the scale either.
    auto empty = [&](CDataBuff&) {
        ++builds;
        return true;
    };
    EXPECT_FALSE(Tables::TableWrite(rig.d, 64, Tables::kAll, 0, empty));
    EXPECT_EQ(builds, 2);
    // The builder must not run here or in the next call: the table is not for this model, and then
    // the writer's own check hands in error 71. The count of builds stays at 2.
    EXPECT_FALSE(Tables::TableWrite(rig.d, 64, Tables::kBinary, 0, empty));
    EXPECT_EQ(rig.Error(), 44); // model 4 without the table
    EXPECT_FALSE(Tables::TableWrite(rig.d, 64, Tables::kText, 71, empty));
    EXPECT_EQ(rig.Error(), 71);
    EXPECT_EQ(builds, 2);
    // The failed writes neither dropped the link nor opened a second one, and not a single byte
    // went out.
    EXPECT_EQ(rig.scale.Connections(), 1);
    EXPECT_TRUE(rig.scale.AllBytes().empty());
}

// A further frame of one upload keeps the error state it finds.
TEST(TableWrite, KeepErrorsSkipsTheReset)
{
    TableRig rig(modelVX60W);
    Tables::ErrorSet(rig.d, 47);
    // Builds the data first, because the frame's length field needs its size: three fields of 7
    // characters give 21 = 0x15, written with 3 digits as L015. Numbers are padded to their width,
    // so 0x123 becomes 0123, and the last argument of NumberField is the character that ends the
    // field.
    auto frame = [](CDataBuff& f) {
        CDataBuff data(32);
        Tables::NumberField(data, 'N', 1, 4, '.');
        Tables::NumberField(data, 'D', 0x123, 4, ':');
        Tables::TextField(data, 'Z', "AB", 2);
        Tables::TableTextFrame(f, "W06F0001,0202", 3, data, false);
        return true;
    };
    // The earlier error 47 survives a successful write, so an upload of several frames can still
    // report what went wrong in the first.
    EXPECT_TRUE(Tables::TableWrite(rig.d, 64, Tables::kText | Tables::kKeepErrors, 0, frame));
    EXPECT_EQ(rig.Error(), 47);
    EXPECT_EQ(Hex(rig.Sent(1)), Hex(TextFrameXor("W06F0001,0202L015:N=0001.D=0123:Z=02.AB")));
    // The same frame without the flag resets the error, which shows that the flag alone made the
    // difference.
    EXPECT_TRUE(Tables::TableWrite(rig.d, 64, Tables::kText, 0, frame));
    EXPECT_EQ(rig.Error(), 0);
}

} // namespace
