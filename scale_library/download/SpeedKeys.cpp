// Speed-key layouts: the speed-key list parser, the scales' key tables
// (144 keys on the binary models, 160 on the VX20) and the VX20's key
// layout table, which tells the keyboard which keys carry functions.
#include "link/QorScaleMk.h"

#include <cstdio>
#include <cstring>

namespace {

const unsigned kKeys40 = 144;
const unsigned kKeys20 = 160;
const unsigned kKeyFrameCapacity = 724;
// Values of the VX20's key table start at this byte of the read answer.
const unsigned kKeyReadFirst = 19;
const unsigned kKeyReadLength = kKeyReadFirst + kKeys20 * 4;
const unsigned kLayoutSize = 512;
const unsigned kLayoutKeys = 72;
const uint32_t kFunctionBase = 10000;
const uint32_t kPluMax = 999999;
const unsigned kMaxDigits = 15;

void PutLe32(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t GetLe32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

// The one or two positions of a key's function code in the layout table
// (keys 1 to 72); the second is 0 for the keys of the first row.
void LayoutPositions(unsigned key, unsigned& first, unsigned& second)
{
    static const unsigned kRowOne[8] = {28, 26, 24, 22, 20, 18, 16, 52};
    unsigned row = (key + 7) / 8;
    unsigned column = key - 8 * (row - 1);
    if (row == 1) {
        first = kRowOne[column - 1];
        second = 0;
    } else if (row == 2) {
        if (column == 8) {
            first = 50;
            second = 316;
        } else {
            first = 2 * column;
            second = 2 * column + 248;
        }
    } else {
        first = 32 * (row - 2) + 2 * column;
        second = first + 256;
    }
}

void BuildLayout(const uint32_t* keys, uint8_t* layout)
{
    std::memset(layout, 0xFF, kLayoutSize);
    for (unsigned key = 1; key <= kLayoutKeys; ++key) {
        uint32_t value = keys[key - 1];
        if (value <= kFunctionBase)
            continue;
        uint16_t code = static_cast<uint16_t>(value - kFunctionBase);
        unsigned first = 0, second = 0;
        LayoutPositions(key, first, second);
        layout[first] = static_cast<uint8_t>(code);
        layout[first + 1] = static_cast<uint8_t>(code >> 8);
        if (second) {
            layout[second] = static_cast<uint8_t>(code);
            layout[second + 1] = static_cast<uint8_t>(code >> 8);
        }
    }
}

// One rejected entry: "entry: code; ", left out when it does not fit whole.
void ItemAdd(char* items, unsigned size, unsigned entry, unsigned code)
{
    if (!items || size == 0)
        return;
    char item[32];
    int n = std::snprintf(item, sizeof item, "%u: %u; ", entry, code);
    size_t have = std::strlen(items);
    if (n <= 0 || have + static_cast<size_t>(n) >= size)
        return;
    std::memcpy(items + have, item, static_cast<size_t>(n) + 1);
}

// An entry of the list as the parser collects it.
struct KeyEntry {
    bool function;
    bool keyed;           // an '=' was seen
    unsigned numDigits;   // digits before '=' (may exceed kMaxDigits)
    uint64_t number;      // their value, from the first kMaxDigits digits
    unsigned valueDigits; // digits after '='
    uint64_t value;
};

} // namespace

bool CQorScaleMk::KeyFuncValid(uint16_t code)
{
    switch (code) {
    case 22:
    case 122:
    case 156:
    case 157:
    case 160:
    case 173:
    case 185:
    case 188:
    case 232:
    case 233:
        return true;
    default:
        break;
    }
    return (code >= 513 && code <= 576) || (code >= 673 && code <= 681) || (code >= 737 && code <= 756);
}

bool CQorScaleMk::KeyListParse(const char* list, uint32_t* keys, unsigned count, uint32_t* good, uint32_t* bad,
                               char* items, unsigned itemsSize)
{
    if (!list)
        return true;

    // Judges one finished entry; false when the list must not be written.
    auto take = [&](const KeyEntry& e, unsigned entry, bool atEnd) -> bool {
        unsigned code = 0;
        uint32_t keyValue = 0;
        unsigned key = 0;
        if (e.keyed) {
            if (e.numDigits == 0 || e.numDigits > kMaxDigits || e.number < 1 || e.number > count) {
                code = errKeyCount;
            } else {
                key = static_cast<unsigned>(e.number);
                if (e.function) {
                    if (!KeyFuncValid(static_cast<uint16_t>(e.value)))
                        code = errKeyFunction;
                    else
                        keyValue = static_cast<uint32_t>(kFunctionBase + e.value);
                } else if (e.value < 1 || e.value > kPluMax) {
                    code = errValueConvert;
                } else {
                    keyValue = static_cast<uint32_t>(e.value);
                }
            }
        } else {
            if (e.numDigits == 0)
                return true;
            if (entry > count) {
                ItemAdd(items, itemsSize, entry, errKeyCount);
                ++*bad;
                return false;
            }
            key = entry;
            bool inRange = e.numDigits <= kMaxDigits && e.number >= 1 && e.number <= kPluMax;
            if (!e.function) {
                if (!inRange)
                    code = errValueConvert;
                else
                    keyValue = static_cast<uint32_t>(e.number);
            } else if (e.numDigits > kMaxDigits) {
                code = errValueConvert;
            } else if (!atEnd && !inRange) {
                code = errValueConvert;
            } else if (!KeyFuncValid(static_cast<uint16_t>(e.number))) {
                code = errKeyFunction;
            } else {
                keyValue = static_cast<uint32_t>(kFunctionBase + e.number);
            }
        }
        if (code) {
            ItemAdd(items, itemsSize, entry, code);
            ++*bad;
        } else {
            keys[key - 1] = keyValue;
            ++*good;
        }
        return true;
    };

    KeyEntry e{};
    unsigned entry = 1;
    for (const char* p = list;; ++p) {
        char c = *p;
        if (c == 0 || c == ',') {
            if (!take(e, entry, c == 0))
                return false;
            if (c == 0)
                return true;
            e = KeyEntry{};
            ++entry;
            continue;
        }
        if (c == 'F' || c == 'f') {
            e.function = true;
        } else if (c == '=') {
            e.keyed = true;
        } else if (c >= '0' && c <= '9') {
            unsigned digit = static_cast<unsigned>(c - '0');
            if (!e.keyed) {
                if (e.numDigits < kMaxDigits)
                    e.number = e.number * 10 + digit;
                if (e.numDigits <= kMaxDigits)
                    ++e.numDigits;
            } else {
                // A sixteenth digit of a value ends the list; the entry
                // keeps its first fifteen.
                if (e.valueDigits == kMaxDigits)
                    return take(e, entry, true);
                e.value = e.value * 10 + digit;
                ++e.valueDigits;
            }
        }
        // Blanks and every other character are skipped.
    }
}

bool CQorScaleMk::SetExpressKey(uint32_t number, uint32_t type, const char* list, ResultDataTAG* result)
{
    ErrorReset(false);
    ResultDataTAG res;
    std::memset(&res, 0, sizeof res);
    auto finish = [&](bool ok) {
        if (result)
            *result = res;
        return ok;
    };

    unsigned count = 0;
    switch (m_eModel) {
    case modelVX40EStat:
    case modelVX40EDyn:
        count = kKeys40;
        break;
    case modelVX20:
        count = kKeys20;
        break;
    case modelVX60W:
        ErrorSet(errKeyboardLoad);
        ErrorAccumAdd(" операция не поддерживается для весов VX60W самообслуживания.");
        return finish(false);
    default:
        ErrorSet(errUnknownModel);
        res.Bad = 1;
        return finish(false);
    }

    uint32_t keys[kKeys20];
    std::memset(keys, 0, sizeof keys);
    CDataBuff frame(kKeyFrameCapacity);
    uint8_t answer[1024];
    unsigned len = 0;

    if (m_eModel == modelVX20) {
        // Keys the list does not name keep what the scale holds, so the
        // scale's table is read first; it is used only when the answer
        // carries every value.
        FrameTextRead(frame, "R04F15,0000");
        if (!FrameQuery(frame, answer, &len))
            return finish(false);
        if (len < kKeyReadLength) {
            ErrorSet(errKeyboardLoad);
            return finish(false);
        }
        for (unsigned k = 0; k < kKeys20; ++k)
            keys[k] = GetLe32(answer + kKeyReadFirst + 4 * k);
    }

    char items[2048];
    items[0] = 0;
    bool go = KeyListParse(list, keys, count, &res.Good, &res.Bad, items, sizeof items);
    if (res.Bad)
        ErrorSet(errKeyboardLoad);
    if (items[0]) {
        ErrorAccumDetail("<№ клавиши: код ошибки>; ");
        ErrorAccumAdd(items);
    }
    if (!go)
        return finish(false);
    bool empty = !list || !*list;

    if (m_eModel == modelVX20) {
        uint8_t layout[kLayoutSize];
        BuildLayout(keys, layout);
        frame.Clear();
        FrameTextWrite(frame, "W04F070A,0000L200", layout, kLayoutSize);
        if (!FrameSend(frame))
            return finish(false);
        if (empty) {
            std::memset(keys, 0, sizeof keys);
            res.Good += kKeys20;
        }
        uint8_t values[kKeys20 * 4];
        for (unsigned k = 0; k < kKeys20; ++k)
            PutLe32(values + 4 * k, keys[k]);
        frame.Clear();
        FrameTextWrite(frame, "W04F0715,0000L280", values, sizeof values);
        if (!FrameSend(frame))
            return finish(false);
        res.Executed = true;
        return finish(true);
    }

    uint8_t head[4] = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(type),
                       static_cast<uint8_t>(type >> 8)};
    frame.Clear();
    FrameBinary(frame, 'R', 'K', 0, head, sizeof head);
    len = 0;
    if (!FrameQuery(frame, answer, &len) || len == 0 || answer[0] != 'W')
        return finish(false);

    uint8_t data[4 + kKeys40 * 4];
    std::memcpy(data, head, sizeof head);
    for (unsigned k = 0; k < kKeys40; ++k)
        PutLe32(data + 4 + 4 * k, keys[k]);
    frame.Clear();
    FrameBinary(frame, 'W', 'K', 0, data, sizeof data);
    return finish(FrameSend(frame));
}
