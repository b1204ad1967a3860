// Model detection against fake scales of each kind, a silent one and none;
// the category probe it relies on; and the probe text.
#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "download/TablesAccess.h"

using namespace qortest;

namespace {

const std::string kTextStatus = "I60:L0040:N=000042.S=1.O=1.D=03.W=01250.\r\n";

// A category record whose ".P=" lies in the answer's second half.
const std::string kCategoryRecord = "W32F08,0001L030:A=" + std::string(30, '0') + ".P=04.Fish";

bool Is(const Bytes& r, const char* text)
{
    return ToString(r) == text;
}

uint16_t LengthWord(const Bytes& f)
{
    return static_cast<uint16_t>(f[7] | f[8] << 8);
}

// The binary status answer; stable 0 marks an unstable weight.
Bytes BinaryStatus(uint8_t stable)
{
    Bytes data(30, 0);
    data[0] = 1;
    data[1] = stable;
    return BinaryFrame('W', 'N', 0, data);
}

enum class Kind { VX20, VX60W, VX40EDyn, VX40EStat, Silent };

// A scale of one kind: the text kinds answer the text status and (VX60W
// only) the category read; the binary kinds ignore text, answer the binary
// status, and take products (the "Stat" one refuses a record longer than
// its 300-character text allows).
FakeScale::Handler ScaleOf(Kind kind)
{
    return [kind](const Bytes& r) {
        const bool binary = kind == Kind::VX40EDyn || kind == Kind::VX40EStat;
        if (kind == Kind::Silent)
            return Reply::Silence();
        if (Is(r, "I60A60\n"))
            return binary ? Reply::Silence() : Reply::Text(kTextStatus);
        if (Is(r, "R32F08,0001\n"))
            return kind == Kind::VX60W ? Reply::Text(kCategoryRecord) : Reply::Send(TextRefuse(0x80));
        if (binary && r.size() > 9 && r[0] == 'R' && r[1] == 'N')
            return Reply::Send(BinaryStatus(0));
        if (binary && r.size() > 9 && r[0] == 'W' && r[1] == 'L') {
            if (kind == Kind::VX40EStat && LengthWord(r) > 147 + 300)
                return Reply::Send(BinaryRefuse('L', 'a'));
            return Reply::Send(BinaryAccept('L'));
        }
        return Reply::Silence();
    };
}

struct Detect : ::testing::Test {
    FakeScale scale;
    CQorScaleMk d;
    void Connect(Kind kind, eModels requested = modelUnknown)
    {
        scale.SetHandler(ScaleOf(kind));
        ASSERT_TRUE(d.OpenDevice(scale.Address(), scale.Port()));
        d.ModelSet(requested);
    }
    std::vector<Received> Requests() { return scale.Requests(); }
};

TEST_F(Detect, RequestedModelsNeedNoProbe)
{
    Connect(Kind::Silent, modelVX20);
    EXPECT_EQ(d.ModelDetect(), modelVX20);
    EXPECT_EQ(d.m_eModel, modelVX20);

    Tables::SetModelInUse(d, modelVX40EStat);
    d.ModelSet(modelAuto);
    EXPECT_EQ(d.ModelDetect(), modelVX40EStat);

    Tables::SetModelInUse(d, modelVX40EDyn);
    d.ModelSet(static_cast<eModels>(7));
    EXPECT_EQ(d.ModelDetect(), modelVX40EDyn);
    EXPECT_FALSE(Tables::Detecting(d));
    EXPECT_TRUE(scale.AllBytes().empty());
}

TEST_F(Detect, VX60WHasCategoryOne)
{
    Connect(Kind::VX60W);
    EXPECT_EQ(d.ModelDetect(), modelVX60W);
    const auto r = Requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(Is(r[0].bytes, "I60A60\n"));
    EXPECT_TRUE(Is(r[1].bytes, "R32F08,0001\n"));
}

// Requested 0 probes at every call; requested 1 only until a model is known.
TEST_F(Detect, VX20HasNoCategoryOne)
{
    Connect(Kind::VX20);
    EXPECT_EQ(d.ModelDetect(), modelVX20);
    EXPECT_EQ(d.ModelDetect(), modelVX20);
    EXPECT_EQ(scale.RequestCount(), 4u);
    d.ModelSet(modelAuto);
    EXPECT_EQ(d.ModelDetect(), modelVX20);
    EXPECT_EQ(scale.RequestCount(), 4u);
}

// The binary probes: a status after the text status failed and 128 ms, the
// test product in the four-part form, and then its deletion. The weight is
// unstable, which detection does not refuse.
TEST_F(Detect, VX40EDynTakesTheLongProbe)
{
    Connect(Kind::VX40EDyn, modelAuto);
    d.m_SetupAttrs.NoStable = 1;
    EXPECT_EQ(d.ModelDetect(), modelVX40EDyn);
    EXPECT_FALSE(Tables::Detecting(d));
    const auto r = Requests();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_TRUE(Is(r[0].bytes, "I60A60\n"));
    EXPECT_GE(r[1].timeMs - r[0].timeMs, 1280u + 128u - 20u);
    EXPECT_EQ(Hex(r[1].bytes), Hex(BinaryFrame('R', 'N', 0, {})));

    const Bytes& p = r[2].bytes;
    ASSERT_EQ(p.size(), 13u + 148 + 384);
    EXPECT_EQ(p[0], 'W');
    EXPECT_EQ(p[1], 'L');
    EXPECT_EQ(Hex(Bytes(p.begin() + 10, p.begin() + 16)), "01 00 3F 42 0F 00"); // department 1, PLU 999999
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[10 + 7])), "Detect model from driver qOR-QoR!");
    const std::string text(reinterpret_cast<const char*>(&p[10 + 147]), 384);
    EXPECT_EQ(text.find_first_of(std::string("<>&\"'\0", 6)), std::string::npos);

    EXPECT_EQ(Hex(r[3].bytes), Hex(BinaryFrame('W', 'L', 0, FromHex("01 00 3F 42 0F 00"))));
    // A model is known now: no more probes.
    EXPECT_EQ(d.ModelDetect(), modelVX40EDyn);
    EXPECT_EQ(scale.RequestCount(), 4u);
}

TEST_F(Detect, VX40EStatTakesTheShortProbe)
{
    Connect(Kind::VX40EStat);
    EXPECT_EQ(d.ModelDetect(), modelVX40EStat);
    const auto r = Requests();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(LengthWord(r[2].bytes), 148 + 384);
    const Bytes& p = r[3].bytes;
    ASSERT_EQ(p.size(), 13u + 147 + 290);
    EXPECT_EQ(Hex(Bytes(p.begin() + 10, p.begin() + 16)), "01 00 3F 42 0F 00");
    EXPECT_EQ(Hex(r[4].bytes), Hex(BinaryFrame('W', 'L', 0, FromHex("01 00 3F 42 0F 00"))));
}

TEST_F(Detect, SilentScaleGivesNone)
{
    Connect(Kind::Silent);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(d.ModelDetect(), modelUnknown);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 2 * 1280 + 128 - 20);
    EXPECT_LT(ms, 4000);
    EXPECT_FALSE(Tables::Detecting(d));
    EXPECT_EQ(scale.RequestCount(), 2u);
    EXPECT_FALSE(d.SetGroup(1, "x"));
    EXPECT_EQ(d.ErrorGet(nullptr), 33);
}

TEST(DetectNoLink, NoneAfterThePause)
{
    CQorScaleMk d;
    d.ModelSet(modelAuto);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(d.ModelDetect(), modelUnknown);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 120);
    EXPECT_LT(ms, 1000);
}

// The category probe: head, length and where ".P=" stands.
struct CategoryCase {
    const char* name;
    std::string answer;
    bool present;
};

std::string Answer(size_t n, size_t p, const char* head = "W32F08,")
{
    std::string s(n, 'x');
    std::memcpy(&s[0], head, std::strlen(head));
    s[p - 2] = '.';
    s[p - 1] = 'P';
    s[p] = '=';
    return s;
}

class CategoryOne : public ::testing::TestWithParam<CategoryCase> {};

TEST_P(CategoryOne, JudgesTheAnswer)
{
    const CategoryCase& k = GetParam();
    TableRig rig(modelVX40EStat); // the same read goes out on every model
    rig.scale.SetHandler([&k](const Bytes&) { return Reply::Text(k.answer); });
    EXPECT_EQ(rig.d.CategoryOneIsPresent(), k.present);
    EXPECT_EQ(ToString(rig.Sent(1)), "R32F08,0001\n");
    EXPECT_EQ(rig.Error(), 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, CategoryOne,
                         ::testing::Values(CategoryCase{"Record", kCategoryRecord, true},
                                           CategoryCase{"AtTheMiddle", Answer(54, 27), true},
                                           CategoryCase{"AtTheEnd", Answer(60, 59), true},
                                           CategoryCase{"BeforeTheMiddle", Answer(54, 26), false},
                                           CategoryCase{"Short", Answer(53, 40), false},
                                           CategoryCase{"WrongHead", Answer(60, 50, "W32F09,"), false},
                                           CategoryCase{"Refusal", ToString(TextRefuse(0x80)), false}),
                         [](const ::testing::TestParamInfo<CategoryCase>& i) { return std::string(i.param.name); });

TEST(CategoryOneNoLink, SendsNothing)
{
    CQorScaleMk d;
    EXPECT_FALSE(d.CategoryOneIsPresent());
}

TEST(ProbeText, CharactersAsTheScaleTakesThem)
{
    char a[385], b[385];
    for (int round = 0; round < 20; ++round) {
        std::memset(a, 0x7F, sizeof a);
        Tables::RandomText(384, a);
        ASSERT_EQ(a[384], 0);
        ASSERT_NE(a[0], '0');
        for (int i = 0; i < 384; ++i) {
            const unsigned char c = static_cast<unsigned char>(a[i]);
            ASSERT_GE(c, 32u);
            ASSERT_EQ(std::strchr("<>&\"'", c), nullptr) << i;
            if (i) {
                ASSERT_NE(a[i], a[i - 1]) << i;
            }
        }
    }
    Tables::RandomText(384, b);
    EXPECT_NE(std::memcmp(a, b, 384), 0);
    Tables::RandomText(0, b);
    EXPECT_EQ(b[0], 0);
}

} // namespace
