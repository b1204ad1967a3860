// The binary product record and its continuation frames on the VX40E
// models, and the customer variant's record, against the fake scale.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/ProductsAccess.h"

using namespace qortest;

namespace {

// Takes apart the binary frames that SetProduct and SetProduct4Vemo send and checks them byte by
// byte. ExpectFramed covers the wrapping, LengthWord reads the length in bytes 7 and 8, and
// Payload cuts out the part between the colons. Rich and RichFixedPart belong together, one as the
// input and the other as the bytes it must become, so a change to one needs the same change in the
// other. The static layout carries the whole text in one frame, while the dynamic one adds a
// closing zero and splits long text over continuation frames.
uint16_t LengthWord(const Bytes& f)
{
    return static_cast<uint16_t>(f[7] | f[8] << 8);
}

// The casts come before the shifts, because a byte of 0x80 or more shifted by 24 would not fit a
// signed int.
uint32_t Le32(const Bytes& f, size_t at)
{
    return static_cast<uint32_t>(f[at]) | static_cast<uint32_t>(f[at + 1]) << 8 |
           static_cast<uint32_t>(f[at + 2]) << 16 | static_cast<uint32_t>(f[at + 3]) << 24;
}

// Checks the frame's own frame bytes: ':' after the head, ':' sum CR at the end.
void ExpectFramed(const Bytes& f, uint8_t command, uint8_t table, uint32_t record)
{
    // 10 bytes of head and 3 of tail, the least that Payload can cut. A failure returns from this
    // helper only; the calling test goes on.
    ASSERT_GE(f.size(), 13u);
    EXPECT_EQ(f[0], command);
    EXPECT_EQ(f[1], table);
    EXPECT_EQ(Le32(f, 2), record);
    EXPECT_EQ(f[6], ',');
    EXPECT_EQ(f[9], ':');
    EXPECT_EQ(f[f.size() - 3], ':');
    uint8_t sum = 0;
    // The sum modulo 256 runs from the record number through the second colon; command, table, the
    // sum itself and the CR stay out.
    for (size_t i = 2; i < f.size() - 2; ++i)
        sum = static_cast<uint8_t>(sum + f[i]);
    EXPECT_EQ(f[f.size() - 2], sum);
    EXPECT_EQ(f.back(), '\r');
}

Bytes Payload(const Bytes& f)
{
    return Bytes(f.begin() + 10, f.end() - 3);
}

// Writes the low width bytes, lowest first, and drops the rest.
void Put(Bytes& b, size_t at, uint32_t v, unsigned width)
{
    for (unsigned i = 0; i < width; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Copies no terminator; the remainder of a field keeps the zeros the buffer was made with.
void PutText(Bytes& b, size_t at, const std::string& s)
{
    std::memcpy(b.data() + at, s.data(), s.size());
}

Product Rich()
{
    Product p = MakeProduct(0x0102, 0x03040506);
    p.Type = 2;
    std::snprintf(p.Name1, sizeof p.Name1, "%s", std::string(45, 'N').c_str()); // cut to 40
    std::snprintf(p.Name2, sizeof p.Name2, "%s", "short");                       // padded
    std::snprintf(p.Logo, sizeof p.Logo, "%s", "LOGO123");                       // cut to 5
    // Wider than its two bytes in the record: only 0x0092 is sent.
    p.Group = 0x10092;
    p.Label = 0x94;
    p.Origin = 0x98;
    p.WeightFix = 0xA1A2A3A4;
    p.Code = 0xB1B2B3B4;
    p.Pcs = 0x6D;
    p.Symbol = 0x16F;
    // A fixed price other than zero takes the place of Price, so the 100 below must not show up in
    // the record.
    p.PriceFix = 250;
    p.Price = 100;
    p.Tare = 0xC1C2C3C4;
    p.Barcode = 0x7E;
    p.BarcodeExt = 0x80;
    p.DateMake = 0x82;
    p.DatePack = 0x84;
    p.ExtraByte = 0x86;
    p.ShelfLife = 0xD1D2D3D4;
    p.TimeExpire = 0x8B;
    p.SaleMsg = 0x8C;
    p.Msg = 0x92;
    p.TarePerc = 12;
    p.TareNum = 3;
    p.Price2 = 12345;
    p.IngredientsNum = 9; // not part of the record
    std::snprintf(p.ImageName, sizeof p.ImageName, "%s", "x.png");
    return p;
}

Bytes RichFixedPart()
{
    // Bytes not set below stay zero and are compared as such, including those of the three
    // customer fields.
    Bytes b(147, 0);
    Put(b, 0, 0x0102, 2);
    Put(b, 2, 0x03040506, 4);
    b[6] = 2;
    PutText(b, 7, std::string(40, 'N'));
    PutText(b, 47, "short");
    PutText(b, 87, "LOGO1");
    Put(b, 92, 0x0092, 2);
    Put(b, 94, 0x94, 2);
    Put(b, 98, 0x98, 2);
    Put(b, 101, 0xA1A2A3A4, 4);
    Put(b, 105, 0xB1B2B3B4, 4);
    Put(b, 109, 0x6D, 2);
    // The low byte of Symbol, 0x16F; the higher part is not sent.
    b[111] = 0x6F;
    // Marks the price that follows as fixed.
    b[112] = 1;
    Put(b, 113, 250, 4);
    Put(b, 121, 0xC1C2C3C4, 4);
    Put(b, 126, 0x7E, 2);
    Put(b, 128, 0x80, 2);
    Put(b, 130, 0x82, 2);
    Put(b, 132, 0x84, 2);
    b[134] = 0x86;
    Put(b, 135, 0xD1D2D3D4, 4);
    b[139] = 0x8B;
    Put(b, 140, 0x8C, 2);
    b[146] = 0x92;
    return b;
}

} // namespace

TEST(BinaryProduct, DefaultRecordOnBothModels)
{
    struct Case {
        eModels model;
        size_t size;
        uint16_t length;
        uint8_t sum;
    } cases[] = {{modelVX40EStat, 160, 0x93, 0x36}, {modelVX40EDyn, 161, 0x94, 0x37}};
    // The dynamic record is one zero byte longer, so its length is 0x94 instead of 0x93 and the
    // sum rises by one with it. For the static frame: 0x2C + 0x93 + 0x3A + 1 + 1 + 1 + 0x3A =
    // 0x136, which leaves 0x36.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        LinkedDevice s(c.model);
        s.AnswerAll(BinaryAccept());
        EXPECT_TRUE(s.dev.SetProduct(MakeProduct(1, 1)));
        auto frames = s.Frames();
        ASSERT_EQ(frames.size(), 1u);
        const Bytes& f = frames[0];
        ASSERT_EQ(f.size(), c.size);
        ExpectFramed(f, 'W', 'L', 0);
        EXPECT_EQ(LengthWord(f), c.length);
        Bytes want(c.size - 13, 0);
        want[0] = 1;
        want[2] = 1;
        want[6] = 1;
        EXPECT_EQ(Hex(Payload(f)), Hex(want));
        EXPECT_EQ(f[f.size() - 2], c.sum);
    }
}

TEST(BinaryProduct, FixedPartLayoutAndTheCustomerFields)
{
    // SetProduct sends tare percent, tare number and second price as zeros;
    // the customer variant puts them at 118, 125 and 142.
    Bytes plain = RichFixedPart();
    Bytes vemo = plain;
    Put(vemo, 118, 12, 2);
    vemo[125] = 3;
    Put(vemo, 142, 12345, 4);

    {
        LinkedDevice s(modelVX40EStat);
        s.AnswerAll(BinaryAccept());
        EXPECT_TRUE(s.dev.SetProduct(Rich()));
        auto frames = s.Frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(Hex(Payload(frames[0])), Hex(plain));
    }
    {
        TempDir dir;
        ChangeDir cd(dir.Path());
        LinkedDevice s(modelVX40EDyn);
        s.AnswerAll(BinaryAccept());
        EXPECT_TRUE(s.dev.SetProduct4Vemo(Rich(), 0));
        auto frames = s.Frames();
        ASSERT_EQ(frames.size(), 1u);
        Bytes want = vemo;
        // The closing zero of the dynamic layout, after the 147 fixed bytes and an empty text.
        want.push_back(0);
        EXPECT_EQ(Hex(Payload(frames[0])), Hex(want));
    }
}

TEST(BinaryProduct, UnfixedPriceTravelsAsThePrice)
{
    LinkedDevice s(modelVX40EStat);
    s.AnswerAll(BinaryAccept());
    Product p = MakeProduct(1, 1);
    p.Price = 0x01020304;
    EXPECT_TRUE(s.dev.SetProduct(p));
    auto frames = s.Frames();
    ASSERT_EQ(frames.size(), 1u);
    Bytes payload = Payload(frames[0]);
    // Byte 112 is 0 for an ordinary price, which then uses the same four bytes at 113 as a fixed
    // one.
    EXPECT_EQ(payload[112], 0);
    EXPECT_EQ(Le32(payload, 113), 0x01020304u);
}

TEST(BinaryProduct, WholeTextInOneFrameOnTheStaticLayout)
{
    for (size_t length : {300u, 2247u}) {
        SCOPED_TRACE(length);
        LinkedDevice s(modelVX40EStat);
        s.AnswerAll(BinaryAccept());
        Product p = MakeProduct(1, 1);
        std::string text = Pattern(length);
        std::memcpy(p.Ingredients, text.data(), text.size());
        EXPECT_TRUE(s.dev.SetProduct(p));
        auto frames = s.Frames();
        ASSERT_EQ(frames.size(), 1u);
        ASSERT_EQ(frames[0].size(), 160 + length);
        ExpectFramed(frames[0], 'W', 'L', 0);
        // 147 + 2247 is 2394, or 0x95A, so both bytes of the length word are in use.
        EXPECT_EQ(LengthWord(frames[0]), 147 + length);
        Bytes payload = Payload(frames[0]);
        EXPECT_EQ(std::string(payload.begin() + 147, payload.end()), text);
    }
}

// Dynamic layout: text length and the length words of the frames sent.
struct PartsCase {
    // The text length put in; parts holds the characters expected in each frame, words the length
    // word of each.
    size_t length;
    std::vector<uint16_t> words;
    std::vector<size_t> parts;
};

class TextParts : public ::testing::TestWithParam<PartsCase> {};

TEST_P(TextParts, RecordAndContinuationFrames)
{
    const PartsCase& c = GetParam();
    LinkedDevice s(modelVX40EDyn);
    s.AnswerAll(BinaryAccept());
    Product p = MakeProduct(5, 123);
    std::string text = Pattern(c.length);
    std::memcpy(p.Ingredients, text.data(), text.size());
    EXPECT_TRUE(s.dev.SetProduct(p));

    auto frames = s.Frames();
    ASSERT_EQ(frames.size(), c.words.size());
    size_t offset = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes& f = frames[i];
        // The word is not the frame's own size. In the record it is 148 plus the text length,
        // capped at 1050: 451 characters give 599 though 450 are in the frame. In a continuation
        // it is 5 plus all text sent so far: 450 + 600 + 5 = 1055.
        EXPECT_EQ(LengthWord(f), c.words[i]);
        Bytes payload = Payload(f);
        std::string part;
        if (i == 0) {
            ExpectFramed(f, 'W', 'L', 0);
            ASSERT_EQ(payload.size(), 148 + c.parts[0]);
            part.assign(payload.begin() + 147, payload.end() - 1);
        } else {
            // Continuation frames use table l and number themselves from 0.
            ExpectFramed(f, 'W', 'l', static_cast<uint32_t>(i - 1));
            ASSERT_EQ(payload.size(), 5 + c.parts[i]);
            // Department and PLU in one number: 5 * 1000000 + 123.
            EXPECT_EQ(Le32(payload, 0), 5000123u);
            part.assign(payload.begin() + 4, payload.end() - 1);
        }
        EXPECT_EQ(payload.back(), 0);
        EXPECT_EQ(part, text.substr(offset, c.parts[i]));
        offset += c.parts[i];
    }
}

// The lengths sit on both sides of the splits at 450, 1050 and 1650. Text stops at 2100
// characters: of 2247 the last 147 are not sent, and the call still succeeds.
INSTANTIATE_TEST_SUITE_P(
    Lengths, TextParts,
    ::testing::Values(PartsCase{450, {598}, {450}}, PartsCase{451, {599, 456}, {450, 1}},
                      PartsCase{1050, {1198, 1055}, {450, 600}},
                      PartsCase{1650, {1198, 1055, 1655}, {450, 600, 600}},
                      PartsCase{1651, {1198, 1055, 1655, 1656}, {450, 600, 600, 1}},
                      PartsCase{2100, {1198, 1055, 1655, 2105}, {450, 600, 600, 450}},
                      PartsCase{2247, {1198, 1055, 1655, 2105}, {450, 600, 600, 450}}),
    [](const ::testing::TestParamInfo<PartsCase>& i) {
        return "Text" + std::to_string(i.param.length) + "Bytes_" + std::to_string(i.param.words.size()) + "Frames";
    });

TEST(BinaryProduct, ARefusedFrameEndsTheCallWithItsError)
{
    // The second continuation frame's refusal means a scale that takes at
    // most 1050 characters.
    struct Case {
        int refused; // frame index
        CQorScaleMk::eErr err;
    } cases[] = {
        {0, CQorScaleMk::errNumberRange},
        {1, CQorScaleMk::errNumberRange},
        {2, CQorScaleMk::errIngredientTooLong},
        {3, CQorScaleMk::errNumberRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        LinkedDevice s(modelVX40EDyn);
        for (int i = 0; i < c.refused; ++i)
            s.scale.Push(Reply::Send(BinaryAccept()));
        // The refusal is the same in every row, so the different error at index 2 comes from the
        // frame's position alone.
        s.scale.Push(Reply::Send(BinaryRefuse('L', 'R')));
        s.AnswerAll(BinaryAccept());
        Product p = MakeProduct(1, 1);
        // 2100 characters make four frames, so index 3 is the last one.
        std::string text = Pattern(2100);
        std::memcpy(p.Ingredients, text.data(), text.size());
        EXPECT_FALSE(s.dev.SetProduct(p));
        EXPECT_EQ(s.dev.m_eErr, c.err);
        if (c.err == CQorScaleMk::errIngredientTooLong) {
            EXPECT_EQ(s.Error(),
                      Cp("Эта модель весов VX40E не работает с составом продукта превышающим 1050 символов."));
        }
        // Later frames would be accepted, yet none may follow the refused one.
        EXPECT_EQ(s.Frames().size(), static_cast<size_t>(c.refused + 1));
    }
}
