// Group and category names, the category probe, and the group and origin
// of one product.
#include "link/QorScaleMk.h"

#include <cstdio>
#include <cstring>

namespace {

// Header of a table frame: command and index, as the table formats them.
int HeadMake(char (&head)[32], const char* format, unsigned number)
{
    int n = std::snprintf(head, sizeof head, format, number);
    return n > 0 && n < static_cast<int>(sizeof head) ? n : 0;
}

} // namespace

bool CQorScaleMk::SetGroup(unsigned number, const char* name)
{
    auto build = [&](CDataBuff& frame) {
        // A table entry without its name: the value is wrong, nothing sent.
        if (!name || !*name) {
            ErrorSet(errValueRange);
            return false;
        }
        CDataBuff data(frame.Capacity());
        TextField(data, 'D', name, TextCut(name, 30));
        char head[32];
        HeadMake(head, "W20F02,%04X", number);
        TableTextFrame(frame, head, 3, data);
        return true;
    };
    return TableWrite(256, tblText, errNone, build);
}

bool CQorScaleMk::SetCategory(unsigned number, const char* name)
{
    auto build = [&](CDataBuff& frame) {
        // A table entry without its name: the value is wrong, nothing sent.
        if (!name || !*name) {
            ErrorSet(errValueRange);
            return false;
        }
        char head[32];
        const int headLen = HeadMake(head, "W32F08,%03u", number);
        // "L", four length digits, ":", "P=" prefix ".", "B=1." and the
        // check byte: a name longer than what remains is cut to fit.
        const unsigned fixed = static_cast<unsigned>(headLen) + 6 + 9 + 1;
        const unsigned room = frame.Capacity() > fixed ? frame.Capacity() - fixed : 0;
        CDataBuff data(frame.Capacity());
        TextField(data, 'P', name, TextCut(name, room));
        NumberField(data, 'B', 1, 1);
        TableTextFrame(frame, head, 4, data);
        return true;
    };
    return TableWrite(256, tblVX60W, errNone, build);
}

bool CQorScaleMk::CategoryOneIsPresent()
{
    CDataBuff frame(128);
    FrameTextRead(frame, "R32F08,0001");
    uint8_t answer[1024];
    unsigned n = 0;
    if (!FrameQuery(frame, answer, &n))
        return false;
    if (n < 54 || std::memcmp(answer, "W32F08,", 7) != 0)
        return false;
    for (unsigned p = n / 2; p < n; ++p) {
        if (answer[p - 2] == '.' && answer[p - 1] == 'P' && answer[p] == '=')
            return true;
    }
    return false;
}

bool CQorScaleMk::SetGroupAndOrigin(unsigned dept, unsigned plu, unsigned group, unsigned origin)
{
    auto build = [&](CDataBuff& frame) {
        // A number that does not fit its field would name another product.
        if (dept > 0xFFFF || !ValidPluNum(plu)) {
            ErrorSet(errNumberRange);
            return false;
        }
        CDataBuff data(frame.Capacity());
        TagPutNumber(data, 0x01, 0x57, 2, dept);
        TagPutNumber(data, 0x02, 0x4C, 4, plu);
        TagPutNumber(data, 0x09, 0x57, 2, group);
        TagPutNumber(data, 0x37, 0x57, 2, origin);
        char head[32];
        HeadMake(head, "W02A%05X,01", plu);
        TableTextFrame(frame, head, 4, data);
        return true;
    };
    return TableWrite(256, tblText, errNone, build);
}
