// Frame layouts of both protocols, the write-and-answer exchange and the
// judgement of a write command's answer.
#include "link/QorScaleMk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Position of the first and second ':' above position 0; -1 when missing.
void FindColons(const uint8_t* answer, int len, int& first, int& second)
{
    // The search starts at position 1, so a ':' in the lead byte is not counted. A position found
    // is therefore above 0, which lets callers test second > 0 for "both colons present".
    first = -1;
    second = -1;
    for (int i = 1; i < len; ++i) {
        if (answer[i] != ':')
            continue;
        if (first < 0) {
            first = i;
        } else {
            second = i;
            break;
        }
    }
}

} // namespace

// Offsets: command 0, table 1, record 2 to 5, ',' 6, length 7 and 8, ':' 9, data from 10, then
// ':', sum and CR. That is 13 bytes around the data, and AnswerSize relies on the same offsets for
// answers.
void CQorScaleMk::FrameBinary(CDataBuff& frame, uint8_t command, uint8_t table, uint32_t record, const uint8_t* data,
                              uint16_t len)
{
    frame.PutByte(command);
    frame.PutByte(table);
    frame.PutDWord(record);
    frame.PutByte(',');
    frame.PutWord(len);
    frame.PutByte(':');
    if (len)
        frame.PutData(data, len);
    frame.PutByte(':');
    // The sum is computed before it is appended, so it covers neither itself nor the CR.
    frame.PutByte(frame.Sum8());
    frame.PutByte('\r');
}

void CQorScaleMk::FrameTextRead(CDataBuff& frame, const char* command)
{
    frame.PutStr(command, 0, false);
    frame.PutByte('\n');
}

void CQorScaleMk::FrameTextWrite(CDataBuff& frame, const char* header, const uint8_t* body, unsigned len)
{
    frame.PutStr(header, 0, false);
    frame.PutByte(':');
    // Taken after the ':' so that the check byte covers the body and not the header.
    unsigned start = frame.Length();
    frame.PutData(body, len);
    frame.PutByte(frame.Xor8(start));
}

// Callers supply both forms at once: data and len serve the binary models, command the text
// models. For an unknown model *binary is left unwritten.
bool CQorScaleMk::FrameRead(CDataBuff& frame, uint8_t table, const uint8_t* data, uint16_t len, const char* command,
                            bool* binary)
{
    switch (m_eModel) {
    case modelVX40EStat:
    case modelVX40EDyn:
        FrameBinary(frame, 'R', table, 0, data, len);
        *binary = true;
        return true;
    case modelVX20:
    case modelVX60W:
        FrameTextRead(frame, command);
        *binary = false;
        return true;
    default:
        ErrorSet(errUnknownModel);
        return false;
    }
}

bool CQorScaleMk::FrameQuery(const CDataBuff& frame, uint8_t* answer, unsigned* len, const AnswerKeyTAG* key)
{
    if (frame.Broken() || frame.Length() == 0)
        return false;
    // DataWrite empties the link of waiting bytes before it sends, so what GetAnswer collects
    // arrived after that.
    if (!DataWrite(frame.Data(), frame.Length()))
        return false;
    return GetAnswer(answer, len, key);
}

// For n of at least 1 the result lies between 1 and n. The loops in AnswerLast and AnswerFind need
// this to move on and to stay inside the area.
unsigned CQorScaleMk::AnswerSize(const uint8_t* p, unsigned n, bool binary)
{
    // Tried for the text protocol too, since CheckResult also takes a 17-byte G or N frame there.
    // With a length field of 4 the size is 13 + 4 = 17, and the byte at 16 must be CR, or the
    // bytes are not taken for a frame.
    if (n >= 13 && p[6] == ',' && p[9] == ':') {
        const unsigned size = 13u + (p[7] | (static_cast<unsigned>(p[8]) << 8));
        if (size <= n && p[size - 1] == '\r')
            return size;
    }
    if (binary)
        return n;
    const uint8_t* lf = static_cast<const uint8_t*>(std::memchr(p, '\n', n));
    const unsigned line = lf ? static_cast<unsigned>(lf - p) + 1 : n;
    // A record in the write form: a head ending in "L" and the body's
    // length in hexadecimal, ':', the body and its check byte.
    const uint8_t* colon = static_cast<const uint8_t*>(std::memchr(p, ':', line));
    // Example: "W02A00001,01L0005:" has its ':' at 17 and its last 'L' at 12, so the digits start
    // at 13 and give a body of 5. The record is 17 + 2 + 5 = 24 bytes: head and ':' 18, body 5,
    // check byte 1. Going by length matters because a body may hold a line feed.
    if (colon) {
        const unsigned c = static_cast<unsigned>(colon - p);
        unsigned l = c;
        while (l > 0 && p[l - 1] != 'L')
            --l;
        unsigned body = 0;
        unsigned digits = 0;
        for (unsigned i = l; l > 0 && i < c; ++i, ++digits) {
            const uint8_t h = p[i];
            const int d = h >= '0' && h <= '9' ? h - '0' : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            // A character that is not an upper-case hexadecimal digit, or a fifth digit, voids the
            // length, and the answer is then measured by its line feed.
            if (d < 0 || digits == 4) {
                digits = 0;
                break;
            }
            body = body * 16 + static_cast<unsigned>(d);
        }
        // A record that has not arrived whole falls back to the line as well.
        if (digits > 0 && c + 2 + body <= n)
            return c + 2 + body;
    }
    return line;
}

// Changes the caller's pointer and length in place. len must not be negative, as it is cast to
// unsigned; both callers set it to 0 first.
void CQorScaleMk::AnswerLast(const uint8_t*& answer, int& len, bool binary)
{
    // Line ends after the last answer are none of their own.
    unsigned last = 0;
    unsigned lastSize = static_cast<unsigned>(len);
    for (unsigned at = 0; at < static_cast<unsigned>(len);) {
        const unsigned size = AnswerSize(answer + at, static_cast<unsigned>(len) - at, binary);
        bool lineEnds = true;
        for (unsigned i = at; lineEnds && i < at + size; ++i)
            lineEnds = answer[i] == '\r' || answer[i] == '\n';
        // The first piece is taken even if it is nothing but line ends, so there is a result for
        // any non-empty input.
        if (!lineEnds || at == 0) {
            last = at;
            lastSize = size;
        }
        at += size;
    }
    if (len > 0) {
        answer += last;
        len = static_cast<int>(lastSize);
    }
}

// *at and *len are written only on a match, and each later match replaces the earlier one.
bool CQorScaleMk::AnswerFind(const uint8_t* area, unsigned n, const AnswerKeyTAG& key, unsigned* at, unsigned* len)
{
    bool found = false;
    if (key.Text) {
        // The text begins the answer; '?' stands for any byte.
        const size_t k = std::strlen(key.Text);
        for (unsigned i = 0; i < n;) {
            const unsigned size = AnswerSize(area + i, n - i, false);
            // An answer shorter than the key cannot match, which also keeps the comparison inside
            // this answer.
            bool ours = k <= size;
            for (size_t j = 0; ours && j < k; ++j)
                ours = key.Text[j] == '?' || area[i + j] == static_cast<uint8_t>(key.Text[j]);
            if (ours) {
                *at = i;
                *len = size;
                found = true;
            }
            i += size;
        }
        return found;
    }
    for (unsigned i = 0; i < n;) {
        const unsigned size = AnswerSize(area + i, n - i, true);
        const uint8_t* p = area + i;
        bool ours = size >= 2 && p[1] == key.Table;
        // Only a 'W' answer is held to the record number; one with another lead byte, such as a
        // refusal 'N', matches by its table letter alone.
        if (ours && key.HasRecord && p[0] == 'W') {
            // The record is little-endian: bytes 01 02 00 00 give 513. An answer too short to hold
            // it gets the complement of the key, which can't be equal to it.
            const uint32_t record = size >= 14 ? static_cast<uint32_t>(p[10]) | (static_cast<uint32_t>(p[11]) << 8) |
                                                     (static_cast<uint32_t>(p[12]) << 16) |
                                                     (static_cast<uint32_t>(p[13]) << 24)
                                               : ~key.Record;
            ours = record == key.Record;
        }
        if (ours) {
            *at = i;
            *len = size;
            found = true;
        }
        i += size;
    }
    return found;
}

bool CQorScaleMk::FrameSend(const CDataBuff& frame)
{
    uint8_t answer[1024];
    unsigned len = 0;
    if (!FrameQuery(frame, answer, &len))
        return false;
    int code = 0;
    return CheckResult(answer, static_cast<int>(len), &code);
}

// On success *code is left as it was. On the binary models every refusal sets an error, while on
// the text models an unreadable answer returns false with *code 0 and no error set.
bool CQorScaleMk::CheckResult(const uint8_t* answer, int len, int* code)
{
    int dummy = 0;
    if (!code)
        code = &dummy;
    if (!answer || len < 0)
        len = 0;
    int first = -1, second = -1;

    // Must come before the colon search and the length test below, which both expect a single
    // answer.
    AnswerLast(answer, len, m_eModel == modelVX40EStat || m_eModel == modelVX40EDyn);

    if (m_eModel == modelVX40EStat || m_eModel == modelVX40EDyn) {
        FindColons(answer, len, first, second);
        uint8_t lead = len > 0 ? answer[0] : 0;
        if (lead == 'G' && second > 0)
            return true;
        // The reason letter is the last data byte, just before the closing ':'. Without it the
        // letter is 0 and the default case applies.
        uint8_t letter = (lead == 'N' && second > 0) ? answer[second - 1] : 0;
        eErr err;
        switch (letter) {
        case 'R': err = errNumberRange; break;
        case 'T': err = errDataHeader; break;
        case 'X': err = errDirectMemoryFull; break;
        case 'Y': err = errMemoryExhausted; break;
        case '_': err = errUnknownDataType; break;
        case 'a': err = errDataCorrupt; break;
        case 'b': err = errNoData; break;
        case 'c': err = errDataEnded; break;
        default: err = errUnknownCode40; break;
        }
        ErrorSet(err);
        *code = letter;
        return false;
    }

    if (m_eModel != modelVX20 && m_eModel != modelVX60W) {
        *code = 0;
        return false;
    }

    int result = 0;
    // 17 bytes is a binary frame with four data bytes; its code is the raw byte before the second
    // ':'. Other lengths carry the verdict as text after the first ':'.
    if (len == 17) {
        FindColons(answer, len, first, second);
        if (answer[0] == 'G' && second > 0)
            return true;
        result = (answer[0] == 'N' && second > 0) ? answer[second - 1] : 0;
    } else {
        FindColons(answer, len, first, second);
        if (first < 0 || first + 1 >= len) {
            *code = 0;
            return false;
        }
        uint8_t verdict = answer[first + 1];
        if (verdict == 'O')
            return true;
        if (verdict != 'E') {
            *code = 0;
            return false;
        }
        // The third zero ends the string for strtol. "E97" gives 0x97, errTooMany; missing or
        // unreadable digits give 0.
        char digits[3] = {0, 0, 0};
        for (int i = 0; i < 2 && first + 2 + i < len; ++i)
            digits[i] = static_cast<char>(answer[first + 2 + i]);
        result = static_cast<int>(std::strtol(digits, nullptr, 16));
        if (result < 0)
            result = 0;
    }

    if (result == 0) {
        *code = 0;
        return false;
    }
    eErr err;
    switch (result) {
    case 0x80: err = errValueRange; break;
    case 0x81: err = errNoAccess; break;
    case 0x82: err = errDataMismatch; break;
    case 0x84: err = errTooFew; break;
    case 0x97: err = errTooMany; break;
    case 0x99: err = errMemoryEnded; break;
    case 0xFE: err = errChecksum; break;
    default: err = errUnknownCode; break;
    }
    ErrorSet(err);
    // The error alone does not tell which code came, so its hexadecimal value goes to the details,
    // for example "83" for 0x83.
    if (err == errUnknownCode) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", result);
        ErrorAccumDetail(hex);
    }
    *code = result;
    return false;
}

// Judges like the binary branch of CheckResult, whatever the model in use, but sets no error: the
// caller gets the letter, or 0 when the answer holds none. On success *letter is not written.
bool CQorScaleMk::Patch40Answer(const uint8_t* answer, int len, uint8_t* letter)
{
    if (!answer || len < 0)
        len = 0;
    AnswerLast(answer, len, true);
    int first = -1, second = -1;
    FindColons(answer, len, first, second);
    uint8_t lead = len > 0 ? answer[0] : 0;
    if (lead == 'G' && second > 0)
        return true;
    if (letter)
        *letter = (lead == 'N' && second > 0) ? answer[second - 1] : 0;
    return false;
}
