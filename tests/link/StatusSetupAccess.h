// Test access and a small fixture for the status, version, setup and
// barcode tests: a device object linked to a loopback fake scale.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/FakeScale.h"
#include "support/TestAccess.h"

template <>
struct CQorScaleMkTestAccess<qortest::kAccessStatusSetup> {
    using D = CQorScaleMk;
    static void SetModelInUse(D& d, eModels m) { d.m_eModel = m; }
    static void ErrorSet(D& d, int code) { d.ErrorSet(static_cast<D::eErr>(code)); }
    static void ErrorReset(D& d) { d.ErrorReset(true); }
    static void ErrorAccumClear(D& d) { d.ErrorAccumClear(); }
    static int SetupParamKind(unsigned num) { return D::SetupParamKind(num); }
};
using StatusSetup = CQorScaleMkTestAccess<qortest::kAccessStatusSetup>;

namespace qortest {

// The error accumulator's text.
inline std::string ErrAccum(CQorScaleMk& d)
{
    char out[2048] = {};
    d.ErrorAccumGet(2047, out);
    return out;
}

// Clears the error code and the error accumulator.
inline void ClearErrors(CQorScaleMk& d)
{
    StatusSetup::ErrorReset(d);
    StatusSetup::ErrorAccumClear(d);
}

// A device object connected to a fake scale, with a model in use.
class ScaleFixture : public ::testing::Test {
protected:
    void Connect(eModels model)
    {
        ASSERT_TRUE(dev.OpenDevice(scale.Address(), scale.Port()));
        StatusSetup::SetModelInUse(dev, model);
    }
    void Model(eModels model) { StatusSetup::SetModelInUse(dev, model); }
    // The request last received, as bytes.
    Bytes Last() const
    {
        auto r = scale.Requests();
        return r.empty() ? Bytes{} : r.back().bytes;
    }

    FakeScale scale;
    CQorScaleMk dev;
};

} // namespace qortest
