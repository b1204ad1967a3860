// The device object's accumulators as strings, for the tests.
#pragma once

#include <string>

#include "link/QorScaleMk.h"
#include "platform/SysText.h"

namespace qortest {

inline std::string ErrAccumText(CQorScaleMk& d)
{
    char out[2048] = {};
    d.ErrorAccumGet(2047, out);
    return out;
}

inline std::string DataAccumText(CQorScaleMk& d)
{
    char out[2048] = {};
    d.AccumDataGet(2047, out);
    return out;
}

// The detail the library adds for a system error code, in UTF-8: the
// system's text, " Код ошибки = " and the code.
inline std::string SystemReason(int code)
{
    return qor::SystemErrorText(code) + " Код ошибки = " + std::to_string(code);
}

} // namespace qortest
