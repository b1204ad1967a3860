// The tagged product record and its ingredient pieces on the text-protocol
// scales, against the fake scale.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/ProductsAccess.h"

using namespace qortest;

namespace {

// Expected tagged fields, written out from the record layout.
void Num(Bytes& body, const char* prefix, uint32_t value, unsigned width)
{
    Append(body, prefix);
    AppendLE(body, value, width);
}

void Txt(Bytes& body, const char* prefix, const std::string& text)
{
    char len[8];
    std::snprintf(len, sizeof len, "%X", static_cast<unsigned>(text.size()));
    Append(body, prefix);
    Append(body, len);
    Append(body, ":");
    Append(body, text);
}

std::string RecordHeader(uint32_t plu, size_t bodyLen)
{
    char h[32];
    std::snprintf(h, sizeof h, "W02A%05X,01L%04X", plu, static_cast<unsigned>(bodyLen));
    return h;
}

} // namespace

TEST(TaggedProduct, DefaultRecordIsTheKnownFrameOnBothTextModels)
{
    for (eModels model : {modelVX20, modelVX60W}) {
        LinkedDevice s(model);
        s.AnswerAll(TextAccept());
        EXPECT_TRUE(s.dev.SetProduct(MakeProduct(1, 1)));
        auto frames = s.Frames();
        ASSERT_EQ(frames.size(), 1u);
        const Bytes& f = frames[0];
        ASSERT_EQ(f.size(), 81u);
        EXPECT_EQ(std::string(f.begin(), f.begin() + 18), "W02A00001,01L003E:");
        Bytes body;
        Num(body, "F=01.57,2:", 1, 2);
        Num(body, "F=02.4C,4:", 1, 4);
        Num(body, "F=1A.42,1:", 0, 1);
        Num(body, "F=5B.4C,4:", 0, 4);
        Num(body, "F=04.4D,1:", 1, 1);
        EXPECT_EQ(Hex(f), Hex(TextFrame("W02A00001,01L003E", body)));
        EXPECT_EQ(f.back(), 0x04);
        EXPECT_EQ(s.dev.m_eErr, CQorScaleMk::errNone);
    }
}

TEST(TaggedProduct, EveryFieldInItsPlaceWithItsWidth)
{
    LinkedDevice s(modelVX20);
    s.AnswerAll(TextAccept());
    Product p = MakeProduct(0x0203, 1234);
    p.Type = 2;
    p.Group = 0x10009;      // the low 16 bits go
    p.Origin = 0x37;
    p.Price = 0x01020306;
    p.PriceFix = 0x0A0B0C0D;
    p.Code = 0x11223344;
    std::snprintf(p.Name1, sizeof p.Name1, "%s", "0123456789ABCDEF"); // 16: length text "10"
    std::snprintf(p.Name2, sizeof p.Name2, "%s", "second");
    std::snprintf(p.Logo, sizeof p.Logo, "%s", "LG");
    p.WeightFix = 0x64646464;
    p.Tare = 0x0D0D;
    p.TareNum = 0x10C;      // one byte: 0C
    p.TarePerc = 0x18181818;
    p.IngredientsNum = 0x19;
    p.Barcode = 0x55;
    p.BarcodeExt = 0x56;
    p.Label = 65536;        // non-zero: sent, as zeros
    p.DateMake = 0x14;
    p.DatePack = 0x12;
    p.ExtraByte = 0x13;
    p.ShelfLife = 0x10101010;
    p.TimeExpire = 0x11;
    p.SaleMsg = 0x5A;
    p.Pcs = 0x0E;
    p.Symbol = 0x0F;
    // Never part of the record.
    p.Price2 = 0x77777777;
    p.Msg = 0x77;
    std::snprintf(p.Name3, sizeof p.Name3, "%s", "third");
    std::snprintf(p.ShelfLifeText, sizeof p.ShelfLifeText, "%s", "010125");

    EXPECT_TRUE(s.dev.SetProduct(p));

    Bytes body;
    Num(body, "F=01.57,2:", 0x0203, 2);
    Num(body, "F=02.4C,4:", 1234, 4);
    Num(body, "F=09.57,2:", 0x0009, 2);
    Num(body, "F=37.57,2:", 0x37, 2);
    Num(body, "F=06.4C,4:", 0x01020306, 4);
    Num(body, "F=1A.42,1:", 1, 1);
    Num(body, "F=5B.4C,4:", 0x0A0B0C0D, 4);
    Num(body, "F=04.4D,1:", 2, 1);
    Num(body, "F=0B.4C,4:", 0x11223344, 4);
    Append(body, "F=0A.53,10:0123456789ABCDEF");
    Txt(body, "F=1E.53,", "second");
    Txt(body, "F=1F.53,", "LG");
    Num(body, "F=64.4C,4:", 0x64646464, 4);
    Num(body, "F=0D.4C,4:", 0x0D0D, 4);
    Num(body, "F=0C.42,1:", 0x0C, 1);
    Num(body, "F=18.57,4:", 0x18181818, 4);
    Num(body, "F=19.57,2:", 0x19, 2);
    Num(body, "F=55.57,2:", 0x55, 2);
    Num(body, "F=56.57,2:", 0x56, 2);
    Num(body, "F=50.57,2:", 0, 2);
    Num(body, "F=14.57,2:", 0x14, 2);
    Num(body, "F=12.57,2:", 0x12, 2);
    Num(body, "F=13.42,1:", 0x13, 1);
    Num(body, "F=10.4C,4:", 0x10101010, 4);
    Num(body, "F=11.42,1:", 0x11, 1);
    Num(body, "F=5A.42,1:", 0x5A, 1);
    Num(body, "F=0E.57,2:", 0x0E, 2);
    Num(body, "F=0F.42,1:", 0x0F, 1);

    auto frames = s.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Hex(frames[0]), Hex(TextFrame(RecordHeader(1234, body.size()), body)));
    EXPECT_EQ(ToString(frames[0]).substr(0, 9), "W02A004D2");
}

TEST(TaggedProduct, PluNumbersInTheHeader)
{
    struct Case {
        uint32_t plu;
        const char* start; // nullptr: refused, nothing sent
    } cases[] = {
        {999999, "W02AF423F,01L"},
        {0x0FFFFFFF, "W02AFFFFFFF,01L"},
        {0x10000000, nullptr},
        {0xFFFFFFFF, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plu);
        LinkedDevice s(modelVX20);
        s.AnswerAll(TextAccept());
        Product p = MakeProduct(1, c.plu);
        std::snprintf(p.Ingredients, sizeof p.Ingredients, "%s", "salt");
        bool ok = s.dev.SetProduct(p);
        if (c.start) {
            EXPECT_TRUE(ok);
            auto frames = s.Frames();
            ASSERT_EQ(frames.size(), 2u);
            EXPECT_EQ(ToString(frames[0]).rfind(c.start, 0), 0u) << ToString(frames[0]);
            EXPECT_EQ(ToString(frames[1]).rfind(std::string("W46A") + (c.start + 4), 0), 0u);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(s.dev.m_eErr, CQorScaleMk::errValueConvert);
            EXPECT_EQ(s.scale.RequestCount(), 0u);
        }
    }
}

TEST(TaggedProduct, UnknownModelSendsNothing)
{
    for (int model : {0, 1, 6, -1}) {
        LinkedDevice s(static_cast<eModels>(model));
        s.AnswerAll(TextAccept());
        EXPECT_FALSE(s.dev.SetProduct(MakeProduct(1, 1)));
        EXPECT_EQ(s.dev.m_eErr, CQorScaleMk::errUnknownModel);
        EXPECT_EQ(s.Error(), Cp("Неизвестная модель весов."));
        EXPECT_EQ(s.scale.RequestCount(), 0u);
    }
}

TEST(TaggedProduct, ACommandErrorOfAnEarlierCallIsCleared)
{
    LinkedDevice s(modelVX20);
    s.AnswerAll(TextAccept());
    Products::ErrorSet(s.dev, CQorScaleMk::errChecksum);
    EXPECT_TRUE(s.dev.SetProduct(MakeProduct(1, 1)));
    EXPECT_EQ(s.dev.m_eErr, CQorScaleMk::errNone);
}

TEST(TaggedProduct, TextsWithoutTheirNulAreCutAtTheFieldsLastByte)
{
    LinkedDevice s(modelVX60W);
    s.AnswerAll(TextAccept());
    Product p = MakeProduct(1, 7);
    std::memset(p.Name1, 'n', sizeof p.Name1);
    std::memset(p.Name2, 'm', sizeof p.Name2);
    std::memset(p.Logo, 'L', sizeof p.Logo);
    EXPECT_TRUE(s.dev.SetProduct(p));
    auto frames = s.Frames();
    ASSERT_EQ(frames.size(), 1u);
    std::string f = ToString(frames[0]);
    EXPECT_NE(f.find("F=0A.53,2F:" + std::string(47, 'n') + "F=1E.53,2F:" + std::string(47, 'm') +
                     "F=1F.53,7:LLLLLLL"),
              std::string::npos);
}

// Ingredient text lengths and the pieces they give.
struct PieceCase {
    size_t length;
    std::vector<size_t> pieces;
};

class IngredientPieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(IngredientPieces, TextGoesInNumberedPiecesAfterTheRecord)
{
    const PieceCase& c = GetParam();
    LinkedDevice s(modelVX20);
    s.AnswerAll(TextAccept());
    Product p = MakeProduct(1, 0x2A);
    std::string text = Pattern(c.length);
    std::memcpy(p.Ingredients, text.data(), text.size());
    EXPECT_TRUE(s.dev.SetProduct(p));

    auto frames = s.Frames();
    ASSERT_EQ(frames.size(), 1 + c.pieces.size());
    size_t offset = 0;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
        char head[40];
        std::snprintf(head, sizeof head, "X=%02u.A=%04X.D=%04X.", static_cast<unsigned>(i),
                      static_cast<unsigned>(c.length), static_cast<unsigned>(c.pieces[i]));
        Bytes body;
        Append(body, head);
        Append(body, text.substr(offset, c.pieces[i]));
        char header[32];
        std::snprintf(header, sizeof header, "W46A0002A,01L%04X", static_cast<unsigned>(body.size()));
        EXPECT_EQ(Hex(frames[1 + i]), Hex(TextFrame(header, body))) << "piece " << i;
        offset += c.pieces[i];
    }
    EXPECT_EQ(offset, c.length);
}

INSTANTIATE_TEST_SUITE_P(Lengths, IngredientPieces,
                         ::testing::Values(PieceCase{0, {}}, PieceCase{1, {1}}, PieceCase{600, {600}},
                                           PieceCase{601, {600, 1}}, PieceCase{2100, {600, 600, 600, 300}},
                                           PieceCase{2200, {600, 600, 600, 400}},
                                           PieceCase{2247, {600, 600, 600, 400, 47}}),
                         [](const ::testing::TestParamInfo<PieceCase>& i) {
                             return "Text" + std::to_string(i.param.length) + "Bytes_" +
                                    std::to_string(i.param.pieces.size()) + "Pieces";
                         });

TEST(TaggedProduct, ThreeLetterPieceIsTheKnownBody)
{
    LinkedDevice s(modelVX20);
    s.AnswerAll(TextAccept());
    Product p = MakeProduct(1, 1);
    std::snprintf(p.Ingredients, sizeof p.Ingredients, "%s", "abc");
    EXPECT_TRUE(s.dev.SetProduct(p));
    auto frames = s.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(ToString(frames[1]), std::string("W46A00001,01L0016:X=00.A=0003.D=0003.abc") + '\x2E');
}

TEST(TaggedProduct, IngredientTextWithoutItsNulStopsAtTheFieldsEnd)
{
    LinkedDevice s(modelVX20);
    s.AnswerAll(TextAccept());
    Product p = MakeProduct(1, 1);
    std::memset(p.Ingredients, 'i', sizeof p.Ingredients);
    std::memset(p.ImagePath, 'p', sizeof p.ImagePath); // follows the text; never read
    EXPECT_TRUE(s.dev.SetProduct(p));
    auto frames = s.Frames();
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_NE(ToString(frames[5]).find("X=04.A=08C7.D=002F." + std::string(47, 'i')), std::string::npos);
}

TEST(TaggedProduct, ARefusalEndsTheSequenceAndEarlierFramesStay)
{
    struct Case {
        int refusedFrame; // 0: the record, 2: the second piece
        size_t framesSent;
    } cases[] = {{0, 1}, {2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusedFrame);
        LinkedDevice s(modelVX20);
        for (int i = 0; i < c.refusedFrame; ++i)
            s.scale.Push(Reply::Send(TextAccept()));
        s.scale.Push(Reply::Send(TextRefuse(0x80)));
        s.AnswerAll(TextAccept());
        Product p = MakeProduct(1, 1);
        std::string text = Pattern(1500);
        std::memcpy(p.Ingredients, text.data(), text.size());
        EXPECT_FALSE(s.dev.SetProduct(p));
        EXPECT_EQ(s.dev.m_eErr, CQorScaleMk::errValueRange);
        EXPECT_EQ(s.Frames().size(), c.framesSent);
    }
}

TEST(TaggedFieldBuilder, NumberAndTextFields)
{
    CDataBuff b(256);
    Products::TagPutNumber(b, 0x01, 0x57, 2, 0x12345);
    Products::TagPutNumber(b, 0x1A, 0x42, 1, 0x1FF);
    Products::TagPutNumber(b, 0x02, 0x4C, 4, 0xA1B2C3D4);
    Products::TagPutText(b, 0x65, "pic.png", 7);
    Products::TagPutText(b, 0x1E, "", 0);
    Bytes want;
    Num(want, "F=01.57,2:", 0x2345, 2);
    Num(want, "F=1A.42,1:", 0xFF, 1);
    Num(want, "F=02.4C,4:", 0xA1B2C3D4, 4);
    Append(want, "F=65.53,7:pic.png");
    Append(want, "F=1E.53,0:");
    EXPECT_EQ(Hex(Bytes(b.Data(), b.Data() + b.Length())), Hex(want));
}
