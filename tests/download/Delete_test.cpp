// Deleting one product or all of them, on both protocols.
#include <string>

#include <gtest/gtest.h>

#include "download/TablesAccess.h"

using namespace qortest;

namespace {

struct DeleteCase {
    const char* name;
    eModels model;
    unsigned dept, plu;
    Bytes expect; // empty: refused with error 35, nothing sent
};

class DeleteOne : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(DeleteOne, SendsOrRefuses)
{
    const DeleteCase& k = GetParam();
    TableRig rig(k.model);
    EXPECT_EQ(rig.d.DelProduct(k.dept, k.plu), !k.expect.empty());
    EXPECT_EQ(rig.Error(), k.expect.empty() ? 35 : 0);
    EXPECT_EQ(Hex(rig.Sent(k.expect.empty() ? 0 : 1)), Hex(k.expect));
}

INSTANTIATE_TEST_SUITE_P(
    Products, DeleteOne,
    ::testing::Values(
        DeleteCase{"Binary1_123", modelVX40EStat, 1, 123,
                   FromHex("57 4C 00 00 00 00 2C 06 00 3A 01 00 7B 00 00 00 3A 22 0D")},
        DeleteCase{"Text1_123", modelVX20, 1, 123, ToBytes("C43F13,0100007B\n")},
        DeleteCase{"Text2_999999", modelVX60W, 2, 999999, ToBytes("C43F13,020F423F\n")},
        DeleteCase{"Binary2_999999", modelVX40EDyn, 2, 999999,
                   FromHex("57 4C 00 00 00 00 2C 06 00 3A 02 00 3F 42 0F 00 3A 38 0D")},
        DeleteCase{"TextDept255", modelVX20, 255, 1, ToBytes("C43F13,FF000001\n")},
        DeleteCase{"BinaryDept65535", modelVX40EStat, 65535, 1,
                   BinaryFrame('W', 'L', 0, FromHex("FF FF 01 00 00 00"))},
        // Numbers that do not fit their fields.
        DeleteCase{"TextDept256", modelVX20, 256, 123, {}}, DeleteCase{"BinaryDept65536", modelVX40EStat, 65536, 0, {}},
        DeleteCase{"BinaryDept65536Plu1", modelVX40EDyn, 65536, 1, {}}, DeleteCase{"Plu0", modelVX60W, 1, 0, {}},
        DeleteCase{"BinaryZeroZero", modelVX40EStat, 0, 0, {}}, DeleteCase{"Plu1000000", modelVX20, 1, 1000000, {}}),
    [](const ::testing::TestParamInfo<DeleteCase>& i) { return std::string(i.param.name); });

TEST(DeleteAll, OpensTheLinkAndSendsTheCommand)
{
    {
        TableRig rig(modelVX20);
        rig.d.CloseDevice();
        std::snprintf(rig.d.m_ScaleConn.Address, sizeof rig.d.m_ScaleConn.Address, "%s", rig.scale.Address());
        rig.d.m_ScaleConn.Port = rig.scale.Port();
        EXPECT_TRUE(rig.d.DelProductsAndMsg());
        EXPECT_EQ(Hex(rig.Sent(1)), Hex(FromHex("43 34 33 41 30 32 0A")));
        EXPECT_EQ(rig.scale.Connections(), 2);
    }
    {
        TableRig rig(modelVX40EStat);
        std::snprintf(rig.d.m_ScaleConn.Address, sizeof rig.d.m_ScaleConn.Address, "%s", rig.scale.Address());
        rig.d.m_ScaleConn.Port = rig.scale.Port();
        EXPECT_TRUE(rig.d.DelProductsAndMsg());
        EXPECT_EQ(Hex(rig.Sent(1)), Hex(FromHex("57 4C 00 00 00 00 2C 06 00 3A 00 00 00 00 00 00 3A A6 0D")));
        EXPECT_EQ(rig.scale.Connections(), 1); // the open link to the same endpoint is reused
    }
}

TEST(DeleteAll, NoEndpointOrNoModel)
{
    TableRig rig(modelVX20);
    rig.d.CloseDevice();
    rig.d.m_ScaleConn.Address[0] = 0;
    rig.d.m_ScaleConn.Port = rig.scale.Port();
    EXPECT_FALSE(rig.d.DelProductsAndMsg());
    EXPECT_EQ(rig.Error(), 1);

    Tables::SetModelInUse(rig.d, modelUnknown);
    std::snprintf(rig.d.m_ScaleConn.Address, sizeof rig.d.m_ScaleConn.Address, "%s", rig.scale.Address());
    EXPECT_FALSE(rig.d.DelProductsAndMsg());
    EXPECT_EQ(rig.Error(), 33);
    EXPECT_NE(rig.d.m_Link.Handle, qor::kNoSocket); // the link was opened all the same
    EXPECT_FALSE(rig.d.DelProduct(1, 1));
    EXPECT_EQ(rig.Error(), 33);
    EXPECT_TRUE(rig.scale.AllBytes().empty());
}

TEST(DeleteOneProduct, NoLinkSendsNothing)
{
    FakeScale scale;
    CQorScaleMk d;
    Tables::SetModelInUse(d, modelVX40EStat);
    EXPECT_FALSE(d.DelProduct(1, 123));
    EXPECT_EQ(d.ErrorGet(nullptr), 0);
    EXPECT_EQ(scale.Connections(), 0);
}

// A silent scale: false with no new code, and a link error set before
// survives the command's reset.
TEST(DeleteOneProduct, SilenceKeepsALinkError)
{
    TableRig rig(modelVX20);
    rig.scale.SetHandler([](const Bytes&) { return Reply::Silence(); });
    Tables::ErrorSet(rig.d, 7);
    EXPECT_FALSE(rig.d.DelProduct(1, 123));
    EXPECT_EQ(rig.Error(), 7);
    EXPECT_EQ(rig.scale.RequestCount(), 1u);
}

} // namespace
