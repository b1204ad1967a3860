// Tares and clerks (text-protocol scales only).
#include "link/QorScaleMk.h"

#include <cstdio>

bool CQorScaleMk::SetTare(unsigned number, unsigned value, const char* name)
{
    auto build = [&](CDataBuff& frame) {
        CDataBuff data(frame.Capacity());
        NumberField(data, 'T', 1, 2);
        NumberField(data, 'V', value, 4);
        TextField(data, 'D', name, TextCut(name, 17));
        char head[32];
        std::snprintf(head, sizeof head, "W20F07,%04X", number);
        TableTextFrame(frame, head, 3, data, true);
        return true;
    };
    return TableWrite(256, tblText, errNone, build);
}

bool CQorScaleMk::SetClerk(unsigned code, const char* name, const char* nickname, const char* password,
                           unsigned level)
{
    auto build = [&](CDataBuff& frame) {
        if (code < 1 || code > 95) {
            ErrorSet(errClerkCode);
            return false;
        }
        if (level < 1 || level > 3) {
            ErrorSet(errClerkLevel);
            return false;
        }
        CDataBuff data(frame.Capacity());
        TextField(data, 'P', name, TextCut(name, 31));
        TextField(data, 'Q', nickname, TextCut(nickname, 31));
        TextField(data, 'R', password, TextCut(password, 31));
        NumberField(data, 'L', level, 2);
        char head[32];
        std::snprintf(head, sizeof head, "W32F04,%04X", code);
        TableTextFrame(frame, head, 3, data);
        return true;
    };
    return TableWrite(256, tblText, errNone, build);
}
