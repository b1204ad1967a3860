// Text conversions and the module's runtime locale.
#include <gtest/gtest.h>

#include <cstdio>
#include <iconv.h>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/TextCodec.h"

namespace {

// One conversion of a whole text by iconv: false when it fails anywhere.
bool IconvWhole(const char* to, const char* from, const std::string& in, std::string& out)
{
    out.clear();
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string buf(in.size() * 4 + 16, '\0');
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outPtr = &buf[0];
    size_t outLeft = buf.size();
    bool ok = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
    iconv_close(cd);
    if (ok)
        out.assign(buf.data(), buf.size() - outLeft);
    return ok;
}

// The character-by-character conversions: each piece converted on its own,
// a piece that does not convert replaced.
std::string Cp1251ToUtf8ByByte(const std::string& cp)
{
    std::map<char, std::string> memo;
    std::string out;
    for (char c : cp) {
        auto it = memo.find(c);
        if (it == memo.end()) {
            std::string one;
            if (!IconvWhole("UTF-8", "CP1251", std::string(1, c), one))
                one = "\xEF\xBF\xBD";
            it = memo.emplace(c, one).first;
        }
        out += it->second;
    }
    return out;
}

std::string Utf8ToCp1251ByCharacter(const std::vector<std::string>& characters)
{
    std::map<std::string, std::string> memo;
    std::string out;
    for (const std::string& ch : characters) {
        auto it = memo.find(ch);
        if (it == memo.end()) {
            std::string one;
            if (!IconvWhole("CP1251", "UTF-8", ch, one) || one.size() != 1)
                one = "?";
            it = memo.emplace(ch, one).first;
        }
        out += it->second;
    }
    return out;
}

// Where two long texts part, for a short failure message.
::testing::AssertionResult SameText(const std::string& got, const std::string& expected)
{
    if (got == expected)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure() << "lengths " << got.size() << " and " << expected.size()
                                         << ", first difference at byte " << at;
}

} // namespace

TEST(TextCodec, Cp1251RoundTrips)
{
    std::string cp;
    ASSERT_TRUE(qor::Utf8ToCp1251("Да ёЁ №1", cp));
    EXPECT_EQ(cp, "\xC4\xE0 \xB8\xA8 \xB9" "1");
    EXPECT_EQ(qor::Cp1251ToUtf8(cp), "Да ёЁ №1");

    std::u16string wide = qor::Cp1251ToUtf16(cp.data(), cp.size());
    EXPECT_EQ(wide, u"Да ёЁ №1");
    std::string back;
    ASSERT_TRUE(qor::Utf16ToCp1251(wide.data(), wide.size(), back));
    EXPECT_EQ(back, cp);
}

TEST(TextCodec, MissingCharactersBecomeQuestionMarksOrFail)
{
    std::string cp;
    ASSERT_TRUE(qor::Utf8ToCp1251("a中b", cp, true));
    EXPECT_EQ(cp, "a?b");
    EXPECT_FALSE(qor::Utf8ToCp1251("a中b", cp, false));
    EXPECT_FALSE(qor::Utf8ToCp1251("a\xFF" "b", cp, true)) << "invalid UTF-8";
    std::u16string lone = u"x";
    lone += static_cast<char16_t>(0xD800);
    ASSERT_TRUE(qor::Utf16ToCp1251(lone.data(), lone.size(), cp, true));
    EXPECT_EQ(cp, "x?");
}

// Without replacement a text is never changed into another one: a tag
// character (which iconv alone drops) fails like any other character that
// cp1251 lacks, and so does cp1251's unassigned byte on the way back.
TEST(TextCodec, StrictConversionsChangeNoText)
{
    const std::string tag = "\xF3\xA0\x81\x81";
    std::string cp = "x";
    EXPECT_FALSE(qor::Utf8ToCp1251("я" + tag + ".png", cp, false));
    EXPECT_EQ(cp, "");
    ASSERT_TRUE(qor::Utf8ToCp1251("я" + tag + ".png", cp, true));
    EXPECT_EQ(cp, "\xFF?.png") << "one '?' for the tag character";
    std::u16string wide = u"я\U000E0041";
    EXPECT_FALSE(qor::Utf16ToCp1251(wide.data(), wide.size(), cp, false));

    std::string utf8 = "x";
    EXPECT_FALSE(qor::Cp1251ToUtf8("a\x98" "b", 3, utf8, false));
    EXPECT_EQ(utf8, "");
    ASSERT_TRUE(qor::Cp1251ToUtf8("a\x98" "b", 3, utf8, true));
    EXPECT_EQ(utf8, "a\xEF\xBF\xBD" "b");
    ASSERT_TRUE(qor::Cp1251ToUtf8("\xFF\xE1\xEB\xEE\xEA\xEE", 6, utf8, false));
    EXPECT_EQ(utf8, "яблоко");
}

TEST(TextCodec, Utf8Utf16)
{
    std::u16string w;
    ASSERT_TRUE(qor::Utf8ToUtf16("я😀", 6, w));
    EXPECT_EQ(w.size(), 3u);
    std::string u;
    ASSERT_TRUE(qor::Utf16ToUtf8(w.data(), w.size(), u));
    EXPECT_EQ(u, "я😀");
}

// A document's first bytes tell its Unicode form, the longer mark first.
TEST(TextCodec, DocumentUnicodeFormFromTheFirstBytes)
{
    struct Case {
        std::string head;
        const char* encoding; // null: nothing told
        unsigned unit;
        size_t mark;
    } cases[] = {
        {"\xEF\xBB\xBF<", "UTF-8", 1, 3},
        {"\xFF\xFE", "UTF-16LE", 2, 2},
        {std::string("\xFF\xFE<\0", 4), "UTF-16LE", 2, 2},
        {std::string("\xFF\xFE\0\0", 4), "UTF-32LE", 4, 4},
        {"\xFE\xFF", "UTF-16BE", 2, 2},
        {std::string("\0\0\xFE\xFF", 4), "UTF-32BE", 4, 4},
        {std::string("<\0?\0", 4), "UTF-16LE", 2, 0},
        {std::string("\0<\0?", 4), "UTF-16BE", 2, 0},
        {"<?xml", nullptr, 0, 0},
        {std::string("<\0", 2), nullptr, 0, 0},
        {"\xFF", nullptr, 0, 0},
        {"", nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        qor::UnicodeForm form{nullptr, 0, 99};
        const bool told =
            qor::DocumentUnicodeForm(reinterpret_cast<const unsigned char*>(c.head.data()), c.head.size(), &form);
        ASSERT_EQ(told, c.encoding != nullptr) << c.head;
        if (told) {
            EXPECT_STREQ(form.encoding, c.encoding);
            EXPECT_EQ(form.unit, c.unit);
            EXPECT_EQ(form.mark, c.mark);
        }
    }
}

// Each character comes with the place of its first byte; bytes that are no
// character give U+FFFD marked bad, one code unit at a time, and what
// follows them is read afresh.
TEST(TextCodec, CharDecoderGivesEachCharacterWithItsPlace)
{
    struct Case {
        const char* encoding;
        unsigned unit;
        std::string bytes;
        std::string decoded; // "U+cp@at", "bad@at"
    } cases[] = {
        {"KOI8-R", 1, "a\xE1\xA3", "U+61@0 U+410@1 U+451@2"},
        {"GB18030", 1, "a\x81\x30\x81\x30" "b", "U+61@0 U+80@1 U+62@5"},
        {"GB18030", 1, "a\x81", "U+61@0 bad@1"},
        {"US-ASCII", 1, "a\xC3" "b", "U+61@0 bad@1 U+62@2"},
        {"UTF-16LE", 2, std::string("A\0\x3D\xD8\x00\xDE\x00\xD8" "B\0C", 11),
         "U+41@0 U+1F600@2 bad@6 U+42@8 bad@10"},
        {"UTF-16BE", 2, std::string("\x04\x2F\xDC\x00\0A", 6), "U+42F@0 bad@2 U+41@4"},
        {"UTF-32LE", 4, std::string("A\0\0\0\0\0\x11\0B\0\0\0", 12), "U+41@0 bad@4 U+42@8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + " " + c.decoded);
        qor::CharDecoder decoder;
        ASSERT_TRUE(decoder.Open(c.encoding, c.unit));
        // Twice: a restart reads a text afresh.
        for (int round = 0; round < 2; ++round) {
            decoder.Restart();
            std::string decoded;
            qor::CharDecoder::Char chars[qor::CharDecoder::kMaxChars];
            auto put = [&](size_t n) {
                for (size_t k = 0; k < n; ++k) {
                    char one[32];
                    if (chars[k].bad)
                        std::snprintf(one, sizeof one, " bad@%zu", chars[k].at);
                    else
                        std::snprintf(one, sizeof one, " U+%X@%zu", static_cast<unsigned>(chars[k].cp), chars[k].at);
                    decoded += one;
                }
            };
            for (char b : c.bytes)
                put(decoder.Byte(static_cast<unsigned char>(b), chars));
            put(decoder.Finish(chars));
            EXPECT_EQ(decoded.substr(1), c.decoded);
        }
    }
    qor::CharDecoder unknown;
    EXPECT_FALSE(unknown.Open("x-no-such-encoding", 1));
    EXPECT_FALSE(unknown.IsOpen());
}

TEST(RuntimeLocale, DefaultAndRussian)
{
    qor::RuntimeLocale loc;
    EXPECT_EQ(loc.GetKind(), qor::RuntimeLocale::kDefault);
    EXPECT_EQ(loc.DecimalPoint(), '.');
    EXPECT_EQ(loc.ToLower('Q'), 'q');
    EXPECT_EQ(loc.ToLower(0xC0), 0xC0) << "the default locale lower-cases ASCII only";
    std::string out;
    EXPECT_TRUE(loc.Narrow("caf\xC3\xA9", out));
    EXPECT_EQ(out, "caf\xE9");
    EXPECT_FALSE(loc.Narrow("Да", out)) << "Cyrillic has no form in the default locale";

    ASSERT_TRUE(loc.Set("ru-RU"));
    EXPECT_EQ(loc.GetKind(), qor::RuntimeLocale::kRussian);
    EXPECT_EQ(loc.DecimalPoint(), ',');
    EXPECT_EQ(loc.ToLower(0xC0), 0xE0); // А -> а
    EXPECT_EQ(loc.ToLower(0xA8), 0xB8); // Ё -> ё
    EXPECT_EQ(loc.ToLower('Z'), 'z');
    EXPECT_TRUE(loc.Narrow("Да", out));
    EXPECT_EQ(out, "\xC4\xE0");
    EXPECT_EQ(loc.Widen("\xC4\xE0", 2), u"Да");

    loc.Set("C");
    EXPECT_EQ(loc.GetKind(), qor::RuntimeLocale::kDefault);
    EXPECT_FALSE(loc.Set(nullptr));
}

// A large text in which characters cp1251 lacks stand everywhere converts
// in one pass to what converting it character by character gives.
TEST(TextCodec, LargeTextWithUnmappableCharactersEqualsTheCharacterByCharacterResult)
{
    const std::vector<std::string> alphabet = {
        "a", "Z", " ", "<", "\r", "\n", "Д", "я", "Ё", "ё", "№", "€", "—", "«", // cp1251 has these
        "ä", "ß", "中", "\xC2\x98", "\xEF\xBF\xBD", "😀", "\xF4\x8F\xBF\xBF", // and not these,
        "\xF3\xA0\x80\xA2", // nor a tag character, which iconv alone would drop
    };
    std::mt19937 random(1251);
    std::vector<std::string> characters;
    std::string utf8;
    while (utf8.size() < 2u * 1024u * 1024u) {
        characters.push_back(alphabet[random() % alphabet.size()]);
        utf8 += characters.back();
    }
    std::string cp;
    ASSERT_TRUE(qor::Utf8ToCp1251(utf8, cp, true));
    EXPECT_TRUE(SameText(cp, Utf8ToCp1251ByCharacter(characters)));
    std::string refused = "x";
    EXPECT_FALSE(qor::Utf8ToCp1251(utf8, refused, false));
    EXPECT_EQ(refused, "");

    // Invalid UTF-8 anywhere fails the whole text, replacement or not.
    std::string broken = utf8;
    broken.insert(broken.size() / 2, "\xFF");
    EXPECT_FALSE(qor::Utf8ToCp1251(broken, cp, true));
    EXPECT_TRUE(cp.empty());
    EXPECT_FALSE(qor::Utf8ToCp1251(utf8 + "\xD0", cp, true)) << "a sequence cut off at the end";

    // Every byte, 0x98 (which cp1251 leaves unassigned) among them, back.
    std::string bytes;
    for (size_t i = 0; i < 2u * 1024u * 1024u; ++i)
        bytes += static_cast<char>(random() & 0xFF);
    EXPECT_TRUE(SameText(qor::Cp1251ToUtf8(bytes), Cp1251ToUtf8ByByte(bytes)));
}
