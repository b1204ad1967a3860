// Sale, scroll, origin and piece-unit texts.
#include "link/QorScaleMk.h"

#include <cstdio>

bool CQorScaleMk::ShortTextWrite(unsigned capacity, eErr check, uint8_t kind, const char* command, unsigned number,
                                 const char* text, unsigned width)
{
    auto build = [&](CDataBuff& frame) {
        if (m_eModel == modelVX40EStat || m_eModel == modelVX40EDyn) {
            CDataBuff record(frame.Capacity());
            record.PutDWord(number);
            PutPadded(record, text, width);
            TableBinaryFrame(frame, kind, record);
            return true;
        }
        char head[32];
        std::snprintf(head, sizeof head, "%s%04X", command, number);
        CDataBuff data(frame.Capacity());
        TextField(data, 'D', text, TextCut(text, width));
        TableTextFrame(frame, head, 3, data, true);
        return true;
    };
    return TableWrite(capacity, tblAll, check, build);
}

bool CQorScaleMk::SetSaleMsg(int number, const char* text)
{
    const eErr check = number < 1 || number > 99 ? errSaleMsgNumber : errNone;
    return ShortTextWrite(128, check, 'G', "W20F03,", static_cast<unsigned>(number), text, 30);
}

bool CQorScaleMk::SetOrigin(unsigned number, const char* text)
{
    const eErr check = number < 1 || number > 500 ? errOriginNumber : errNone;
    return ShortTextWrite(256, check, 'O', "W20F04,", number, text, 32);
}

bool CQorScaleMk::SetPCS(unsigned number, const char* text)
{
    return ShortTextWrite(128, errNone, 'Y', "W20F05,", number, text, 10);
}

bool CQorScaleMk::SetScrollMsg(unsigned number, const char* text)
{
    static const char kTail[] = "A=00.B=1.w=00.h=000000.i=000000.j=000000.k=000000.o=00.p=00.q=00.r=04.";
    auto build = [&](CDataBuff& frame) {
        const unsigned n = TextCut(text, 80);
        if (m_eModel == modelVX40EStat || m_eModel == modelVX40EDyn) {
            if (number < 1 || number > 10) {
                ErrorSet(errScrollMsgNumber);
                return false;
            }
            static const uint8_t kLead[4] = {0x00, 0x00, 0x01, 0x00};
            CDataBuff record(frame.Capacity());
            record.PutDWord(number);
            record.PutData(kLead, sizeof kLead);
            PutPadded(record, text, 80);
            record.PutData(nullptr, 16);
            TableBinaryFrame(frame, 'H', record);
            return true;
        }
        char head[32];
        std::snprintf(head, sizeof head, "W32F03,%04X", number);
        CDataBuff data(frame.Capacity());
        NumberField(data, 'E', 1, 2);
        TextField(data, 'S', text, n);
        data.PutData(kTail, sizeof kTail - 1);
        TableTextFrame(frame, head, 3, data, true);
        return true;
    };
    return TableWrite(256, tblAll, errNone, build);
}
