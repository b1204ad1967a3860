// The fixture of the add-in tests: a started component in a test host.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/FakeScale.h"
#include "support/TestHost.h"

namespace qortest {

// The settings of a device on the given fake scale: its address and port,
// and a model named so that no detection probes the scale.
inline void UseScale(TestHost& host, const FakeScale& scale, int model = 4)
{
    ASSERT_TRUE(host.SetParameter(u"Prm_ScaleIP", U16(scale.Address())));
    ASSERT_TRUE(host.SetParameter(u"Prm_ScalePort", scale.Port()));
    ASSERT_TRUE(host.SetParameter(u"Prm_Model", model));
}

} // namespace qortest

class AddinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.Loaded()) << host.LoadError();
        ASSERT_TRUE(host.Start());
    }

    // The settings of a device on the given fake scale (qortest::UseScale).
    void UseScale(const qortest::FakeScale& scale, int model = 4) { qortest::UseScale(host, scale, model); }

    // Opens a device and expects it to connect; returns its id.
    std::u16string OpenOk()
    {
        bool ok = false;
        std::u16string id = host.Open(&ok);
        EXPECT_TRUE(ok);
        EXPECT_FALSE(id.empty());
        return id;
    }

    qortest::HostCall Call(const std::u16string& name, std::vector<tVariant> params = {})
    {
        return host.Call(name, std::move(params));
    }
    tVariant Str(const std::u16string& text) { return host.Str(text); }
    static tVariant Num(int32_t n) { return qortest::TestHost::Num(n); }

    // The call went through with a boolean result of the given value.
    static bool Returned(const qortest::HostCall& call, bool value)
    {
        return call.returned && qortest::IsBool(call.result, value);
    }

    // A request as text, for comparisons and messages.
    static std::string Req(const qortest::FakeScale& scale, size_t i)
    {
        auto requests = scale.Requests();
        return i < requests.size() ? qortest::ToString(requests[i].bytes) : std::string();
    }

    qortest::TestHost host;
};
