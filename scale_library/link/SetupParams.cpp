// Scale setup parameters: one value written or read across the link.
#include "link/QorScaleMk.h"

#include <cstdio>
#include <cstring>

namespace {

const unsigned kWriteCapacity = 1024;
const unsigned kReadCapacity = 128;
// Binary frame: 13 bytes around the data, 4 data bytes of the number.
const unsigned kBinaryOverhead = 13 + 4;
// Text frame: the data field holds "D=", two length digits, '.' and the value.
const unsigned kTextFieldRoom = 63;
const unsigned kTextValueRoom = kTextFieldRoom - 5;
// A text-protocol value holds fewer than 128 characters.
const unsigned kTextValueLimit = 128;

uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int HexDigit(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A decimal text of 1 to 10 digits that fits 32 bits.
bool DecimalValue(const uint8_t* p, unsigned n, uint32_t& value)
{
    if (n == 0 || n > 10)
        return false;
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        v = v * 10 + (p[i] - '0');
    }
    if (v > 0xFFFFFFFFull)
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// Copies n bytes and a NUL into an area of size bytes, cut to fit.
bool CopyText(const uint8_t* p, unsigned n, char* text, unsigned size)
{
    if (!text || size == 0)
        return false;
    if (n > size - 1)
        n = size - 1;
    std::memcpy(text, p, n);
    text[n] = 0;
    return true;
}

} // namespace

bool CQorScaleMk::SetParameter(eModels model, unsigned num, unsigned value, const char* text, unsigned len)
{
    CDataBuff frame(kWriteCapacity);
    size_t textLen = text ? std::strlen(text) : 0;

    if (model == modelVX40EStat || model == modelVX40EDyn) {
        // A text must fit its width, and the frame its buffer.
        if (text && (textLen > len || len > kWriteCapacity - kBinaryOverhead))
            return false;
        uint8_t data[kWriteCapacity];
        PutLe32(data, num);
        unsigned n = 4;
        if (text) {
            std::memset(data + 4, 0, len);
            std::memcpy(data + 4, text, textLen);
            n += len;
        } else {
            PutLe32(data + 4, value);
            n += 4;
        }
        FrameBinary(frame, 'W', 'P', 0, data, static_cast<uint16_t>(n));
    } else if (model == modelVX20 || model == modelVX60W) {
        char digits[16];
        const char* chars;
        unsigned count;
        if (text) {
            count = len & 0xFFFFu;
            if (textLen > count || count > kTextValueRoom)
                return false;
            chars = text;
        } else {
            std::snprintf(digits, sizeof digits, "%u", value);
            chars = digits;
            textLen = std::strlen(digits);
            count = static_cast<unsigned>(textLen);
        }
        // A text shorter than its width is padded with zero bytes, so the
        // length counts the bytes that go out.
        uint8_t field[kTextFieldRoom + 1];
        int head = std::snprintf(reinterpret_cast<char*>(field), sizeof field, "D=%02X.", count);
        std::memset(field + head, 0, count);
        std::memcpy(field + head, chars, textLen);
        unsigned fieldLen = static_cast<unsigned>(head) + count;
        char header[32];
        std::snprintf(header, sizeof header, "W85A%04X,0001L%04X", num, fieldLen);
        FrameTextWrite(frame, header, field, fieldLen);
    } else {
        return false;
    }
    return FrameSend(frame);
}

bool CQorScaleMk::GetParameter(unsigned num, bool* isNumber, unsigned* value, char* text, unsigned textSize)
{
    CDataBuff frame(kReadCapacity);
    uint8_t data[4];
    PutLe32(data, num);
    char command[24];
    std::snprintf(command, sizeof command, "R85A%04X", num);
    bool binary;
    if (!FrameRead(frame, 'P', data, sizeof data, command, &binary))
        return false;

    // The answer names the parameter: "85A" and its number after its
    // first letter in text, its number before the value in a binary data
    // answer.
    char named[16];
    std::snprintf(named, sizeof named, "?85A%04X", num);
    const AnswerKeyTAG key = {'P', true, num, binary ? nullptr : named};
    uint8_t answer[1024];
    std::memset(answer, 0, sizeof answer);
    unsigned len = 0;
    if (!FrameQuery(frame, answer, &len, &key))
        return false;

    // The parameter's class decides between number and text; a number of
    // no class goes by the answer's form.
    int kind = SetupParamKind(num);
    const uint8_t* chars;
    unsigned count;
    uint32_t number = 0;
    bool asNumber;
    if (binary) {
        if (answer[0] != 'W')
            return false;
        unsigned n = static_cast<unsigned>(answer[7] | (answer[8] << 8));
        if (n < 4 || 10 + n > len)
            return false;
        chars = answer + 14;
        count = n - 4;
        asNumber = n == 8 && kind != 2;
        if (asNumber)
            number = Le32(chars);
    } else {
        unsigned p = 0;
        for (unsigned i = 1; i < len; ++i) {
            if (answer[i] == '=' && answer[i - 1] == 'D') {
                p = i;
                break;
            }
        }
        if (p == 0)
            return false;
        unsigned l = 0;
        for (unsigned i = p + 1; i < p + 3 && i < len; ++i) {
            int d = HexDigit(answer[i]);
            if (d < 0)
                break;
            l = l * 16 + static_cast<unsigned>(d);
        }
        // An empty value ("D=00.") is a text parameter's empty text.
        if ((l == 0 && kind != 2) || l >= kTextValueLimit || p + 4 + l > len)
            return false;
        chars = answer + p + 4;
        count = l;
        asNumber = kind != 2 && DecimalValue(chars, count, number);
    }

    if (asNumber) {
        if (isNumber)
            *isNumber = true;
        if (value)
            *value = number;
        return true;
    }
    if (!CopyText(chars, count, text, textSize))
        return false;
    if (isNumber)
        *isNumber = false;
    return true;
}
