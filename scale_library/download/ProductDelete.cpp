// Deletion of one product or of every product and message.
#include "link/QorScaleMk.h"

#include <cstdio>

bool CQorScaleMk::DelProduct(unsigned dept, unsigned plu)
{
    // A number that does not fit its field would delete another product
    // (or, as department and PLU 0, every product).
    const eErr check = ValidPluNum(plu) ? errNone : errNumberRange;
    auto build = [&](CDataBuff& frame) {
        if (m_eModel == modelVX40EStat || m_eModel == modelVX40EDyn) {
            if (dept > 0xFFFF) {
                ErrorSet(errNumberRange);
                return false;
            }
            CDataBuff record(8);
            record.PutWord(static_cast<uint16_t>(dept));
            record.PutDWord(plu);
            TableBinaryFrame(frame, 'L', record);
            return true;
        }
        if (dept > 0xFF) {
            ErrorSet(errNumberRange);
            return false;
        }
        char command[32];
        std::snprintf(command, sizeof command, "C43F13,%02X%06X", dept, plu);
        FrameTextRead(frame, command);
        return true;
    };
    return TableWrite(128, tblAll, check, build);
}

bool CQorScaleMk::DelProductsAndMsg()
{
    ErrorReset(false);
    if (!Open(m_ScaleConn.Address, m_ScaleConn.Port))
        return false;
    auto build = [&](CDataBuff& frame) {
        if (m_eModel == modelVX40EStat || m_eModel == modelVX40EDyn) {
            CDataBuff record(8);
            record.PutData(nullptr, 6);
            TableBinaryFrame(frame, 'L', record);
        } else {
            FrameTextRead(frame, "C43A02");
        }
        return true;
    };
    return TableWrite(128, tblAll, errNone, build);
}
