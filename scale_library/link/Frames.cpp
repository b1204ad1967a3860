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
    unsigned start = frame.Length();
    frame.PutData(body, len);
    frame.PutByte(frame.Xor8(start));
}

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

bool CQorScaleMk::FrameQuery(const CDataBuff& frame, uint8_t* answer, unsigned* len)
{
    if (frame.Broken() || frame.Length() == 0)
        return false;
    if (!DataWrite(frame.Data(), frame.Length()))
        return false;
    return GetAnswer(answer, len);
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

bool CQorScaleMk::CheckResult(const uint8_t* answer, int len, int* code)
{
    int dummy = 0;
    if (!code)
        code = &dummy;
    if (!answer || len < 0)
        len = 0;
    int first = -1, second = -1;

    if (m_eModel == modelVX40EStat || m_eModel == modelVX40EDyn) {
        FindColons(answer, len, first, second);
        uint8_t lead = len > 0 ? answer[0] : 0;
        if (lead == 'G' && second > 0)
            return true;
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
    if (err == errUnknownCode) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", result);
        ErrorAccumDetail(hex);
    }
    *code = result;
    return false;
}

bool CQorScaleMk::Patch40Answer(const uint8_t* answer, int len, uint8_t* letter)
{
    if (!answer || len < 0)
        len = 0;
    int first = -1, second = -1;
    FindColons(answer, len, first, second);
    uint8_t lead = len > 0 ? answer[0] : 0;
    if (lead == 'G' && second > 0)
        return true;
    if (letter)
        *letter = (lead == 'N' && second > 0) ? answer[second - 1] : 0;
    return false;
}
