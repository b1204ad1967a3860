// Speed-key layouts: the list parser, the key tables of both protocols and
// the VX20's key layout table.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "download/KeysLabelsAccess.h"
#include "support/FakeScale.h"

using qortest::Bytes;
using qortest::Cp;
using qortest::FakeScale;
using qortest::Reply;

namespace {

// Fill value for key arrays before a parse: a slot the parser skipped keeps it, while a slot it
// set to zero does not. It is far above the largest value a case expects, 1058598.
const uint32_t kUntouched = 0xA5A5A5A5;

// The limit passed is one below the buffer size and the buffer starts zeroed, so the text stays
// terminated even if all 2047 bytes get written.
std::string AccumText(CQorScaleMk& d)
{
    char out[2048] = {};
    d.ErrorAccumGet(2047, out);
    return std::string(out);
}

// Appends the lowest byte first by shifting, so the result does not depend on the host's byte
// order: 513 becomes 01 02 00 00.
void PutLe32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads without a bounds check, so the caller must make sure that at + 3 lies inside b. The casts
// come before the shifts because a byte promoted to int and shifted by 24 could reach the sign
// bit.
uint32_t Le32(const Bytes& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A text write frame: header, ':', body, XOR of the body.
Bytes TextFrame(const std::string& header, const Bytes& body)
{
    // The caller passes the header without its colon. The header and the colon stay out of the
    // sum: body 01 02 00 gives the last byte 03 whatever the header says.
    Bytes f = qortest::ToBytes(header + ":");
    uint8_t x = 0;
    for (uint8_t b : body) {
        f.push_back(b);
        x ^= b;
    }
    f.push_back(x);
    return f;
}

// The VX20's answer to the key table read: a data frame whose values start
// at byte 19.
Bytes KeyTableAnswer(const std::vector<uint32_t>& values)
{
    Bytes body;
    for (uint32_t v : values)
        PutLe32(body, v);
    // The header has 18 characters and a colon, which puts the first value at byte 19. Its length
    // 0x280 is fixed text and equals 640 = 160 * 4, so it matches the body for 160 values and no
    // other count.
    return TextFrame("W04F0715,0000L0280", body);
}

// In frames the device writes, first is 18, not 19: their header says L280 where the scale's
// answer says L0280, one character more. The frame must hold first + 4 * count bytes.
std::vector<uint32_t> ValuesOf(const Bytes& frame, size_t first, unsigned count)
{
    std::vector<uint32_t> v;
    for (unsigned k = 0; k < count; ++k)
        v.push_back(Le32(frame, first + 4 * k));
    return v;
}

// ------------------------------------------------------------ list parser

struct ParseCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    std::string list;
    // Size of the key table told to the parser, 144 or 160. The array behind it has 160 slots in
    // either case, so with 144 a write past the table's end shows up in the last 16.
    unsigned count;
    std::vector<std::pair<unsigned, uint32_t>> set; // key (1-based), value
    unsigned upTo;                                    // keys 1..upTo get their own number
    // Counts accepted entries, not distinct keys: 144 times "1=1" gives 144 here although one key
    // is set.
    uint32_t good;
    uint32_t bad;
    // Expected text of the refused entries, "entry number: code; " for each. The number is the
    // entry's place in the list from 1, empty entries included, and not the key it names: "200=5"
    // gives "1: 76; ".
    const char* items;
    // False when the list runs past the last key. An upload then stops before it sends anything.
    bool go;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// ParseCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

// The piece brings its own separator, so a repeated "1=1," ends with a comma and the text appended
// next becomes a further entry.
std::string Repeat(const std::string& piece, unsigned n)
{
    std::string s;
    for (unsigned i = 0; i < n; ++i)
        s += piece;
    return s;
}

// Gives "1,2,3" for 3, without a trailing comma, so the number of entries is exactly n.
std::string Sequential(unsigned n)
{
    std::string s;
    for (unsigned i = 1; i <= n; ++i)
        s += (i > 1 ? "," : "") + std::to_string(i);
    return s;
}

class KeyListParseTable : public ::testing::TestWithParam<ParseCase> {};

// Parses one list into a prefilled array, then compares the return value, both counters, the item
// text and all 160 slots, touched or not.
TEST_P(KeyListParseTable, SetsKeysCountsAndItems)
{
    const ParseCase& c = GetParam();
    std::vector<uint32_t> keys(160, kUntouched);
    uint32_t good = 0, bad = 0;
    char items[2048];
    // Cases without refused entries expect an empty text, so the buffer starts out as an empty
    // string.
    items[0] = 0;
    bool go = KeysLabels::KeyListParse(c.list.c_str(), keys.data(), c.count, &good, &bad, items, sizeof items);
    EXPECT_EQ(go, c.go);
    EXPECT_EQ(good, c.good);
    EXPECT_EQ(bad, c.bad);
    EXPECT_STREQ(items, c.items);
    std::vector<uint32_t> expected(160, kUntouched);
    // The sequential keys go in first and the explicit pairs after them, so a pair wins where both
    // name a key. With upTo 2 and {3, 10156} the start of the array is 1, 2, 10156.
    for (unsigned k = 1; k <= c.upTo; ++k)
        expected[k - 1] = k;
    for (auto& kv : c.set)
        expected[kv.first - 1] = kv.second;
    EXPECT_EQ(keys, expected);
}

// An entry without '=' goes to the key of its own place in the list: in "5=100,200" the 200 is
// entry 2 and sets key 2, not key 6. A function is stored as 10000 plus its code, so F22 gives
// 10022. The item codes are 56 for a value outside 1 to 999999, 75 for an unknown function and 76
// for a key outside the table. FunctionHugeAtEnd passes because 1048598 is 0x100016, whose low 16
// bits are 22, a valid code; the whole number is still stored.
const ParseCase kParseCases[] = {
    {"Sequential", "1,2,3", 144, {}, 3, 3, 0, "", true},
    {"KeyedThenSequential", "5=100,200", 144, {{5, 100}, {2, 200}}, 0, 2, 0, "", true},
    {"EmptyFirstEntryKeepsKey", ",7", 160, {{2, 7}}, 0, 1, 0, "", true},
    {"Function", "F22", 160, {{1, 10022}}, 0, 1, 0, "", true},
    {"UnknownFunction", "F23", 160, {}, 0, 0, 1, "1: 75; ", true},
    {"ZeroValue", "0", 144, {}, 0, 0, 1, "1: 56; ", true},
    {"LargestAndTooLargePlu", "999999,1000000", 144, {{1, 999999}}, 0, 1, 1, "2: 56; ", true},
    {"BlanksAndStrayCharacters", " 1 , x2y ,f 156", 144, {{3, 10156}}, 2, 3, 0, "", true},
    {"EntriesWithoutDigitsSetNothing", "F,abc,,4", 144, {{4, 4}}, 0, 1, 0, "", true},
    {"KeyedFunctionBothSpellings", "7=F513,f8=756", 160, {{7, 10513}, {8, 10756}}, 0, 2, 0, "", true},
    {"KeyedBadValues", "3=0,4=F23,5=1000000", 160, {}, 0, 0, 3, "1: 56; 2: 75; 3: 56; ", true},
    // A function code in the middle of the list must also lie in 1 to
    // 999999; at its end only the code's low 16 bits are tested.
    {"FunctionZeroInMiddle", "F0,5", 144, {{2, 5}}, 0, 1, 1, "1: 56; ", true},
    {"FunctionZeroAtEnd", "5,F0", 144, {{1, 5}}, 0, 1, 1, "2: 75; ", true},
    {"FunctionHugeInMiddle", "F1048598,5", 144, {{2, 5}}, 0, 1, 1, "1: 56; ", true},
    {"FunctionHugeAtEnd", "5,F1048598", 144, {{1, 5}, {2, 10000 + 1048598}}, 0, 2, 0, "", true},
    // Key numbers outside the table are refused, not dropped silently.
    {"KeyedBeyondVX20", "200=5", 160, {}, 0, 0, 1, "1: 76; ", true},
    {"KeyedZeroKey", "0=5,=6,2", 144, {{3, 2}}, 0, 1, 2, "1: 76; 2: 76; ", true},
    {"KeyedLastKey", "160=5,145=6", 160, {{160, 5}, {145, 6}}, 0, 2, 0, "", true},
    {"KeyedBeyondVX40E", "145=6,144=7", 144, {{144, 7}}, 0, 1, 1, "1: 76; ", true},
    // Numbers of more than 15 digits refuse their entry; parsing goes on.
    {"LongSequentialValue", "1234567890123456,5", 144, {{2, 5}}, 0, 1, 1, "1: 56; ", true},
    {"VeryLongSequentialValue", std::string(400, '9') + ",5", 144, {{2, 5}}, 0, 1, 1, "1: 56; ", true},
    {"LongFunctionAtEnd", "5,F" + std::string(14, '0') + "22", 144, {{1, 5}}, 0, 1, 1, "2: 56; ", true},
    {"LongKeyNumber", "1234567890123456=5,7", 144, {{2, 7}}, 0, 1, 1, "1: 76; ", true},
    {"FifteenDigitKeyNumber", std::string(14, '0') + "3=5", 144, {{3, 5}}, 0, 1, 0, "", true},
    // A sixteenth digit after '=' ends the list; the entry keeps 15 digits.
    {"SixteenthValueDigitEndsList", "3=F" + std::string(13, '0') + "229,9", 144, {{3, 10022}}, 0, 1, 0, "", true},
    {"FullList", Sequential(144), 144, {}, 144, 144, 0, "", true},
    {"FullListAndEmptyEntry", Sequential(144) + ",", 144, {}, 144, 144, 0, "", true},
    {"BeyondLastKeyStops", Sequential(145) + ",0", 144, {}, 144, 144, 1, "145: 76; ", false},
    {"KeyedEntriesDoNotMoveTheEnd", Repeat("1=1,", 144) + "1", 144, {{1, 1}}, 0, 144, 1, "145: 76; ", false},
};

// Replaces GoogleTest's default numbering, so a failing case can be found and filtered by its
// name.
std::string CaseName(const ::testing::TestParamInfo<ParseCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(SpeedKeys, KeyListParseTable, ::testing::ValuesIn(kParseCases), CaseName);

// A null list counts as an empty one: the parse succeeds and neither counter moves.
TEST(SpeedKeysParse, NullListHasNoEntries)
{
    uint32_t keys[144] = {};
    uint32_t good = 0, bad = 0;
    char items[64] = {};
    EXPECT_TRUE(KeysLabels::KeyListParse(nullptr, keys, 144, &good, &bad, items, sizeof items));
    EXPECT_EQ(good, 0u);
    EXPECT_EQ(bad, 0u);
}

TEST(SpeedKeysParse, ItemsThatNoLongerFitAreLeftOut)
{
    // Each entry names key 1, so 500 of them do not run past the 160 keys, and each is refused for
    // its zero value. The trailing comma leaves an empty last entry that counts as neither good
    // nor bad.
    std::string list = Repeat("1=0,", 500);
    std::vector<uint32_t> keys(160, kUntouched);
    uint32_t good = 0, bad = 0;
    char items[2048];
    // Filler that would show in the final comparison if the parser left a gap or a piece of an
    // item in the text.
    std::memset(items, 'x', sizeof items);
    items[0] = 0;
    EXPECT_TRUE(KeysLabels::KeyListParse(list.c_str(), keys.data(), 160, &good, &bad, items, sizeof items));
    // The counter covers all refused entries, also those whose items found no room.
    EXPECT_EQ(bad, 500u);
    std::string s(items);
    ASSERT_LE(s.size(), 2047u);
    EXPECT_GT(s.size(), 2030u);
    // Whole items only, in order.
    std::string expected;
    // An item is its number plus the 6 characters of ": 56; ", and 2047 leaves one byte for the
    // terminator. Items 1 to 9 take 63 characters, 10 to 99 take 720 and 100 to 239 take 1260,
    // together 2043; item 240 would need 9 more.
    for (unsigned i = 1; expected.size() + std::to_string(i).size() + 6 <= 2047; ++i)
        expected += std::to_string(i) + ": 56; ";
    EXPECT_EQ(s, expected);
}

TEST(SpeedKeysParse, FunctionCodes)
{
    // Ten single codes; the three ranges below add 64, 9 and 20, which makes 103 valid codes.
    std::set<unsigned> valid = {22, 122, 156, 157, 160, 173, 185, 188, 232, 233};
    for (unsigned c = 513; c <= 576; ++c)
        valid.insert(c);
    for (unsigned c = 673; c <= 681; ++c)
        valid.insert(c);
    for (unsigned c = 737; c <= 756; ++c)
        valid.insert(c);
    // Tries all 65536 values a 16-bit code can take. The counter is wider than the code on
    // purpose: a uint16_t would wrap to 0 after 0xFFFF and the loop would never end.
    for (unsigned c = 0; c <= 0xFFFF; ++c)
        EXPECT_EQ(KeysLabels::KeyFuncValid(static_cast<uint16_t>(c)), valid.count(c) == 1) << c;
}

// ------------------------------------------------------------ uploads

class SpeedKeysUpload : public ::testing::Test {
protected:
    // Opens the link to the fake scale, then sets the model through the test access. A failed
    // ASSERT_TRUE leaves this helper but not the calling test, whose later checks then fail too.
    void Connect(eModels model)
    {
        ASSERT_TRUE(d.OpenDevice(scale.Address(), scale.Port()));
        KeysLabels::SetModelInUse(d, model);
    }
    std::vector<qortest::Received> Sent()
    {
        return scale.Requests();
    }

    // Declared before the device, so it is destroyed after it: the device goes away while its
    // scale still exists.
    FakeScale scale;
    CQorScaleMk d;
    CQorScaleMk::ResultDataTAG res;
};

TEST_F(SpeedKeysUpload, BinaryModelWritesListedKeysAndZeros)
{
    Connect(modelVX40EStat);
    // The table read is answered with 0x33 bytes, none of which may turn up in the write. This
    // model does not merge the scale's values; unlisted keys become zero.
    scale.Push(Reply::Send(qortest::BinaryFrame('W', 'K', 0, Bytes(580, 0x33))));
    scale.Push(Reply::Send(qortest::BinaryAccept('K')));
    // Fills the result with a pattern, so the checks below prove that the call itself sets Good,
    // Bad, Executed and Text.
    std::memset(&res, 0x5A, sizeof res);
    EXPECT_TRUE(d.SetExpressKey(0x12345, 0x10007, "1,2,3", &res));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    // Number and type go by their low 16 bits.
    Bytes data = {0x45, 0x23, 0x07, 0x00};
    EXPECT_EQ(sent[0].bytes, qortest::BinaryFrame('R', 'K', 0, data));
    // The frame adds 13 bytes to its data: 4 + 13 = 17 here, and 4 + 144 * 4 + 13 = 593 for the
    // write.
    EXPECT_EQ(sent[0].bytes.size(), 17u);
    for (uint32_t k = 1; k <= 144; ++k)
        PutLe32(data, k <= 3 ? k : 0);
    EXPECT_EQ(sent[1].bytes, qortest::BinaryFrame('W', 'K', 0, data));
    EXPECT_EQ(sent[1].bytes.size(), 593u);
    EXPECT_TRUE(res.Good == 3 && res.Bad == 0);
    // Executed stays false on this model even after an accepted write; the return value tells the
    // success.
    EXPECT_FALSE(res.Executed);
    EXPECT_STREQ(res.Text, "");
    EXPECT_EQ(d.ErrorGet(nullptr), 0);
}

TEST_F(SpeedKeysUpload, BinaryModelStopsWhenTheReadIsNotAData)
{
    Connect(modelVX40EDyn);
    // A refused read ends the upload before the write and leaves the error at 0, so false is the
    // one sign of failure. Good is already 1 because the list is parsed before anything is sent.
    scale.Push(Reply::Send(qortest::BinaryRefuse('K', 'b')));
    EXPECT_FALSE(d.SetExpressKey(1, 1, "5", &res));
    EXPECT_EQ(scale.RequestCount(), 1u);
    EXPECT_EQ(d.ErrorGet(nullptr), 0);
    EXPECT_EQ(res.Good, 1u);
}

TEST_F(SpeedKeysUpload, BinaryModelWriteRefused)
{
    Connect(modelVX40EStat);
    // Four data bytes are enough here: the write follows without the read answer holding a whole
    // table.
    scale.Push(Reply::Send(qortest::BinaryFrame('W', 'K', 0, Bytes(4, 0))));
    scale.Push(Reply::Send(qortest::BinaryRefuse('K', 'Y')));
    EXPECT_FALSE(d.SetExpressKey(1, 1, "", &res));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    // An empty list writes 144 zeros.
    Bytes data = {1, 0, 1, 0};
    // resize keeps the number and type and adds 576 zero bytes, four for each of the 144 keys.
    data.resize(580, 0);
    EXPECT_EQ(sent[1].bytes, qortest::BinaryFrame('W', 'K', 0, data));
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errMemoryExhausted);
}

// Entry 145 has no key on a 144-key model, and the parse comes before any traffic, so even the
// table read is not sent.
TEST_F(SpeedKeysUpload, EntryBeyondTheLastKeySendsNothing)
{
    Connect(modelVX40EStat);
    EXPECT_FALSE(d.SetExpressKey(1, 1, Sequential(145).c_str(), &res));
    EXPECT_EQ(scale.RequestCount(), 0u);
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errKeyboardLoad);
    EXPECT_EQ(res.Bad, 1u);
    // The accumulated text is a heading followed by the parser's items. Cp gives the heading in
    // the single-byte code page the device uses.
    EXPECT_EQ(AccumText(d), Cp("<№ клавиши: код ошибки>; ") + "145: 76; ");
}

TEST_F(SpeedKeysUpload, VX20KeepsTheScaleValuesAndWritesTheLayout)
{
    Connect(modelVX20);
    // What the scale already holds. The upload reads this table and changes just the keys the list
    // sets, so these values must come back in the write.
    std::vector<uint32_t> held(160, 0);
    held[1] = 777;      // key 2, a product
    held[8] = 10513;    // key 9, a function
    held[79] = 10022;   // key 80: functions beyond key 72 have no position
    scale.Push(Reply::Send(KeyTableAnswer(held)));
    scale.Push(Reply::Send(qortest::TextAccept()));
    scale.Push(Reply::Send(qortest::TextAccept()));
    // F22 sets key 1, three empty entries leave keys 2 to 4 alone, 5=100 sets key 5, and F23 is
    // entry 6 and refused, which leaves key 6 as it was.
    EXPECT_TRUE(d.SetExpressKey(0, 0, "F22,,,,5=100,F23", &res));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(qortest::ToString(sent[0].bytes), "R04F15,0000\n");

    // Positions without a function keep 0xFF in both bytes. Codes stand low byte first, and key 9
    // has two positions, so its 513 (0x0201) appears as 01 02 at 2 and at 250. The product on key
    // 2 gets no position.
    Bytes layout(512, 0xFF);
    layout[28] = 0x16, layout[29] = 0x00;                       // key 1: 22
    layout[2] = 0x01, layout[3] = 0x02;                         // key 9: 513
    layout[250] = 0x01, layout[251] = 0x02;
    EXPECT_EQ(sent[1].bytes, TextFrame("W04F070A,0000L200", layout));
    // 17 header characters, the colon, 512 table bytes and the check byte.
    EXPECT_EQ(sent[1].bytes.size(), 531u);

    // Key 80 keeps its 10022 in this table although the layout has no place for it.
    std::vector<uint32_t> values = held;
    values[0] = 10022;
    values[4] = 100;
    Bytes body;
    for (uint32_t v : values)
        PutLe32(body, v);
    EXPECT_EQ(sent[2].bytes, TextFrame("W04F0715,0000L280", body));
    EXPECT_EQ(sent[2].bytes.size(), 659u);

    EXPECT_TRUE(res.Executed);
    EXPECT_EQ(res.Good, 2u);
    EXPECT_EQ(res.Bad, 1u);
    // The rejected entry leaves error 74 and its item, the upload goes on.
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errKeyboardLoad);
    EXPECT_EQ(AccumText(d), Cp("<№ клавиши: код ошибки>; ") + "6: 75; ");
}

TEST_F(SpeedKeysUpload, VX20LayoutPositionsOfAllFunctionKeys)
{
    Connect(modelVX20);
    // Keys 1 to 72 get 72 different function codes, keys 73 to 160 one more.
    std::vector<unsigned> codes = {22, 122, 156, 157, 160, 173, 185, 188, 232, 233};
    // The ten codes above and 513 to 575 make 73 entries. The codes must be distinct, because the
    // test finds the key from the code it meets in the table.
    for (unsigned c = 513; codes.size() < 73; ++c)
        codes.push_back(c);
    std::string list;
    for (unsigned k = 1; k <= 160; ++k)
        list += (k > 1 ? "," : "") + std::string("F") + std::to_string(codes[k <= 72 ? k - 1 : 72]);
    scale.Push(Reply::Send(KeyTableAnswer(std::vector<uint32_t>(160, 0))));
    scale.Push(Reply::Send(qortest::TextAccept()));
    scale.Push(Reply::Send(qortest::TextAccept()));
    EXPECT_TRUE(d.SetExpressKey(0, 0, list.c_str(), &res));
    EXPECT_EQ(res.Good, 160u);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    ASSERT_EQ(sent[1].bytes.size(), 531u);
    // Skips the 17 header characters and the colon. The pointer goes into sent, which must not
    // change while table is in use.
    const uint8_t* table = sent[1].bytes.data() + 18;
    auto word = [&](unsigned at) { return static_cast<unsigned>(table[at] | table[at + 1] << 8); };

    // Every key's code stands once (first row) or twice, at even positions
    // from 2 to 496, and nowhere else.
    std::vector<unsigned> seen(73, 0);
    unsigned used = 0;
    for (unsigned at = 0; at < 512; at += 2) {
        if (word(at) == 0xFFFF)
            continue;
        ++used;
        EXPECT_TRUE(at >= 2 && at <= 496) << at;
        // Stays 0 if no code matches. The code shared by keys 73 to 160 would give 73, so the
        // range check below also catches a key that should have no position.
        unsigned key = 0;
        for (unsigned k = 0; k < 73; ++k)
            if (codes[k] == word(at))
                key = k + 1;
        ASSERT_TRUE(key >= 1 && key <= 72) << "position " << at;
        ++seen[key];
    }
    // Keys 1 to 8 have one position and keys 9 to 72 have two: 8 + 64 * 2 = 136.
    EXPECT_EQ(used, 136u);
    for (unsigned k = 1; k <= 72; ++k)
        EXPECT_EQ(seen[k], k <= 8 ? 1u : 2u) << "key " << k;
    // The odd bytes are high bytes. The largest code used is 575 = 0x023F, so anything above 2
    // other than 0xFF means a word was written out of place.
    for (unsigned at = 1; at < 512; at += 2) {
        EXPECT_TRUE(table[at] == 0xFF || table[at] <= 0x02) << at;
    }

    // Spot checks of the positions.
    const std::pair<unsigned, unsigned> spots[] = {{1, 28},  {7, 16},   {8, 52},   {9, 2},    {9, 250},
                                                   {15, 14}, {15, 262}, {16, 50},  {16, 316}, {17, 34},
                                                   {17, 290}, {24, 48}, {72, 240}, {72, 496}};
    // The second position is not at a fixed distance from the first: 248 bytes for key 9, 266 for
    // key 16 and 256 for key 17. Single keys are therefore checked by number.
    for (auto& s : spots)
        EXPECT_EQ(word(s.second), codes[s.first - 1]) << "key " << s.first << " at " << s.second;
    // Keys 73 to 160 are written in the value table.
    EXPECT_EQ(Le32(sent[2].bytes, 18 + 4 * 159), 10000 + codes[72]);
}

TEST_F(SpeedKeysUpload, VX20EmptyListWritesZerosAndCountsEveryKey)
{
    Connect(modelVX20);
    std::vector<uint32_t> held(160, 0);
    held[0] = 10156; // the layout still comes from what the scale held
    held[3] = 42;
    scale.Push(Reply::Send(KeyTableAnswer(held)));
    scale.Push(Reply::Send(qortest::TextAccept()));
    scale.Push(Reply::Send(qortest::TextAccept()));
    // With no entries at all every value is written as zero and Good is 160, one for each key
    // cleared. The layout is still built from the old values, so key 1 shows 156 there and 0 in
    // the value table.
    EXPECT_TRUE(d.SetExpressKey(0, 0, nullptr, &res));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].bytes[18 + 28], 156);
    EXPECT_EQ(sent[1].bytes[18 + 29], 0);
    EXPECT_EQ(ValuesOf(sent[2].bytes, 18, 160), std::vector<uint32_t>(160, 0));
    EXPECT_EQ(res.Good, 160u);
    EXPECT_TRUE(res.Executed);
}

TEST_F(SpeedKeysUpload, VX20KeyBeyondTheTableIsRefusedAndTheRestWritten)
{
    Connect(modelVX20);
    std::vector<uint32_t> held(160);
    // Values 1, 4, 7 up to 478 are distinct and nonzero, so a shifted or cleared key would show in
    // the comparison.
    for (unsigned k = 0; k < 160; ++k)
        held[k] = k * 3 + 1;
    scale.Push(Reply::Send(KeyTableAnswer(held)));
    scale.Push(Reply::Send(qortest::TextAccept()));
    scale.Push(Reply::Send(qortest::TextAccept()));
    // A list whose entry is refused is not an empty list: the held values are written back
    // unchanged instead of zeros, and the call still returns true.
    EXPECT_TRUE(d.SetExpressKey(0, 0, "200=5", &res));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(ValuesOf(sent[2].bytes, 18, 160), held);
    EXPECT_EQ(res.Good, 0u);
    EXPECT_EQ(res.Bad, 1u);
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errKeyboardLoad);
    EXPECT_EQ(AccumText(d), Cp("<№ клавиши: код ошибки>; ") + "1: 76; ");
}

TEST_F(SpeedKeysUpload, VX20WritesNothingWithoutTheWholeKeyTable)
{
    struct Case {
        const char* name;
        Bytes answer;
    };
    Bytes shortTable = KeyTableAnswer(std::vector<uint32_t>(160, 7));
    // The full answer has 19 + 640 + 1 = 660 bytes. Cutting it to 658 drops the check byte and the
    // top byte of key 160's value.
    shortTable.resize(658);
    const Case cases[] = {
        {"refusal", qortest::TextRefuse(0x81)},
        {"17-byte refusal", qortest::ToBytes("N04F15,0000L000:\x81")},
        {"one value short", shortTable},
    };
    Connect(modelVX20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scale.ClearReceived();
        // Clears the error of the previous case, so each answer has to raise it anew.
        KeysLabels::ErrorSet(d, 0);
        scale.Push(Reply::Send(c.answer));
        EXPECT_FALSE(d.SetExpressKey(0, 0, "1,2", &res));
        // Gives the fake scale time to record the read before the exact count is checked.
        EXPECT_TRUE(scale.WaitRequests(1, 1000));
        EXPECT_EQ(scale.RequestCount(), 1u);
        EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errKeyboardLoad);
        EXPECT_FALSE(res.Executed);
    }
}

TEST_F(SpeedKeysUpload, VX20RefusedLayoutStopsBeforeTheValues)
{
    Connect(modelVX20);
    scale.Push(Reply::Send(KeyTableAnswer(std::vector<uint32_t>(160, 0))));
    // The layout goes out before the values, so its refusal leaves the value table unsent. Good
    // stays 0 here, while a completed upload of an empty list reports 160.
    scale.Push(Reply::Send(qortest::TextRefuse(0x80)));
    EXPECT_FALSE(d.SetExpressKey(0, 0, "", &res));
    EXPECT_EQ(scale.RequestCount(), 2u);
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errValueRange);
    EXPECT_EQ(res.Good, 0u);
    EXPECT_FALSE(res.Executed);
}

TEST_F(SpeedKeysUpload, VX20RefusedValuesAreNotExecuted)
{
    Connect(modelVX20);
    scale.Push(Reply::Send(KeyTableAnswer(std::vector<uint32_t>(160, 0))));
    scale.Push(Reply::Send(qortest::TextAccept()));
    // By now the layout has been accepted and just the values fail. Good still counts the parsed
    // entry, so it does not prove that the scale took it; Executed tells that.
    scale.Push(Reply::Send(qortest::TextRefuse(0x99)));
    EXPECT_FALSE(d.SetExpressKey(0, 0, "1", &res));
    EXPECT_EQ(scale.RequestCount(), 3u);
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errMemoryEnded);
    EXPECT_FALSE(res.Executed);
    EXPECT_EQ(res.Good, 1u);
}

TEST_F(SpeedKeysUpload, UnsupportedModelsSendNothing)
{
    Connect(modelVX60W);
    std::memset(&res, 0x5A, sizeof res);
    EXPECT_FALSE(d.SetExpressKey(0, 0, "1,2", &res));
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errKeyboardLoad);
    EXPECT_EQ(AccumText(d), Cp(" операция не поддерживается для весов VX60W самообслуживания."));
    // The pattern must be gone from all four fields even though the model is turned down and
    // nothing is sent.
    EXPECT_TRUE(res.Good == 0 && res.Bad == 0 && !res.Executed && res.Text[0] == 0);

    // A device without a model reports one bad entry, unlike the unsupported model above, which
    // reports none. The last call shows that a null result pointer is accepted.
    CQorScaleMk none;
    EXPECT_FALSE(none.SetExpressKey(0, 0, "1,2", &res));
    EXPECT_EQ(none.ErrorGet(nullptr), CQorScaleMk::errUnknownModel);
    EXPECT_TRUE(res.Good == 0 && res.Bad == 1);
    EXPECT_FALSE(none.SetExpressKey(0, 0, "1", nullptr));
    EXPECT_EQ(scale.RequestCount(), 0u);
}

TEST_F(SpeedKeysUpload, SilentScaleGivesFalseWithoutError)
{
    Connect(modelVX20);
    // No answer is queued, so the read times out. It is not repeated, and unlike a refused read on
    // this model it leaves the error at 0.
    EXPECT_FALSE(d.SetExpressKey(0, 0, "1", &res));
    EXPECT_EQ(scale.RequestCount(), 1u);
    EXPECT_EQ(d.ErrorGet(nullptr), 0);
}

} // namespace
