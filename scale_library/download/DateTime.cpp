// The scale's clock, from numbers or from a date text and a time text.
#include "link/QorScaleMk.h"

#include <cstring>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A two-digit year counts from 2000, as the scale's clock does.
unsigned FullYear(unsigned year)
{
    return year < 100 ? 2000 + year : year;
}

bool DateValid(unsigned year, unsigned month, unsigned day)
{
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1)
        return false;
    const unsigned y = FullYear(year);
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool TimeValid(unsigned hour, unsigned minute, unsigned second)
{
    return hour <= 23 && minute <= 59 && second <= 59;
}

// The longest digit group of the last field; a text with more digits is
// refused.
const unsigned kLastGroupDigits = 7;

// Reads up to three numbers from a date or a time text. A text holding one
// of the separators is read by them: each field is 1 or 2 digits, the last
// one (which a time may leave out) has lastDigits1 or lastDigits2 digits.
// Any other text is read by counting digits, skipping other characters:
// two digits, two digits, the rest. False when the text does not read.
bool ReadFields(const char* text, const char* separators, unsigned need, unsigned lastDigits1, unsigned lastDigits2,
                unsigned (&out)[3])
{
    out[0] = out[1] = out[2] = 0;
    if (!text)
        text = "";
    const char* begin = text;
    const char* end = text + std::strlen(text);
    while (begin < end && IsBlank(*begin))
        ++begin;
    while (end > begin && IsBlank(end[-1]))
        --end;

    bool separated = false;
    for (const char* p = begin; p < end; ++p)
        separated = separated || std::strchr(separators, *p) != nullptr;

    if (!separated) {
        unsigned digits = 0;
        for (const char* p = begin; p < end; ++p) {
            if (!IsDigit(*p))
                continue;
            const unsigned field = digits < 2 ? 0 : digits < 4 ? 1 : 2;
            if (++digits > 4 + kLastGroupDigits)
                return false;
            out[field] = out[field] * 10 + static_cast<unsigned>(*p - '0');
        }
        return true;
    }

    unsigned field = 0;
    unsigned digits = 0;
    for (const char* p = begin;; ++p) {
        if (p == end || std::strchr(separators, *p)) {
            const bool last = field == 2;
            const bool fits = last ? (digits == lastDigits1 || digits == lastDigits2) : (digits == 1 || digits == 2);
            if (!fits)
                return false;
            ++field;
            digits = 0;
            if (p == end)
                break;
            if (field == 3)
                return false;
            continue;
        }
        if (!IsDigit(*p))
            return false;
        out[field] = out[field] * 10 + static_cast<unsigned>(*p - '0');
        ++digits;
    }
    return field >= need;
}

} // namespace

bool CQorScaleMk::SetDateTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                              unsigned second)
{
    const eErr check = !DateValid(year, month, day)           ? errDateFormat
                       : !TimeValid(hour, minute, second) ? errTimeFormat
                                                          : errNone;
    auto build = [&](CDataBuff& frame) {
        const unsigned values[6] = {year % 100, month, day, hour, minute, second};
        if (m_eModel == modelVX40EStat || m_eModel == modelVX40EDyn) {
            CDataBuff record(8);
            for (unsigned v : values)
                record.PutByte(static_cast<uint8_t>(v));
            TableBinaryFrame(frame, 'Z', record);
            return true;
        }
        static const char kLetters[6] = {'Y', 'M', 'D', 'h', 'm', 's'};
        CDataBuff data(frame.Capacity());
        for (int i = 0; i < 6; ++i)
            NumberField(data, kLetters[i], values[i], 2);
        TableTextFrame(frame, "W45F01,00", 2, data);
        return true;
    };
    return TableWrite(64, tblAll, check, build);
}

CQorScaleMk::eErr CQorScaleMk::DateTimeRead(const char* date, const char* time, bool timeNeeded, unsigned (&out)[6])
{
    unsigned d[3];
    if (!ReadFields(date, "./", 3, 2, 4, d) || !DateValid(d[2], d[1], d[0]))
        return errDateFormat;
    // A time with no digit at all is midnight, unless one is needed.
    const bool noTime = !time || std::strpbrk(time, "0123456789") == nullptr;
    unsigned t[3];
    if ((timeNeeded && noTime) || !ReadFields(time, ":", 2, 1, 2, t) || !TimeValid(t[0], t[1], t[2]))
        return errTimeFormat;
    const unsigned v[6] = {FullYear(d[2]), d[1], d[0], t[0], t[1], t[2]};
    std::memcpy(out, v, sizeof v);
    return errNone;
}

bool CQorScaleMk::SetDateTime(const char* date, const char* time)
{
    ErrorReset(false);
    unsigned v[6];
    const eErr refused = DateTimeRead(date, time, false, v);
    if (refused != errNone) {
        ErrorSet(refused);
        return false;
    }
    return SetDateTime(v[0], v[1], v[2], v[3], v[4], v[5]);
}
