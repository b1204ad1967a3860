// Setup parameter validation, batches of parameter entries and the list of
// every setup parameter of a model.
#include "link/QorScaleMk.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Value classes of the setup parameters.
enum ParamClass : uint8_t {
    clsSwitch,    // one character, 0 or 1
    clsShortText, // a text of at most hi characters
    clsLongText,  // a text of at most 30 characters
    clsRanged,    // a number from lo to hi
    clsByModel,   // a number whose range depends on the model (kByModel)
};

struct ParamRule {
    uint16_t first;
    uint16_t last;
    ParamClass cls;
    uint32_t lo;
    uint32_t hi;
    const char* suffix;
};

const char kTooLong30[] = ": <=30 знаков";

// Every parameter number belongs to at most one row.
const ParamRule kRules[] = {
    // switches
    {404, 404, clsSwitch, 0, 1, ": 0/1"},
    {414, 414, clsSwitch, 0, 1, ": 0/1"},
    {419, 419, clsSwitch, 0, 1, ": 0/1"},
    {427, 428, clsSwitch, 0, 1, ": 0/1"},
    {434, 434, clsSwitch, 0, 1, ": 0/1"},
    {438, 438, clsSwitch, 0, 1, ": 0/1"},
    {501, 501, clsSwitch, 0, 1, ": 0/1"},
    {533, 533, clsSwitch, 0, 1, ": 0/1"},
    {539, 539, clsSwitch, 0, 1, ": 0/1"},
    {542, 542, clsSwitch, 0, 1, ": 0/1"},
    {545, 545, clsSwitch, 0, 1, ": 0/1"},
    {553, 556, clsSwitch, 0, 1, ": 0/1"},
    {558, 558, clsSwitch, 0, 1, ": 0/1"},
    {563, 563, clsSwitch, 0, 1, ": 0/1"},
    {570, 579, clsSwitch, 0, 1, ": 0/1"},
    {581, 585, clsSwitch, 0, 1, ": 0/1"},
    {587, 588, clsSwitch, 0, 1, ": 0/1"},
    {590, 590, clsSwitch, 0, 1, ": 0/1"},
    {593, 598, clsSwitch, 0, 1, ": 0/1"},
    {600, 601, clsSwitch, 0, 1, ": 0/1"},
    {603, 603, clsSwitch, 0, 1, ": 0/1"},
    {605, 606, clsSwitch, 0, 1, ": 0/1"},
    {608, 609, clsSwitch, 0, 1, ": 0/1"},
    {611, 612, clsSwitch, 0, 1, ": 0/1"},
    {614, 615, clsSwitch, 0, 1, ": 0/1"},
    {617, 617, clsSwitch, 0, 1, ": 0/1"},
    {619, 619, clsSwitch, 0, 1, ": 0/1"},
    {621, 621, clsSwitch, 0, 1, ": 0/1"},
    {639, 639, clsSwitch, 0, 1, ": 0/1"},
    {701, 701, clsSwitch, 0, 1, ": 0/1"},
    {703, 704, clsSwitch, 0, 1, ": 0/1"},
    {706, 706, clsSwitch, 0, 1, ": 0/1"},
    {720, 720, clsSwitch, 0, 1, ": 0/1"},
    {730, 732, clsSwitch, 0, 1, ": 0/1"},
    {771, 777, clsSwitch, 0, 1, ": 0/1"},
    {780, 781, clsSwitch, 0, 1, ": 0/1"},
    {998, 999, clsSwitch, 0, 1, ": 0/1"},
    // short texts
    {502, 502, clsShortText, 0, 4, ": 0-4"},
    {569, 569, clsShortText, 0, 4, ": 0-4"},
    {626, 626, clsShortText, 0, 3, ": 0-3"},
    {632, 633, clsShortText, 0, 3, ": 0-3"},
    {630, 631, clsShortText, 0, 2, ": 0-2"},
    {634, 635, clsShortText, 0, 1, ": 0-1"},
    // long texts
    {640, 651, clsLongText, 0, 30, kTooLong30},
    {653, 660, clsLongText, 0, 30, kTooLong30},
    {663, 664, clsLongText, 0, 30, kTooLong30},
    {666, 678, clsLongText, 0, 30, kTooLong30},
    {801, 805, clsLongText, 0, 30, kTooLong30},
    // ranged numbers
    {540, 540, clsRanged, 1, 3, ": 1-3"},
    {747, 747, clsRanged, 1, 3, ": 1-3"},
    {529, 531, clsRanged, 0, 3, ": 1-3"},
    {544, 544, clsRanged, 0, 3, ": 1-3"},
    {549, 549, clsRanged, 0, 3, ": 1-3"},
    {622, 622, clsRanged, 0, 3, ": 1-3"},
    {705, 705, clsRanged, 0, 3, ": 1-3"},
    {745, 745, clsRanged, 0, 3, ": 1-3"},
    {534, 534, clsRanged, 1, 2, ": 1-2"},
    {541, 541, clsRanged, 1, 4, ": 1-4"},
    {743, 743, clsRanged, 1, 5, ": 1-5"},
    {535, 535, clsRanged, 1, 99, ": 1-99"},
    {543, 543, clsRanged, 0, 1, ": 0-1"},
    {560, 560, clsRanged, 0, 1, ": 0-1"},
    {567, 568, clsRanged, 0, 1, ": 0-1"},
    {620, 620, clsRanged, 0, 1, ": 0-1"},
    {638, 638, clsRanged, 0, 1, ": 0-1"},
    {715, 715, clsRanged, 0, 1, ": 0-1"},
    {744, 744, clsRanged, 0, 1, ": 0-1"},
    {547, 547, clsRanged, 0, 2, ": 0-2"},
    {557, 557, clsRanged, 0, 2, ": 0-2"},
    {589, 589, clsRanged, 0, 4, ": 0-4"},
    {607, 607, clsRanged, 0, 4, ": 0-4"},
    {562, 562, clsRanged, 0, 5, ": 0-5"},
    {636, 637, clsRanged, 0, 8, ": 0-8"},
    {551, 551, clsRanged, 0, 9, ": 0-9"},
    {592, 592, clsRanged, 0, 9, ": 0-9"},
    {700, 700, clsRanged, 0, 10, ": 0-10"},
    {586, 586, clsRanged, 0, 99, ": 0-99"},
    {616, 616, clsRanged, 0, 99, ": 0-99"},
    {717, 718, clsRanged, 0, 100, ": 0-100"},
    {742, 742, clsRanged, 0, 100, ": 0-100"},
    {550, 550, clsRanged, 0, 255, ": 0-255"},
    {707, 707, clsRanged, 0, 255, ": 0-255"},
    {702, 702, clsRanged, 0, 9900, ": 0-9900"},
    {591, 591, clsRanged, 0, 9999, ": 0-9999"},
    // numbers whose range depends on the model
    {604, 604, clsByModel, 0, 0, nullptr},
    {708, 708, clsByModel, 0, 0, nullptr},
};

struct ModelRange {
    uint16_t num;
    eModels model;
    uint32_t lo;
    uint32_t hi;
    const char* suffix;
};

// A model missing here has no valid value for the number.
const ModelRange kByModel[] = {
    {604, modelVX40EStat, 0, 40, ": 0-40"},
    {604, modelVX40EDyn, 0, 40, ": 0-40"},
    {604, modelVX20, 0, 1, ": 0-1"},
    {708, modelVX40EStat, 0, 255, ": 0-255"},
    {708, modelVX40EDyn, 0, 255, ": 0-255"},
    {708, modelVX60W, 0, 1, ": 0-1"},
};

const ParamRule* FindRule(unsigned num)
{
    for (const ParamRule& r : kRules)
        if (num >= r.first && num <= r.last)
            return &r;
    return nullptr;
}

const ModelRange* FindModelRange(unsigned num, eModels model)
{
    for (const ModelRange& r : kByModel)
        if (r.num == num && r.model == model)
            return &r;
    return nullptr;
}

// A setup number: 1 to 10 decimal digits that fit 32 bits, nothing else.
bool ReadSetupNumber(const char* text, uint32_t& value)
{
    size_t n = std::strlen(text);
    if (n == 0 || n > 10)
        return false;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(text[i] - '0');
    }
    if (v > 0xFFFFFFFFull)
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// The parameters read by the list of each model, as ranges.
struct NumRange {
    uint16_t first;
    uint16_t last;
};

const NumRange kList40[] = {
    {404, 404}, {414, 414}, {419, 419}, {427, 428}, {434, 434}, {438, 438}, {604, 604}, {701, 708},
    {717, 718}, {720, 720}, {801, 805}, {998, 999},
};

const NumRange kList20[] = {
    {501, 502}, {526, 526}, {529, 531}, {533, 535}, {539, 545}, {547, 547}, {549, 551}, {553, 558},
    {560, 560}, {562, 563}, {567, 579}, {581, 598}, {600, 601}, {603, 609}, {611, 612}, {614, 617},
    {619, 622}, {626, 626}, {630, 651}, {653, 660}, {663, 664}, {666, 678}, {700, 700}, {708, 708},
    {715, 715}, {730, 732}, {742, 745}, {747, 747}, {771, 772}, {774, 777}, {780, 781},
};

// A bounded text area: an append that does not fit is refused whole.
struct TextArea {
    char* data;
    size_t cap; // characters it may hold
    size_t len;

    bool Add(const char* s, size_t n)
    {
        if (n > cap - len)
            return false;
        std::memcpy(data + len, s, n);
        len += n;
        return true;
    }
    bool Add(const char* s) { return Add(s, std::strlen(s)); }
    // The text with the escapes of its format: XML entities, or doubled
    // double quotes in CSV.
    bool AddEscaped(const char* s, bool xml)
    {
        for (; *s; ++s) {
            const char* rep = nullptr;
            char one[2] = {*s, 0};
            if (xml) {
                switch (*s) {
                case '&': rep = "&amp;"; break;
                case '<': rep = "&lt;"; break;
                case '>': rep = "&gt;"; break;
                case '"': rep = "&quot;"; break;
                default: break;
                }
            } else if (*s == '"') {
                rep = "\"\"";
            }
            if (!Add(rep ? rep : one))
                return false;
        }
        return true;
    }
};

const size_t kListArea = 5120;
const size_t kErrorListArea = 2048;
const unsigned kValueArea = 260;
const size_t kTokenMax = 260;

const char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<table>\r\n  <record ";
const char kXmlEnd[] = " />\r\n</table>\r\n";

} // namespace

int CQorScaleMk::SetupParamKind(unsigned num)
{
    const ParamRule* r = FindRule(num);
    if (!r)
        return 0;
    return r->cls == clsShortText || r->cls == clsLongText ? 2 : 1;
}

bool CQorScaleMk::SetupParamValid(eModels model, unsigned num, const char* value)
{
    if (!value)
        value = "";
    size_t len = std::strlen(value);
    const char* suffix = nullptr;
    bool written = false;

    const ParamRule* rule = FindRule(num);
    if (rule) {
        uint32_t lo = rule->lo, hi = rule->hi;
        const char* rangeSuffix = rule->suffix;
        bool ranged = rule->cls == clsRanged;
        if (rule->cls == clsByModel) {
            const ModelRange* mr = FindModelRange(num, model);
            ranged = mr != nullptr;
            if (mr) {
                lo = mr->lo;
                hi = mr->hi;
                rangeSuffix = mr->suffix;
            }
        }
        switch (rule->cls) {
        case clsSwitch:
            if (len == 1) {
                if (value[0] == '0' || value[0] == '1')
                    written = SetParameter(model, num, static_cast<unsigned>(value[0] - '0'), nullptr, 0);
                else
                    suffix = rule->suffix;
            }
            break;
        case clsShortText:
        case clsLongText:
            if (len > rule->hi)
                suffix = rule->suffix;
            else if (!StrValid(value))
                suffix = ": символ";
            else
                written = SetParameter(model, num, 0, value, static_cast<unsigned>(len));
            break;
        case clsRanged:
        case clsByModel:
            if (ranged) {
                uint32_t number = 0;
                if (ReadSetupNumber(value, number) && number >= lo && number <= hi)
                    written = SetParameter(model, num, number, nullptr, 0);
                else
                    suffix = rangeSuffix;
            }
            break;
        }
    }
    if (written)
        return true;

    if (m_eErr != errNone)
        return false;
    ErrorSet(errSetupValue);
    char detail[64];
    std::snprintf(detail, sizeof detail, "%u%s", num, suffix ? suffix : "");
    ErrorAccumDetail(detail);
    return false;
}

bool CQorScaleMk::SetParameters(eModels model, const char* list, unsigned* badCount, char* badList)
{
    ErrorReset(false);
    if (!list)
        return false;

    unsigned accepted = 0;
    unsigned refused = 0;
    size_t badLen = 0;
    char token[kTokenMax + 1];
    size_t tokenLen = 0;
    bool quoted = false;

    for (const char* p = list; *p; ++p) {
        char c = *p;
        if (c == '"') {
            if (quoted) {
                token[tokenLen] = 0;
                // An entry: p or P, exactly three digits, '=' and a value.
                bool entry = tokenLen > 5 && (token[0] == 'p' || token[0] == 'P') && token[4] == '=';
                for (int i = 1; entry && i <= 3; ++i)
                    entry = token[i] >= '0' && token[i] <= '9';
                if (entry) {
                    unsigned num = static_cast<unsigned>((token[1] - '0') * 100 + (token[2] - '0') * 10 +
                                                         (token[3] - '0'));
                    if (SetupParamValid(model, num, token + 5)) {
                        ++accepted;
                    } else {
                        // Each refused entry took at least eight characters of
                        // the list and adds at most four here.
                        char digits[8];
                        int n = std::snprintf(digits, sizeof digits, "%s%u", refused ? "," : "", num);
                        if (badList)
                            std::memcpy(badList + badLen, digits, static_cast<size_t>(n));
                        badLen += static_cast<size_t>(n);
                        ++refused;
                    }
                }
                tokenLen = 0;
            }
            quoted = !quoted;
            continue;
        }
        if (c == ' ' && !quoted) {
            tokenLen = 0;
            continue;
        }
        if (c == ';' && tokenLen >= 5 && std::memcmp(token + tokenLen - 5, "&quot", 5) == 0) {
            tokenLen -= 5;
            token[tokenLen++] = '"';
            continue;
        }
        // Characters beyond the token's room are passed over: a value that
        // long is refused by every class all the same.
        if (tokenLen < kTokenMax)
            token[tokenLen++] = c;
    }

    if (refused > 0 && badCount)
        *badCount = refused;
    return accepted > 0;
}

bool CQorScaleMk::SetupParamsGetList(unsigned size, char* out, ResultDataTAG* result)
{
    ResultDataTAG res;
    std::memset(&res, 0, sizeof res);
    auto finish = [&](bool ok) {
        if (result)
            *result = res;
        return ok;
    };

    if (size == 0 || !out)
        return finish(false);
    bool xml;
    if (m_SetupAttrs.DataFormat == fmtCSV) {
        xml = false;
    } else if (m_SetupAttrs.DataFormat == fmtXML) {
        xml = true;
    } else {
        ErrorSet(errNoDataFormat);
        return finish(false);
    }

    const NumRange* ranges = nullptr;
    size_t rangeCount = 0;
    if (m_eModel == modelVX40EStat || m_eModel == modelVX40EDyn) {
        ranges = kList40;
        rangeCount = sizeof kList40 / sizeof kList40[0];
    } else if (m_eModel == modelVX20 || m_eModel == modelVX60W) {
        ranges = kList20;
        rangeCount = sizeof kList20 / sizeof kList20[0];
    }

    char* area = new (std::nothrow) char[kListArea];
    if (!area) {
        ErrorSet(errXmlMemory);
        return finish(false);
    }
    TextArea text{area, kListArea - 1, 0};
    char errors[kErrorListArea];
    TextArea errorList{errors, sizeof errors - 1, 0};
    // Room kept for the end of the document, so a full list stays whole.
    size_t endLen = xml ? std::strlen(kXmlEnd) : 0;
    if (xml)
        text.Add(kXmlHead);

    bool first = true;
    bool full = false;
    for (size_t r = 0; r < rangeCount && !full; ++r) {
        for (unsigned num = ranges[r].first; num <= ranges[r].last; ++num) {
            char pieceArea[2048];
            TextArea piece{pieceArea, sizeof pieceArea, 0};
            if (!xml && !first)
                piece.Add(",");

            bool isNumber = false;
            unsigned number = 0;
            char value[kValueArea];
            value[0] = 0;
            bool ok = GetParameter(num, &isNumber, &number, value, sizeof value);
            if (ok) {
                char head[32];
                if (xml) {
                    std::snprintf(head, sizeof head, " p%u=\"", num);
                    piece.Add(head);
                }
                if (isNumber) {
                    char digits[16];
                    std::snprintf(digits, sizeof digits, "%d", static_cast<int32_t>(number));
                    piece.Add(digits);
                } else {
                    if (!xml)
                        piece.Add("\"");
                    piece.AddEscaped(value, xml);
                    if (!xml)
                        piece.Add("\"");
                }
                if (xml)
                    piece.Add("\"");
            }

            // The list ends with the last whole entry that fits.
            if (piece.len + endLen > text.cap - text.len) {
                full = true;
                break;
            }
            text.Add(piece.data, piece.len);
            first = false;
            if (ok) {
                ++res.Good;
            } else {
                ErrorSet(errSetupRead);
                char entry[32];
                std::snprintf(entry, sizeof entry, "%u: %d; ", num, static_cast<int>(errSetupRead));
                errorList.Add(entry);
                ++res.Bad;
            }
        }
    }
    if (xml)
        text.Add(kXmlEnd);

    if (errorList.len > 0) {
        errors[errorList.len] = 0;
        ErrorAccumDetail("<№ параметра: код ошибки>; ");
        ErrorAccumAdd(errors);
    }

    bool ok = text.len <= size && res.Good > 0;
    if (ok)
        std::memcpy(out, area, text.len);
    delete[] area;
    return finish(ok);
}
