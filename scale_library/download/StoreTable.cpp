// The store-table write that every writer of the scale's small numbered
// tables follows, and the pieces its frames are made of: the text and the
// binary form of a table frame and the letter fields of a text data field.
#include "link/QorScaleMk.h"

#include <cstdio>
#include <cstring>

bool CQorScaleMk::TableModel(unsigned forms)
{
    switch (m_eModel) {
    case modelVX40EStat:
    case modelVX40EDyn:
        if (forms & tblBinary)
            return true;
        ErrorSet(errNotSupported);
        return false;
    case modelVX20:
        if (forms & tblVX20)
            return true;
        ErrorSet(errNotSupported44);
        return false;
    case modelVX60W:
        if (forms & tblVX60W)
            return true;
        ErrorSet(errNotSupported);
        return false;
    default:
        ErrorSet(errUnknownModel);
        return false;
    }
}

bool CQorScaleMk::TableWrite(unsigned capacity, unsigned forms, eErr check, TableBuildTAG build)
{
    CDataBuff frame(capacity);
    if (!(forms & tblKeepErrors))
        ErrorReset(false);
    if (check != errNone) {
        ErrorSet(check);
        return false;
    }
    if (!TableModel(forms))
        return false;
    if (!build.Fn(build.Ctx, frame))
        return false;
    // FrameSend refuses a frame that is empty or had a refused append.
    return FrameSend(frame);
}

void CQorScaleMk::TableTextFrame(CDataBuff& frame, const char* head, unsigned lenDigits, const CDataBuff& data,
                                 bool xorFrom16)
{
    if (data.Broken())
        return;
    char header[64];
    int n = std::snprintf(header, sizeof header, "%sL%0*X", head ? head : "", static_cast<int>(lenDigits),
                          data.Length());
    if (n < 0 || n >= static_cast<int>(sizeof header))
        return;
    FrameTextWrite(frame, header, data.Data(), data.Length());
    // The tables that take their check byte from frame byte 16 on differ
    // from the XOR of the data field only when a long index or length
    // pushes header bytes past byte 15.
    if (xorFrom16 && !frame.Broken() && static_cast<unsigned>(n) + 1 > 16) {
        uint8_t& check = frame.m_pData[frame.Length() - 1];
        check = static_cast<uint8_t>(frame.Xor8(16) ^ check);
    }
}

void CQorScaleMk::TableBinaryFrame(CDataBuff& frame, uint8_t kind, const CDataBuff& record)
{
    if (record.Broken() || record.Length() > 0xFFFF)
        return;
    FrameBinary(frame, 'W', kind, 0, record.Data(), static_cast<uint16_t>(record.Length()));
}

void CQorScaleMk::NumberField(CDataBuff& data, char letter, unsigned value, unsigned width, char end)
{
    char field[32];
    int n = std::snprintf(field, sizeof field, "%c=%0*X%c", letter, static_cast<int>(width < 16 ? width : 16), value,
                          end);
    if (n > 0 && n < static_cast<int>(sizeof field))
        data.PutData(field, static_cast<unsigned>(n));
}

void CQorScaleMk::TextField(CDataBuff& data, char letter, const char* text, unsigned len)
{
    if (!text)
        len = 0;
    char head[16];
    int n = std::snprintf(head, sizeof head, "%c=%02X.", letter, len);
    if (n > 0 && n < static_cast<int>(sizeof head))
        data.PutData(head, static_cast<unsigned>(n));
    if (len)
        data.PutData(text, len);
}

unsigned CQorScaleMk::TextCut(const char* text, unsigned width)
{
    if (!text)
        return 0;
    unsigned n = 0;
    while (n < width && text[n])
        ++n;
    return n;
}

void CQorScaleMk::PutPadded(CDataBuff& record, const char* text, unsigned width)
{
    unsigned n = TextCut(text, width);
    if (n)
        record.PutData(text, n);
    if (width > n)
        record.PutData(nullptr, width - n);
}
