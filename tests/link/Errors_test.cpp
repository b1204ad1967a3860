// Error state, message texts and the two accumulators.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/LinkAccess.h"
#include "support/FakeScale.h"

using qortest::Cp;

namespace {

// The zeroed buffer supplies the end of the string, since ErrorGet copies none.
std::string ErrText(CQorScaleMk& d)
{
    char out[1024] = {};
    d.ErrorGet(out);
    return std::string(out);
}

} // namespace

TEST(ErrorState, NewObjectHasNoErrorAndEmptyAccumulators)
{
    CQorScaleMk d;
    char out[16] = {};
    // With a null buffer ErrorGet returns the code and skips the text.
    EXPECT_EQ(d.ErrorGet(nullptr), 0);
    EXPECT_EQ(ErrText(d), "");
    EXPECT_FALSE(d.ErrorAccumGet(10, out));
    EXPECT_FALSE(d.AccumDataGet(10, out));
    EXPECT_EQ(d.m_Link.Handle, qor::kNoSocket);
    EXPECT_EQ(d.m_eModelReq, modelUnknown);
    EXPECT_EQ(d.m_eModel, modelUnknown);
    EXPECT_EQ(d.m_pTrnListener, nullptr);
    EXPECT_EQ(d.m_pTrnProcessor, nullptr);
    EXPECT_EQ(d.m_Ftp.m_hSession, nullptr);
    EXPECT_EQ(d.m_uiDetectPlu, 999999u);
    EXPECT_FALSE(d.m_bDetecting);
}

TEST(ErrorState, EveryCodeHasItsText)
{
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {1, "Укажите ip адрес и порт для установки связи с весами."},
        {6, "Нет связи с весами. Проверьте их подключение и правильность указания адреса и порта."},
        {32, "Записи сокета."},
        {33, "Неизвестная модель весов."},
        {43, "Весы VX40E вернули неизвестный код: "},
        {52, "Весы вернули неизвестный код: "},
        {59, "Вес изменяется (платформа нестабильна)."},
        {67, "Код типа ШК вне диапазона. VX40E: 1-EAN13, 4-I20F5, 9-CODE128;\r\nVX20/40F/60W: 1-EAN13, 2-EAN13A5, "
             "3-EAN8, 4-I20F5, 5-UPCA, 6-UPC13, 7-CODE39, 8-CODE93, 9-CODE128, 10-CODABAR"},
        {82, "формата даты: ддммгг, ддммгггг (допустим разделитель - `.`, `/`)"},
        {83, "формат времени: ччмм, ччммсс (допустим разделитель - `:`)"},
        {85, "Не могу выделить память для обработки XML файла."},
    };
    CQorScaleMk d;
    for (const Case& c : cases) {
        // Without the reset the first row's error would stand for the whole table, and after code
        // 6 only a forced reset clears it.
        Link::ErrorReset(d, true);
        Link::ErrorSet(d, c.code);
        EXPECT_EQ(d.ErrorGet(nullptr), c.code);
        EXPECT_EQ(ErrText(d), Cp(c.text)) << c.code;
    }
}

TEST(ErrorState, UnsupportedModelTextsNameTheModelInUse)
{
    CQorScaleMk d;
    // These four codes share one text, completed with the name of the model in use.
    for (int code : {34, 44, 53, 60}) {
        Link::SetModelInUse(d, modelUnknown);
        Link::ErrorReset(d, true);
        Link::ErrorSet(d, code);
        EXPECT_EQ(ErrText(d), Cp("Не поддерживается для модели ??")) << code;
        Link::SetModelInUse(d, modelVX40EStat);
        Link::ErrorReset(d, true);
        Link::ErrorSet(d, code);
        EXPECT_EQ(ErrText(d), Cp("Не поддерживается для модели VX40E Stat")) << code;
    }
}

TEST(ErrorState, FirstErrorWinsUntilReset)
{
    CQorScaleMk d;
    Link::ErrorSet(d, 33);
    // Dropped, because 33 is still standing: both the code and the text stay those of the first
    // error.
    Link::ErrorSet(d, 59);
    EXPECT_EQ(d.ErrorGet(nullptr), 33);
    EXPECT_EQ(ErrText(d), Cp("Неизвестная модель весов."));

    Link::ErrorReset(d, false);
    EXPECT_EQ(d.ErrorGet(nullptr), 0);
    EXPECT_EQ(ErrText(d), "");

    Link::ErrorSet(d, 6);
    // The unforced reset cleared 33 above but keeps 6, so a caller that resets before each command
    // still learns that the link is gone.
    Link::ErrorReset(d, false);
    EXPECT_EQ(d.ErrorGet(nullptr), 6) << "a link error survives the ordinary reset";
    Link::ErrorReset(d, true);
    EXPECT_EQ(d.ErrorGet(nullptr), 0);

    Link::ErrorSet(d, 6);
    // Setting code 0 is a way to clear that works even on a link error, unlike the unforced reset,
    // and it empties the text too.
    Link::ErrorSet(d, 0);
    EXPECT_EQ(d.ErrorGet(nullptr), 0);
    EXPECT_EQ(ErrText(d), "");
}

TEST(ErrorState, CodesOutsideTheTableChangeNothing)
{
    CQorScaleMk d;
    // 86 and -1 lie outside the range of codes, the others are gaps within it.
    for (int code : {8, 20, 31, 64, 86, -1}) {
        Link::ErrorReset(d, true);
        Link::ErrorSet(d, code);
        EXPECT_EQ(d.ErrorGet(nullptr), 0) << code;
        // The second half sets an error first: an unlisted code must leave it standing, where code
        // 0 would have cleared it.
        Link::ErrorSet(d, 41);
        Link::ErrorSet(d, code);
        EXPECT_EQ(d.ErrorGet(nullptr), 41) << code;
    }
}

TEST(ErrorState, ErrorGetCopiesNoTerminator)
{
    CQorScaleMk d;
    Link::ErrorSet(d, 32);
    char out[64];
    // The filler makes a written terminator visible: the byte right after the text must still be
    // 'x'. Callers therefore have to zero their buffer or know the length.
    std::memset(out, 'x', sizeof out);
    d.ErrorGet(out);
    std::string text = Cp("Записи сокета.");
    EXPECT_EQ(std::string(out, text.size()), text);
    EXPECT_EQ(out[text.size()], 'x');
}

TEST(Accumulators, AdditionIsTakenWholeOrDropped)
{
    CQorScaleMk d;
    // An accumulator holds 2047 characters. 2040 + 8 = 2048 is too long and is dropped whole, not
    // cut; 2040 + 7 = 2047 still fits, so a dropped addition doesn't close the accumulator for
    // shorter ones.
    std::string base(2040, 'a');
    Link::ErrorAccumAdd(d, base.c_str());
    Link::ErrorAccumAdd(d, "12345678"); // 2048: does not fit
    Link::ErrorAccumAdd(d, "1234567");  // 2047: fits
    static char out[4096];
    std::memset(out, 0, sizeof out);
    ASSERT_TRUE(d.ErrorAccumGet(4096, out));
    EXPECT_EQ(std::string(out), base + "1234567");

    CQorScaleMk e;
    // Filled to the limit in one addition, so even one more character is dropped.
    Link::AccumDataAdd(e, std::string(2047, 'b').c_str());
    Link::AccumDataAdd(e, "c");
    std::memset(out, 0, sizeof out);
    ASSERT_TRUE(e.AccumDataGet(4096, out));
    EXPECT_EQ(std::strlen(out), 2047u);
}

TEST(Accumulators, GettersCopyAtMostNWithoutTerminator)
{
    CQorScaleMk d;
    char out[16];
    Link::ErrorAccumAdd(d, "abcdef");
    Link::AccumDataAdd(d, "uvwxyz");
    std::memset(out, 'x', sizeof out);
    // The two getters differ here: for n 0 the error accumulator answers false even though it
    // holds text, while the data accumulator answers true and copies nothing.
    EXPECT_FALSE(d.ErrorAccumGet(0, out));
    EXPECT_TRUE(d.ErrorAccumGet(3, out));
    // Three characters are copied and the fourth byte is still filler, so n is an upper limit and
    // no terminator follows.
    EXPECT_EQ(std::string(out, 4), "abcx");
    std::memset(out, 'x', sizeof out);
    EXPECT_TRUE(d.AccumDataGet(0, out)) << "data accumulator with text: true even for n 0";
    EXPECT_EQ(out[0], 'x');
    // n may be larger than the buffer as long as the text itself fits: only the six characters
    // held are copied.
    EXPECT_TRUE(d.AccumDataGet(100, out));
    EXPECT_EQ(std::string(out, 7), "uvwxyzx");
    // Reading changes nothing.
    std::memset(out, 0, sizeof out);
    EXPECT_TRUE(d.ErrorAccumGet(15, out));
    EXPECT_EQ(std::string(out), "abcdef");
}

TEST(Accumulators, Wch2ChGivesSystemTextAndCode)
{
    CQorScaleMk d;
    char out[512];
    Link::Wch2Ch(d, 999999, out, sizeof out);
    EXPECT_EQ(std::string(out), Cp(" Код ошибки = 999999")) << "no system text for an unknown code";

    // The size includes the terminator, so 10 leaves room for 9 characters of the same text.
    Link::Wch2Ch(d, 999999, out, 10);
    EXPECT_EQ(std::string(out), Cp(" Код ошибки = 999999").substr(0, 9));

    Link::Wch2Ch(d, ECONNREFUSED, out, sizeof out);
    std::string s(out);
    // For a code the system knows, its own message is included as well as the number. Only a part
    // is compared, as the full wording is the system's.
    EXPECT_NE(s.find("refused"), std::string::npos) << s;
    EXPECT_NE(s.find(Cp(" Код ошибки = ") + std::to_string(ECONNREFUSED)), std::string::npos) << s;
}
