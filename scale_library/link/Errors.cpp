// Error state and the two text accumulators.
#include "link/QorScaleMk.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/SysText.h"
#include "platform/TextCodec.h"

namespace {

// Completed with the model's name for the codes whose table text is null.
const char kNotSupported[] = "Не поддерживается для модели ";

struct ErrText {
    int code;
    const char* text;
};

// A null text marks a code that is known but has no wording of its own. A code absent from the
// table cannot be set at all, so a new code needs an entry here.
const ErrText kErrTexts[] = {
    {1, "Укажите ip адрес и порт для установки связи с весами."},
    {2, "Ошибка инициализации библиотеки Winsock."},
    {3, "Ошибка указания сетевого адреса, порта."},
    {4, "Ошибка создания сокета."},
    {5, "Соединение уже установлено."},
    {6, "Нет связи с весами. Проверьте их подключение и правильность указания адреса и порта."},
    {7, "Потеряна связь с весами. Проверьте линию связи, надежность подключения разъемов, электропитание весов и "
        "тому подобное..."},
    {32, "Записи сокета."},
    {33, "Неизвестная модель весов."},
    {34, nullptr},
    {35, "Номер вне диапазона."},
    {36, "Ошибка данных: заголовок, итог, сумма..."},
    {37, "Прямое сообщение: память заполнена."},
    {38, "Память исчерпана."},
    {39, "Неизвестный тип данных."},
    {40, "Структура данных повреждена."},
    {41, "Нет данных."},
    {42, "Данные закончились."},
    {43, "Весы VX40E вернули неизвестный код: "},
    {44, nullptr},
    {45, "Величина вне диапазона."},
    {46, "Нет доступа (права)."},
    {47, "Несоответствие принятых данных, либо неверная величина."},
    {48, "Ошибка обмена: слишком мало..."},
    {49, "Ошибка обмена: слишком много..."},
    {50, "Память закончилась."},
    {51, "Ошибка контрольной суммы."},
    {52, "Весы вернули неизвестный код: "},
    {53, nullptr},
    {54, "Не указан формат данных: CSV, XML."},
    {55, "Не могу загрузить товар."},
    {56, "Ошибка преобразования величины в число. Проверьте фикс. цену, цену, тару."},
    {57, "Ошибка формата даты срока годности: целое, ддммгг, ддммгггг."},
    {58, "Ошибка выделения (разбор) имени файла изображения."},
    {59, "Вес изменяется (платформа нестабильна)."},
    {60, nullptr},
    {61, "Недопустимое значение параметра настройки весов."},
    {62, "Эта модель весов VX40E не работает с составом продукта превышающим 1050 символов."},
    {63, "Файл не найден."},
    {65, "Номер правила заполнения ШК вне диапазона: 1 - 20."},
    {66, "Номер правила заполнения ШК вне диапазона: 1 - 59."},
    {67, "Код типа ШК вне диапазона. VX40E: 1-EAN13, 4-I20F5, 9-CODE128;\r\n"
         "VX20/40F/60W: 1-EAN13, 2-EAN13A5, 3-EAN8, 4-I20F5, 5-UPCA, 6-UPC13, 7-CODE39, 8-CODE93, 9-CODE128, "
         "10-CODABAR"},
    {68, "Имя правила заполнения ШК не может превышать 19 символов."},
    {69, "Номер рекламного сообщения вне диапазона: 1 - 99."},
    {70, "Номер прокручиваемого сообщения вне всяких границ: 1 - 10."},
    {71, "Номер страны производителя вне диапазона: 1 - 500."},
    {72, "задания величины тары (не могу преобразовать в число)."},
    {73, "получения величины параметра настройки весов."},
    {74, "Загрузка раскладки клавиатуры."},
    {75, "Неизвестный код функции для назначения клавише весов."},
    {76, "Ограничение по количеству кнопок: 144 - для VX40E; 160 - для VX20 и далее."},
    {77, "код продавца от 1 до 95."},
    {78, "уровень доступа продавца вне диапазона: 1, 2, 3."},
    {79, "Загрузки файла изображения товара."},
    {80, "Неизвестный формат файла шаблона этикетки."},
    {81, "Слишком большое изображение (не более 8192 байт)."},
    {82, "формата даты: ддммгг, ддммгггг (допустим разделитель - `.`, `/`)"},
    {83, "формат времени: ччмм, ччммсс (допустим разделитель - `:`)"},
    {84, "укажите порт для организации приема данных транзакций."},
    {85, "Не могу выделить память для обработки XML файла."},
};

const ErrText* FindErr(int code)
{
    for (const ErrText& e : kErrTexts)
        if (e.code == code)
            return &e;
    return nullptr;
}

// Appends text to a NUL-terminated accumulator of size bytes when it fits
// whole; false when it does not.
bool AccumAdd(char* accum, size_t size, const char* text)
{
    // Nothing to add counts as success, so false always means lack of room.
    if (!text)
        return true;
    size_t have = std::strlen(accum);
    size_t add = std::strlen(text);
    // One byte is kept for the NUL: in 8 bytes with 5 held, 2 more fit and 3 do not. A refused
    // text leaves the accumulator as it was.
    if (have + add > size - 1)
        return false;
    std::memcpy(accum + have, text, add + 1);
    return true;
}

} // namespace

// The first error wins. Once a code is held, later ones are ignored until errNone is set or
// ErrorReset clears it, so the cause is not hidden by errors that follow from it.
void CQorScaleMk::ErrorSet(eErr code)
{
    if (code == errNone) {
        m_eErr = errNone;
        m_achErrText[0] = 0;
        return;
    }
    const ErrText* e = FindErr(code);
    if (!e || m_eErr != errNone)
        return;
    m_eErr = code;
    if (e->text) {
        std::snprintf(m_achErrText, sizeof m_achErrText, "%s", e->text);
    } else {
        // The name is written without a size being passed, so this buffer must stay longer than
        // the longest text of ModelName.
        char name[32] = {};
        ModelName(m_eModel, name);
        std::snprintf(m_achErrText, sizeof m_achErrText, "%s%s", kNotSupported, name);
    }
}

// For a second, different error: the held code and its text stay, and the new error's text joins
// the accumulator. With 6 held and 51 arriving, the code remains 6 and the checksum text becomes a
// detail.
void CQorScaleMk::ErrorSetOrDetail(eErr code)
{
    const eErr held = m_eErr;
    if (held == errNone || held == code) {
        ErrorSet(code);
        return;
    }
    const ErrText* e = FindErr(code);
    // Codes without a wording of their own add no detail.
    if (e && e->text)
        ErrorAccumDetail(e->text);
}

void CQorScaleMk::ErrorReset(bool force)
{
    // An unforced reset spares the codes below errSocketWrite. Operations that begin with
    // ErrorReset(false) therefore still carry such an earlier code, and ErrorSet will not replace
    // it.
    if (force || m_eErr >= errSocketWrite) {
        m_eErr = errNone;
        m_achErrText[0] = 0;
    }
}

// The flag is lowered together with the text, so both start afresh.
void CQorScaleMk::ErrorAccumClear()
{
    std::memset(m_achErrAccum, 0, sizeof m_achErrAccum);
    m_bLinkReasonShown = false;
}

void CQorScaleMk::ErrorAccumAdd(const char* text)
{
    // The result is dropped: a text that does not fit is left out without notice to the caller.
    AccumAdd(m_achErrAccum, sizeof m_achErrAccum, text);
}

void CQorScaleMk::ErrorAccumDetail(const char* text)
{
    if (!text || !*text)
        return;
    // Separator and text are added as one piece, so a full accumulator never ends in a "; " with
    // nothing after it.
    std::string detail = m_achErrAccum[0] ? "; " : "";
    detail += text;
    ErrorAccumAdd(detail.c_str());
}

void CQorScaleMk::AccumDataClear()
{
    std::memset(m_achDataAccum, 0, sizeof m_achDataAccum);
}

// Unlike ErrorAccumAdd, this passes on whether the text fitted.
bool CQorScaleMk::AccumDataAdd(const char* text)
{
    return AccumAdd(m_achDataAccum, sizeof m_achDataAccum, text);
}

// Reading does not clear the error, and a null out asks for the code alone.
CQorScaleMk::eErr CQorScaleMk::ErrorGet(char* out)
{
    if (out) {
        size_t n = strnlen(m_achErrText, sizeof m_achErrText - 1);
        // The bytes are copied without a NUL, so the caller has to provide a zero-filled buffer
        // with room for the text.
        std::memcpy(out, m_achErrText, n);
    }
    return m_eErr;
}

bool CQorScaleMk::ErrorAccumGet(unsigned n, char* out)
{
    size_t len = strnlen(m_achErrAccum, sizeof m_achErrAccum - 1);
    // At most n bytes are copied, again without a NUL. Zero bytes to copy or a null out gives
    // false here.
    size_t take = n < len ? n : len;
    if (take == 0 || !out)
        return false;
    std::memcpy(out, m_achErrAccum, take);
    return true;
}

bool CQorScaleMk::AccumDataGet(unsigned n, char* out)
{
    size_t len = strnlen(m_achDataAccum, sizeof m_achDataAccum - 1);
    // Only an empty accumulator gives false. A call with n of 0 or a null out copies nothing and
    // still returns true, so it can serve to ask whether data is held.
    if (len == 0)
        return false;
    size_t take = n < len ? n : len;
    if (take && out)
        std::memcpy(out, m_achDataAccum, take);
    return true;
}

// Writes the system's text followed by the number. When the text is missing or does not convert,
// the number still appears: code 5 gives " Код ошибки = 5".
void CQorScaleMk::Wch2Ch(int code, char* out, int size)
{
    if (!out || size <= 0)
        return;
    // The system's text in 8-bit form by the library's locale; a text that
    // does not convert whole is left out.
    std::string text;
    std::string sys = qor::SystemErrorText(code);
    if (!sys.empty() && qor::ModuleLocale().Narrow(sys, text)) {
        // Cut before the number is added, so a long system text cannot push the code out of this
        // string.
        if (text.size() > 511)
            text.resize(511);
    } else {
        text.clear();
    }
    char tail[48];
    std::snprintf(tail, sizeof tail, " Код ошибки = %d", code);
    text += tail;
    // The result is cut to size - 1 bytes and always ends in a NUL. The number stands last, so a
    // small buffer loses it first.
    std::snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
}
