// Judging the answers to write commands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/LinkAccess.h"
#include "support/FakeScale.h"

using qortest::BinaryFrame;
using qortest::Bytes;
using qortest::Reply;
using qortest::ToBytes;

namespace {

// One judged answer with its whole visible outcome: return value, code, error and accumulator
// text. A row passes only if all four match.
struct Case {
    const char* name;
    // Chooses the rules. VX40E rows are judged as binary frames, VX20 and VX60W rows as text; with
    // an unknown or auto model nothing is accepted and no error is set.
    eModels model;
    Bytes answer;
    bool accepted;
    int code;      // expected *code (-1: not written)
    int error;     // expected error code
    // Expected accumulator text: the code in lower-case hex without leading zeros where it has no
    // text of its own, so 0x9A gives "9a" and 5 gives "5".
    const char* accum;
};

// ErrorAccumGet writes no terminator, so the buffer starts zeroed and one byte stays beyond the
// 2047 asked for.
std::string Accum(CQorScaleMk& d)
{
    char out[2048] = {};
    d.ErrorAccumGet(2047, out);
    return out;
}

// Counting from 0, the colons stand at offsets 9 and 13 and the code byte at 12, just before the
// second colon.
Bytes Seventeen(uint8_t lead, uint8_t codeByte)
{
    // lead, 9 filler bytes, ':', filler, code byte, ':', 3 filler = 17 bytes
    Bytes b = {lead, 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', ':', 'y', 'y', codeByte, ':', 'z', 'z', 'z'};
    return b;
}

// Judges c's answer on a device cleared of errors, with c's model in use.
void ExpectVerdict(CQorScaleMk& d, const Case& c)
{
    // The reset is forced because an ordinary one keeps a link error. Since the first error wins,
    // a code left from the row before would hide this row's.
    Link::ErrorReset(d, true);
    Link::ErrorAccumClear(d);
    Link::SetModelInUse(d, c.model);
    // No answer yields -1, so a -1 afterwards proves that an accepted answer leaves the caller's
    // variable alone.
    int code = -1;
    bool ok = Link::CheckResult(d, c.answer.data(), static_cast<int>(c.answer.size()), &code);
    EXPECT_EQ(ok, c.accepted) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(d.ErrorGet(nullptr), c.error) << c.name;
    EXPECT_EQ(Accum(d), c.accum) << c.name;
}

} // namespace

TEST(CheckResult, TableOfAnswers)
{
    // Traced: "W:E9A" is refused with the hex digits after E, 0x9A. That code has no message of
    // its own, so the error is the general 52 and "9a" goes to the accumulator. "W02A:E80" gives
    // 0x80, which has its own error, 45. An answer that can't be understood gives code 0 on both
    // sides, but only the binary rules turn it into an error, 43; the text rules leave the error
    // at 0.
    const Case cases[] = {
        {"binary accepted", modelVX40EStat, BinaryFrame('G', 'L', 0, Bytes{1, 0, 0, 0}), true, -1, 0, ""},
        {"binary refused X", modelVX40EDyn, BinaryFrame('N', 'L', 0, Bytes{'X'}), false, 'X', 37, ""},
        {"binary refused R", modelVX40EStat, BinaryFrame('N', 'L', 0, Bytes{'R'}), false, 'R', 35, ""},
        {"binary refused c", modelVX40EStat, BinaryFrame('N', 'L', 0, Bytes{'c'}), false, 'c', 42, ""},
        {"binary refused unknown letter", modelVX40EStat, BinaryFrame('N', 'L', 0, Bytes{'Q'}), false, 'Q', 43, ""},
        {"binary data answer", modelVX40EStat, BinaryFrame('W', 'N', 0, Bytes{1, 2}), false, 0, 43, ""},
        {"binary empty", modelVX40EStat, Bytes{}, false, 0, 43, ""},
        {"binary G with one colon", modelVX40EStat, ToBytes("G:x"), false, 0, 43, ""},
        {"text O", modelVX20, ToBytes("W02A:O\r\n"), true, -1, 0, ""},
        {"text E80", modelVX20, ToBytes("W02A:E80\r\n"), false, 0x80, 45, ""},
        {"text E9A", modelVX60W, ToBytes("W:E9A"), false, 0x9A, 52, "9a"},
        {"text E00", modelVX20, ToBytes("W:E00"), false, 0, 0, ""},
        {"text E5 at the end", modelVX20, ToBytes("W:E5"), false, 5, 52, "5"},
        {"text E without digits", modelVX20, ToBytes("W:E"), false, 0, 0, ""},
        {"text other letter", modelVX20, ToBytes("W:X80"), false, 0, 0, ""},
        {"text colon at 0 only", modelVX20, ToBytes(":O"), false, 0, 0, ""},
        {"text colon last", modelVX20, ToBytes("abc:"), false, 0, 0, ""},
        {"text no colon", modelVX20, ToBytes("abc"), false, 0, 0, ""},
        {"text empty", modelVX20, Bytes{}, false, 0, 0, ""},
        {"text 17 G", modelVX60W, Seventeen('G', 0), true, -1, 0, ""},
        {"text 17 N 81", modelVX60W, Seventeen('N', 0x81), false, 0x81, 46, ""},
        {"text 17 N FE", modelVX20, Seventeen('N', 0xFE), false, 0xFE, 51, ""},
        {"text 17 N 00", modelVX20, Seventeen('N', 0x00), false, 0, 0, ""},
        {"text 17 N 42", modelVX20, Seventeen('N', 0x42), false, 0x42, 52, "42"},
        {"no model", modelUnknown, ToBytes("W:O"), false, 0, 0, ""},
        {"auto model", modelAuto, BinaryFrame('G', 'L', 0, Bytes{1}), false, 0, 0, ""},
    };
    // One device serves the whole table, which also shows that a verdict leaves nothing behind
    // that the resets in ExpectVerdict don't clear.
    CQorScaleMk d;
    for (const Case& c : cases)
        ExpectVerdict(d, c);
}

// Late answers to earlier frames that came together with a write's own:
// the scale sends its answers in order, so the last one is the write's.
TEST(CheckResult, OfAnswersThatCameTogetherTheLastIsTheVerdict)
{
    // The first answer is taken by value and extended, so the shared frames below stay unchanged
    // for later rows.
    auto cat = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Four data bytes make this frame 17 bytes long, the length at which a text model also takes
    // an answer of this form.
    const Bytes accept40 = BinaryFrame('G', 'L', 0, Bytes{1, 0, 0, 0});
    const Bytes refuse40 = BinaryFrame('N', 'L', 0, Bytes{'R'});
    // The data is thirty line feeds: a search for line ends inside a binary answer would find
    // false boundaries here.
    const Bytes status40 = BinaryFrame('W', 'N', 0, Bytes(30, '\n'));
    // The same two lines in both orders show the rule. With E80 last the verdict is code 0x80 and
    // error 45; with O last it is an accept, and the earlier E80 leaves no error. Empty lines
    // after the last answer don't count as answers. The late record has a colon of its own and
    // ends in 0x19, so it must not be taken for the verdict.
    const Case cases[] = {
        {"text: a late accept, then a refusal", modelVX20, ToBytes("W20F:O\r\nW20F:E80\r\n"), false, 0x80, 45, ""},
        {"text: a late refusal, then an accept", modelVX20, ToBytes("W20F:E80\r\nW20F:O\r\n"), true, -1, 0, ""},
        {"text: line ends after the last", modelVX20, ToBytes("W20F:E80\r\nW20F:O\r\n\n\r\n"), true, -1, 0, ""},
        {"text: two late ones", modelVX60W, ToBytes("W20F:O\r\nI60:LW=01250.S=1.\r\nW20F:E81\r\n"), false, 0x81, 46, ""},
        {"text: a late record in the write form", modelVX20, ToBytes("W85A0216,0001L0006:D=01.2\x19W85A:O\r\n"), true,
         -1, 0, ""},
        {"text: a late 17-byte accept", modelVX20, cat(accept40, ToBytes("W:E80\r\n")), false, 0x80, 45, ""},
        {"binary: a late accept, then a refusal", modelVX40EStat, cat(accept40, refuse40), false, 'R', 35, ""},
        {"binary: a late status with line feeds, then an accept", modelVX40EDyn, cat(status40, accept40), true, -1,
         0, ""},
    };
    CQorScaleMk d;
    for (const Case& c : cases)
        ExpectVerdict(d, c);

    // The binary test without error codes judges the same answer.
    uint8_t letter = 0xEE;
    const Bytes late = cat(accept40, refuse40);
    EXPECT_FALSE(Link::Patch40Answer(d, late.data(), static_cast<int>(late.size()), &letter));
    EXPECT_EQ(letter, 'R');
    // The reverse order: the accept comes last, so the refusal before it must not count.
    const Bytes lateRefusal = cat(refuse40, accept40);
    EXPECT_TRUE(Link::Patch40Answer(d, lateRefusal.data(), static_cast<int>(lateRefusal.size()), &letter));

    // Through the link: a write that got no answer while the scale
    // stalled, then the next one, whose refusal comes right after the
    // late accept of the one before. It is refused, not counted done.
    qortest::FakeScale scale;
    ASSERT_TRUE(d.OpenDevice(scale.Address(), scale.Port()));
    Link::SetModelInUse(d, modelVX20);
    Link::ErrorReset(d, true);
    // Replies are used up in order: the first write meets silence, the second gets both lines in
    // one piece.
    scale.Push(Reply::Silence());
    scale.Push(Reply::Text("W20F:O\r\nW20F:E80\r\n", 300));
    CDataBuff f(64);
    // Length 0 takes the whole text, and false adds no padding.
    f.PutStr("W20F02,0001L009:D=04.Milk", 0, false);
    f.PutByte(0x70);
    EXPECT_FALSE(Link::FrameSend(d, f));
    // Silence makes the write fail by its return value alone; no error code is set.
    EXPECT_EQ(d.ErrorGet(nullptr), 0);
    EXPECT_FALSE(Link::FrameSend(d, f));
    // 45 belongs to E80. Had the first line been judged, the write would have returned true.
    EXPECT_EQ(d.ErrorGet(nullptr), 45);
}

TEST(CheckResult, RefusalKeepsAnEarlierError)
{
    CQorScaleMk d;
    Link::SetModelInUse(d, modelVX20);
    // Any earlier error will do; E80 alone would have set 45.
    Link::ErrorSet(d, 33);
    Bytes answer = ToBytes("W:E80");
    int code = 0;
    EXPECT_FALSE(Link::CheckResult(d, answer.data(), static_cast<int>(answer.size()), &code));
    // The code still reaches the caller although the error state keeps the older 33.
    EXPECT_EQ(code, 0x80);
    EXPECT_EQ(d.ErrorGet(nullptr), 33);
}

TEST(CheckResult, Patch40AnswerJudgesWithoutErrors)
{
    // No model is set, so the verdict can't depend on the model in use.
    CQorScaleMk d;
    // 0xEE is no answer letter; it must survive an accept, which writes nothing here.
    uint8_t letter = 0xEE;
    Bytes ok = BinaryFrame('G', 'L', 0, Bytes{1});
    EXPECT_TRUE(Link::Patch40Answer(d, ok.data(), static_cast<int>(ok.size()), &letter));
    EXPECT_EQ(letter, 0xEE);
    Bytes no = BinaryFrame('N', 'L', 0, Bytes{'b'});
    EXPECT_FALSE(Link::Patch40Answer(d, no.data(), static_cast<int>(no.size()), &letter));
    EXPECT_EQ(letter, 'b');
    // An empty answer is a refusal without a letter: the 'b' left from the call before is
    // overwritten with 0.
    EXPECT_FALSE(Link::Patch40Answer(d, nullptr, 0, &letter));
    EXPECT_EQ(letter, 0);
    EXPECT_EQ(d.ErrorGet(nullptr), 0);
}

TEST(Frames, BinaryFrameLayout)
{
    CDataBuff f(64);
    Link::FrameBinary(f, 'R', 'N', 0, nullptr, 0);
    // Without data the frame is 13 bytes. A0 equals 2C + 3A + 3A, the sum of the bytes after the
    // first two, which are the letters R and N. CDataBuff::Sum8 leaves out the same two.
    EXPECT_EQ(qortest::Hex(Bytes(f.Data(), f.Data() + f.Length())), "52 4E 00 00 00 00 2C 00 00 3A 3A A0 0D");
}

TEST(Frames, BrokenFrameIsNeverSent)
{
    qortest::FakeScale scale;
    CQorScaleMk d;
    ASSERT_TRUE(d.OpenDevice(scale.Address(), scale.Port()));
    Link::SetModelInUse(d, modelVX20);
    // The 12-character text is refused whole by a capacity of 8, but the single byte after it fits
    // and sets State back to ok. Only Broken still tells that a piece is missing.
    CDataBuff f(8);
    f.PutStr("W20F02,0001L", 0, false); // does not fit
    f.PutByte('x');
    EXPECT_FALSE(Link::FrameSend(d, f));
    qortest::FakeScale* s = &scale;
    // A false result alone could also mean a missing answer, so the scale itself must have seen no
    // request.
    EXPECT_FALSE(s->WaitRequests(1, 100));
}
