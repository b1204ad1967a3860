// The device object's accumulators as strings, for the tests.
#pragma once

#include <string>

#include "link/QorScaleMk.h"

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

} // namespace qortest
