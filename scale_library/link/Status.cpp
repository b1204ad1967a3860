// Scale status and weight: the status read of both protocols, the
// stable-weight rule, the display units and the text, CSV and XML
// renderings.
#include "link/QorScaleMk.h"

#include <cstdio>
#include <cstring>

namespace {

const unsigned kFrameCapacity = 128;
// Only this much of a status answer is examined.
const unsigned kStatusExamined = 128;
const unsigned kRenderArea = 512;
// Digits kept per key of a text status answer.
const unsigned kKeyDigits = 7;

uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

int32_t Le32(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// The keys of a text status answer, in the order they are served.
const char kKeys[] = {'N', 'S', 'O', 'D', 'W', 'T', 'P', 'Z', 'w', 'p'};
const int kKeyCount = sizeof kKeys;

struct KeyState {
    bool seen;       // "X=" occurred
    bool collecting; // digits are being gathered
    unsigned count;
    char digits[kKeyDigits + 1];
};

int KeyIndex(uint8_t c)
{
    for (int k = 0; k < kKeyCount; ++k)
        if (static_cast<uint8_t>(kKeys[k]) == c)
            return k;
    return -1;
}

void StoreKey(CQorScaleMk::CurrStatusTAG& st, char key, const char* digits)
{
    long value = 0;
    for (const char* p = digits; *p; ++p)
        value = value * 10 + (*p - '0');
    int32_t v = static_cast<int32_t>(value);
    switch (key) {
    case 'W': st.Weight = v; break;
    case 'N': st.Plu = v; break;
    case 'P': st.Price = v; break;
    case 'Z': st.Total = v; break;
    case 'T':
        st.Tare = v;
        st.TareSet = 1;
        break;
    case 'S': st.Stable = v == 1 ? 1 : 0; break;
    case 'O': st.Loaded = v == 1 ? 1 : 0; break;
    case 'D': st.Dept = static_cast<int16_t>(v); break;
    case 'w': st.Byte5 = static_cast<uint8_t>(v); break;
    case 'p': st.Byte6 = static_cast<uint8_t>(v); break;
    default: break;
    }
}

// Parses a text status answer. False when it is not one: the header
// "I60:L" must stand whole at its start and a weight key must occur.
bool ParseTextStatus(const uint8_t* a, unsigned len, CQorScaleMk::CurrStatusTAG& st)
{
    static const char kHeader[] = "I60:L";
    if (len < sizeof kHeader - 1 || std::memcmp(a, kHeader, sizeof kHeader - 1) != 0)
        return false;

    KeyState keys[kKeyCount];
    std::memset(keys, 0, sizeof keys);
    for (unsigned i = 0; i < len; ++i) {
        uint8_t c = a[i];
        if (i >= 1 && c == '=') {
            int k = KeyIndex(a[i - 1]);
            if (k >= 0) {
                // A key that occurs again starts over.
                keys[k].seen = true;
                keys[k].collecting = true;
                keys[k].count = 0;
                keys[k].digits[0] = 0;
                continue;
            }
        }
        for (int k = 0; k < kKeyCount; ++k) {
            KeyState& ks = keys[k];
            if (!ks.collecting)
                continue;
            if (c >= '0' && c <= '9') {
                // Digits beyond the seventh are passed over.
                if (ks.count < kKeyDigits) {
                    ks.digits[ks.count++] = static_cast<char>(c);
                    ks.digits[ks.count] = 0;
                }
                continue;
            }
            if (kKeys[k] == 'T' && ks.count == 0) {
                // A sign or a blank right after "T=" is passed over; the
                // keys after 'T' are not served for this byte.
                break;
            }
            StoreKey(st, kKeys[k], ks.digits);
            ks.collecting = false;
        }
    }
    return keys[KeyIndex('W')].seen;
}

// Display-unit value and text of a weight in grams.
void UnitValue(int unit, int32_t grams, float& value, char* text, size_t size)
{
    text[0] = 0;
    switch (unit) {
    case 0:
    case 3:
        value = static_cast<float>(grams) / 1000.0f;
        std::snprintf(text, size, "%.3f кг", static_cast<double>(value));
        break;
    case 1: {
        value = static_cast<float>(grams) * 1000.0f;
        // Cut to an integer; the product of a 32-bit weight needs 64 bits.
        long long whole = static_cast<long long>(value);
        std::snprintf(text, size, "%lld мг", whole);
        break;
    }
    case 2:
        value = static_cast<float>(grams);
        std::snprintf(text, size, "%i г", static_cast<int>(grams));
        break;
    case 4:
        value = static_cast<float>(grams) / 1000000.0f;
        std::snprintf(text, size, "%.6f т", static_cast<double>(value));
        break;
    default:
        value = 0.0f;
        break;
    }
}

double Kilos(int32_t grams)
{
    return static_cast<double>(static_cast<float>(grams) / 1000.0f);
}

double Money(int32_t hundredths)
{
    return static_cast<double>(static_cast<float>(hundredths) / 100.0f);
}

const char* YesNo(uint8_t flag)
{
    return flag ? "Да" : "Нет";
}

} // namespace

bool CQorScaleMk::GetStatus(CurrStatusTAG* status)
{
    ErrorReset(false);
    CurrStatusTAG st;
    std::memset(&st, 0, sizeof st);
    auto finish = [&](bool ok) {
        if (status)
            *status = st;
        return ok;
    };

    CDataBuff frame(kFrameCapacity);
    bool binary;
    if (!FrameRead(frame, 'N', nullptr, 0, "I60A60", &binary))
        return finish(false);

    const AnswerKeyTAG key = {'N', false, 0, binary ? nullptr : "I60"};
    uint8_t answer[1024];
    std::memset(answer, 0, sizeof answer);
    unsigned len = 0;
    if (!FrameQuery(frame, answer, &len, &key))
        return finish(false);
    if (len > kStatusExamined)
        len = kStatusExamined;

    if (binary) {
        if (answer[0] != 'W' || Le16(answer + 7) != 30)
            return finish(false);
        const uint8_t* d = answer + 10;
        st.Loaded = d[0];
        st.Stable = d[1];
        st.TareSet = d[2];
        st.Byte3 = d[3];
        st.UnitFlag = d[4];
        st.Byte5 = d[5];
        st.Byte6 = d[6];
        st.Byte7 = d[7];
        st.Tare = Le32(d + 8);
        st.Weight = Le32(d + 12);
        st.Price = Le32(d + 16);
        st.Total = Le32(d + 20);
        st.Plu = Le32(d + 24);
        st.Dept = static_cast<int16_t>(Le16(d + 28));
    } else {
        if (!ParseTextStatus(answer, len, st)) {
            std::memset(&st, 0, sizeof st);
            return finish(false);
        }
    }

    if (!m_bDetecting && m_SetupAttrs.NoStable == 1 && st.Stable == 0) {
        ErrorSet(errUnstable);
        return finish(false);
    }

    UnitValue(m_SetupAttrs.Unit, st.Tare, st.TareValue, st.TareText, sizeof st.TareText);
    UnitValue(m_SetupAttrs.Unit, st.Weight, st.WeightValue, st.WeightText, sizeof st.WeightText);
    return finish(true);
}

void CQorScaleMk::GetStatusByFormat(CurrStatusTAG status, DataFormatTAG format, unsigned size, char* out)
{
    char text[kRenderArea];
    text[0] = 0;
    const char* unit = status.UnitFlag == 0 ? "кг" : "?";

    switch (format) {
    case fmtText: {
        char name[32] = {};
        ModelName(m_eModel, name);
        std::snprintf(text, sizeof text,
                      "Модель: %s; Нагружены=%s; Стабильны=%s; Тара=%s; Отдел=%d; ПЛУ=%d; ЕИ=(%s); Вес=%.3f; "
                      "Тара=%.3f; Цена=%.2f; Стоимость=%.2f",
                      name, YesNo(status.Loaded), YesNo(status.Stable), YesNo(status.TareSet),
                      static_cast<int>(status.Dept), static_cast<int>(status.Plu), unit, Kilos(status.Weight),
                      Kilos(status.Tare), Money(status.Price), Money(status.Total));
        break;
    }
    case fmtCSV:
        std::snprintf(text, sizeof text, "%d,%c,%c,%c,%d,%d,\"%s\",\"%.3f\",\"%.3f\",\"%.2f\",\"%.2f\"",
                      static_cast<int>(m_eModel), status.Loaded ? '1' : '0', status.Stable ? '1' : '0',
                      status.TareSet ? '1' : '0', static_cast<int>(status.Dept), static_cast<int>(status.Plu), unit,
                      Kilos(status.Weight), Kilos(status.Tare), Money(status.Price), Money(status.Total));
        break;
    case fmtXML:
        std::snprintf(text, sizeof text,
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<table>\r\n  <record Модель=\"%d\" "
                      "Нагружены=\"%s\" Стабильны=\"%s\" ФлагТары=\"%s\" Отдел=\"%d\" ПЛУ=\"%d\" ЕИ=\"%s\" "
                      "Вес=\"%.3f\" Тара=\"%.3f\" Цена=\"%.2f\" Стоимость=\"%.2f\"  />\r\n</table>\r\n",
                      static_cast<int>(m_eModel), YesNo(status.Loaded), YesNo(status.Stable), YesNo(status.TareSet),
                      static_cast<int>(status.Dept), static_cast<int>(status.Plu), unit, Kilos(status.Weight),
                      Kilos(status.Tare), Money(status.Price), Money(status.Total));
        break;
    default:
        break;
    }

    size_t n = std::strlen(text);
    if (out && n < size)
        std::memcpy(out, text, n + 1);
}
