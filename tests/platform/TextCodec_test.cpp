// Text conversions and the module's runtime locale.
#include <gtest/gtest.h>

#include <string>

#include "platform/TextCodec.h"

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

TEST(TextCodec, Utf8Utf16)
{
    std::u16string w;
    ASSERT_TRUE(qor::Utf8ToUtf16("я😀", 6, w));
    EXPECT_EQ(w.size(), 3u);
    std::string u;
    ASSERT_TRUE(qor::Utf16ToUtf8(w.data(), w.size(), u));
    EXPECT_EQ(u, "я😀");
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
