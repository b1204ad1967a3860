// Firmware version on both protocols and the category dump.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "link/StatusSetupAccess.h"
#include "platform/Files.h"

using qortest::BinaryFrame;
using qortest::Bytes;
using qortest::Hex;
using qortest::Reply;
using qortest::ToString;

namespace {

// A binary version answer with the two numbers and the two text bytes.
Bytes VersionAnswer(uint16_t first, uint16_t second, char a, char b)
{
    // Both numbers are stored low byte first, at 6 and 8, and the two characters at 14 and 15. The
    // other bytes stay 0.
    Bytes d(20, 0);
    d[6] = static_cast<uint8_t>(first);
    d[7] = static_cast<uint8_t>(first >> 8);
    d[8] = static_cast<uint8_t>(second);
    d[9] = static_cast<uint8_t>(second >> 8);
    d[14] = static_cast<uint8_t>(a);
    d[15] = static_cast<uint8_t>(b);
    return BinaryFrame('W', 'V', 0, d);
}

} // namespace

class VersionTest : public qortest::ScaleFixture {};

TEST_F(VersionTest, BinaryVersionAnswers)
{
    Connect(modelVX40EStat);
    // The header announces 20 data bytes, but the answer ends right after it.
    Bytes tenBytes = {'W', 'V', 0, 0, 0, 0, ',', 20, 0, ':'};
    struct Case {
        const char* name;
        Bytes answer;
        bool ok;
        const char* text;
    };
    // A first number of two digits is split by a dot: 12 and 3 give 1.2.3. With one digit the text
    // ends at the dot, and the second number is not shown. The answer that stops after its header
    // still counts as a success, with an empty text, so callers cannot take true to mean that a
    // version was read.
    const Case cases[] = {
        {"two-digit first number", VersionAnswer(12, 3, 'A', 'B'), true, "AB 1.2.3"},
        {"one-digit first number", VersionAnswer(5, 3, 'A', 'B'), true, "AB 5."},
        {"answer cut after its header", tenBytes, true, ""},
        {"refusal", BinaryFrame('N', 'V', 0, Bytes{'R'}), false, nullptr},
        {"accepted form", qortest::BinaryAccept('V'), false, nullptr},
    };
    for (const Case& c : cases) {
        scale.ClearReceived();
        scale.Push(Reply::Send(c.answer));
        char out[32];
        // The filling shows exactly which bytes the call writes.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(dev.GetVersion(out), c.ok) << c.name;
        EXPECT_EQ(Hex(Last()), "52 56 00 00 00 00 2C 00 00 3A 3A A0 0D") << c.name;
        if (c.ok) {
            size_t n = std::strlen(c.text);
            EXPECT_EQ(std::string(out, n), c.text) << c.name;
            // On success 17 bytes are written, the text and then zeros up to byte 16, however
            // short the text is. A caller's buffer must therefore hold at least 17 bytes.
            for (size_t i = n; i < 17; ++i)
                EXPECT_EQ(out[i], 0) << c.name << " byte " << i;
            EXPECT_EQ(out[17], '#') << c.name;
        } else {
            // A failed call leaves the caller's buffer as it was.
            EXPECT_EQ(out[0], '#') << c.name;
        }
        EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errNone) << c.name;
    }
}

TEST_F(VersionTest, TextVersionAnswers)
{
    Connect(modelVX60W);
    struct Case {
        const char* answer;
        bool ok;
        const char* text;
    };
    // Four characters after F= are passed over, and so is the character right before a later
    // equals sign: 0123ABCDEFG= gives ABCDEF. A long version is cut to 14 characters. 0123AB=
    // would leave only A and is refused. So is the row in which F= stands only at the very end,
    // with nothing behind it.
    const Case cases[] = {
        {"I00:LF=0123ABCDEFG=", true, "ABCDEF"},
        {"I00:L0023:F=0010V1.23.4567890123456789\r\n", true, "V1.23.45678901"},
        {"I00:LF=0123ABC", true, "AB"},
        {"I00:LF=0123AB=", false, nullptr},
        {"I00:L0023:D=0123ABCDEF=", false, nullptr},
        {"I00A023:E81\r\n", false, nullptr},
    };
    for (const Case& c : cases) {
        scale.ClearReceived();
        scale.Push(Reply::Text(c.answer));
        char out[32];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(dev.GetVersion(out), c.ok) << c.answer;
        EXPECT_EQ(ToString(Last()), "I00A023\n");
        if (c.ok) {
            EXPECT_EQ(std::string(out), c.text) << c.answer;
            // The text protocol keeps the same bound: byte 16 is zero and byte 17 is untouched.
            EXPECT_EQ(out[16], 0);
            EXPECT_EQ(out[17], '#');
        } else {
            EXPECT_EQ(out[0], '#') << c.answer;
        }
        EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errNone);
    }
}

TEST_F(VersionTest, NoModel)
{
    // modelAuto does not count as a model in use, so the call fails before anything is sent,
    // although the link is open.
    Connect(modelAuto);
    char out[32] = {'#'};
    EXPECT_FALSE(dev.GetVersion(out));
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errUnknownModel);
    EXPECT_EQ(out[0], '#');
    EXPECT_FALSE(scale.WaitRequests(1, 50));
}

TEST_F(VersionTest, CategoryDumpWritesTheRawAnswer)
{
    // mkdtemp replaces the six X in place, so this has to be a writable array and not a pointer to
    // a literal.
    char templ[] = "/tmp/qor_status_dumpXXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    // The dump goes to the working directory under a fixed name. The test therefore moves into its
    // own folder and keeps the old path to return to.
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(templ), 0);
    std::string file = std::string(templ) + "/#Category1";

    // No link: nothing is sent and no file appears.
    dev.DebugIO();
    EXPECT_FALSE(qor::IsRegularFile(file.c_str()));

    Connect(modelVX40EStat); // sent whatever the model in use
    // The zero byte, 0xFF and the line end show that the answer is stored by its length, without
    // stopping at a NUL, converting or trimming.
    Bytes raw = {'W', '3', '2', 0, 1, 2, 0xFF, '\r', '\n'};
    scale.Push(Reply::Send(raw));
    dev.DebugIO();
    // The request has the text form even though this model speaks the binary protocol for status
    // and version.
    EXPECT_EQ(ToString(Last()), "R32F08,0001\n");
    std::string content;
    EXPECT_TRUE(qor::ReadWholeFile(file.c_str(), content));
    EXPECT_EQ(content, ToString(raw));
    EXPECT_EQ(dev.ErrorGet(nullptr), CQorScaleMk::errNone);

    // The order matters: leave the folder, delete the file, then remove the folder, as rmdir takes
    // only an empty one.
    ASSERT_EQ(chdir(cwd), 0);
    std::remove(file.c_str());
    rmdir(templ);
}
