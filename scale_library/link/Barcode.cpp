// Barcode fill-in rules: write one rule, ask whether the scale holds one.
#include "link/QorScaleMk.h"

#include <cstdio>
#include <cstring>

namespace {

// The text branch below checks its length against this capacity before it builds anything.
const unsigned kFrameCapacity = 128;
const unsigned kBinaryFormat = 31;
const size_t kNameMax = 19;
// Header "W20F08,nnnnLnnn", ':' and the check byte around the data field.
const unsigned kTextOverhead = 17;

// Writes the lowest byte first whatever the byte order of the machine: 0x01020304 becomes 04 03 02
// 01.
void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A text-protocol refusal: the 17-byte 'N' form, or 'E' after the first
// ':' (which stands above position 0).
bool TextRefusal(const uint8_t* a, unsigned len)
{
    // The search starts at 1, so a position above 0 means a ':' was found and -1 means none was.
    int first = -1, second = -1;
    for (unsigned i = 1; i < len; ++i) {
        if (a[i] != ':')
            continue;
        if (first < 0) {
            first = static_cast<int>(i);
        } else {
            second = static_cast<int>(i);
            break;
        }
    }
    if (len == 17 && a[0] == 'N' && second > 0)
        return true;
    // The length test must come before a[first + 1] is read, as the ':' may be the last byte.
    return first > 0 && static_cast<unsigned>(first) + 1 < len && a[first + 1] == 'E';
}

} // namespace

// The model decides the protocol: a fixed 36-byte binary record, or a text field with its lengths
// in hexadecimal. Both branches leave a finished frame for the shared query at the end. Arguments
// are checked before anything is sent, and the limits differ by model.
bool CQorScaleMk::SetBarcodeFillInRule(unsigned n, uint8_t type, const char* name, const char* format)
{
    ErrorReset(false);
    if (!format)
        format = "";
    CDataBuff frame(kFrameCapacity);
    bool binary;

    if (m_eModel == modelVX40EStat || m_eModel == modelVX40EDyn) {
        if (n < 1 || n > 20) {
            ErrorSet(errBarcodeRule20);
            return false;
        }
        if (type != 1 && type != 4 && type != 9) {
            ErrorSet(errBarcodeType);
            return false;
        }
        // Four bytes of number, one of type and 31 of format; the zero fill pads a shorter format.
        // The name is not part of this record.
        uint8_t data[4 + 1 + kBinaryFormat];
        std::memset(data, 0, sizeof data);
        PutLe32(data, n);
        data[4] = type;
        size_t flen = std::strlen(format);
        std::memcpy(data + 5, format, flen < kBinaryFormat ? flen : kBinaryFormat);
        FrameBinary(frame, 'W', 'B', 0, data, sizeof data);
        binary = true;
    } else if (m_eModel == modelVX20 || m_eModel == modelVX60W) {
        if (n < 1 || n > 59) {
            ErrorSet(errBarcodeRule59);
            return false;
        }
        if (type < 1 || type > 10) {
            ErrorSet(errBarcodeType);
            return false;
        }
        size_t nlen = name ? std::strlen(name) : 0;
        if (nlen > kNameMax) {
            ErrorSet(errBarcodeName);
            return false;
        }
        // The substitute name is measured again, because its length counts towards the field and
        // is written into it.
        if (nlen == 0) {
            name = "Правило ШК";
            nlen = std::strlen(name);
        }
        size_t flen = std::strlen(format);
        // "T=tt.D=nn." + name + "F=ff." + format
        size_t fieldLen = 10 + nlen + 5 + flen;
        // At most 128 - 17 = 111 bytes of field fit. The labels take 15 of them, which leaves 96
        // for name and format together, the limit named in the detail text.
        if (fieldLen + kTextOverhead > kFrameCapacity) {
            // A cut rule would print wrong barcodes: too much for the frame.
            ErrorSet(errTooMany);
            char detail[96];
            std::snprintf(detail, sizeof detail, "правило ШК %u: имя и правило %u байт, не более %u", n,
                          static_cast<unsigned>(nlen + flen), kFrameCapacity - kTextOverhead - 15);
            ErrorAccumDetail(detail);
            return false;
        }
        // The check above keeps the field within 111 bytes, so the copies fit, and each length
        // fits its two hexadecimal digits.
        char field[kFrameCapacity];
        int at = std::snprintf(field, sizeof field, "T=%02X.D=%02X.", static_cast<unsigned>(type),
                               static_cast<unsigned>(nlen));
        std::memcpy(field + at, name, nlen);
        at += static_cast<int>(nlen);
        at += std::snprintf(field + at, sizeof field - static_cast<size_t>(at), "F=%02X.",
                            static_cast<unsigned>(flen));
        std::memcpy(field + at, format, flen);
        char header[32];
        // Rule 59 with a name of 4 bytes and a format of 12 has a field of 10 + 4 + 5 + 12 = 31
        // bytes, so the header is "W20F08,003BL01F".
        std::snprintf(header, sizeof header, "W20F08,%04XL%03X", n, static_cast<unsigned>(fieldLen));
        FrameTextWrite(frame, header, reinterpret_cast<const uint8_t*>(field), static_cast<unsigned>(fieldLen));
        binary = false;
    } else {
        ErrorSet(errUnknownModel);
        return false;
    }

    uint8_t answer[1024];
    std::memset(answer, 0, sizeof answer);
    unsigned len = 0;
    if (!FrameQuery(frame, answer, &len))
        return false;
    // A binary answer starting with 'N' is a refusal and ends here; other answers are judged by
    // CheckResult.
    if (binary && answer[0] == 'N')
        return false;
    int code = 0;
    return CheckResult(answer, static_cast<int>(len), &code);
}

bool CQorScaleMk::GetBarcodeFillInRule(unsigned n)
{
    ErrorReset(false);
    CDataBuff frame(kFrameCapacity);
    uint8_t data[4];
    // The request is prepared in both forms, and FrameRead reports through binary which one the
    // answer must be read as.
    PutLe32(data, n);
    char command[24];
    std::snprintf(command, sizeof command, "R21F08,%04X", n);
    bool binary;
    if (!FrameRead(frame, 'B', data, sizeof data, command, &binary))
        return false;

    uint8_t answer[1024];
    std::memset(answer, 0, sizeof answer);
    unsigned len = 0;
    if (!FrameQuery(frame, answer, &len))
        return false;
    // A short answer does not count as a rule: the binary form needs more than 32 bytes and a
    // leading 'W', the text form more than 8 bytes and no refusal.
    if (binary)
        return len > 32 && answer[0] == 'W';
    return len > 8 && !TextRefusal(answer, len);
}
