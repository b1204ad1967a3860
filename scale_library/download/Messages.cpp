// Ingredient messages and shop names.
#include "link/QorScaleMk.h"

#include <cstdio>
#include <cstring>

namespace {

// The longest text whose field "X=", length prefix, "." and text takes at
// most room bytes (the prefix has three digits from 256 bytes on).
unsigned TextFieldFit(unsigned room)
{
    if (room >= 262)
        return room - 6;
    if (room >= 5)
        return room - 5 < 255 ? room - 5 : 255;
    return 0;
}

} // namespace

namespace {

const unsigned kMessageCapacity = 528;
const unsigned kBinaryMessage = 400;

// Header of the text form: "W20F03," and the number "%04X".
int MessageHead(char (&head)[32], unsigned number)
{
    return std::snprintf(head, sizeof head, "W20F03,%04X", number);
}

} // namespace

unsigned CQorScaleMk::MessageLength(unsigned number, const char* text) const
{
    if (m_eModel == modelVX40EStat || m_eModel == modelVX40EDyn)
        return TextCut(text, kBinaryMessage);
    // "L", three length digits, ":" and the check byte around the data
    // field: a text that does not fit the frame buffer is cut to fit.
    char head[32];
    const unsigned fixed = static_cast<unsigned>(MessageHead(head, number)) + 6;
    const unsigned room = kMessageCapacity > fixed ? kMessageCapacity - fixed : 0;
    return TextCut(text, TextFieldFit(room));
}

bool CQorScaleMk::SetMessage(unsigned number, const char* text)
{
    auto build = [&](CDataBuff& frame) {
        if (m_eModel == modelVX40EStat || m_eModel == modelVX40EDyn) {
            CDataBuff record(frame.Capacity());
            record.PutDWord(number);
            PutPadded(record, text, kBinaryMessage);
            TableBinaryFrame(frame, 'M', record);
            return true;
        }
        char head[32];
        MessageHead(head, number);
        CDataBuff data(frame.Capacity());
        TextField(data, 'D', text, MessageLength(number, text));
        TableTextFrame(frame, head, 3, data, true);
        return true;
    };
    return TableWrite(kMessageCapacity, tblAll, errNone, build);
}

bool CQorScaleMk::SetShopName(unsigned number, const char* name, const char* address, const char* phone)
{
    auto build = [&](CDataBuff& frame) {
        if (m_eModel == modelVX40EStat || m_eModel == modelVX40EDyn) {
            CDataBuff record(frame.Capacity());
            record.PutDWord(number);
            PutPadded(record, name, 26);
            PutPadded(record, phone, 20);
            PutPadded(record, address, 80);
            TableBinaryFrame(frame, 'S', record);
            return true;
        }
        char head[32];
        const int headLen = std::snprintf(head, sizeof head, "W32F01,%04X", number);
        // Room for the three texts once the header, the three field heads
        // and the check byte are counted. Taking the room in field order
        // cuts the last text first: the address, then the phone, the name.
        const unsigned fixed = static_cast<unsigned>(headLen) + 5 + 15 + 1;
        unsigned room = frame.Capacity() > fixed ? frame.Capacity() - fixed : 0;
        unsigned nName = TextCut(name, room);
        room -= nName;
        unsigned nPhone = TextCut(phone, room);
        room -= nPhone;
        unsigned nAddress = TextCut(address, room);
        CDataBuff data(frame.Capacity());
        TextField(data, 'P', name, nName);
        TextField(data, 'T', phone, nPhone);
        TextField(data, 'S', address, nAddress);
        TableTextFrame(frame, head, 3, data, true);
        return true;
    };
    return TableWrite(274, tblAll, errNone, build);
}
