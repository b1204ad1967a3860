// The older model-4 product writer and the product-list stub.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "download/ProductsAccess.h"

using namespace qortest;

TEST(OlderProductWriter, FixedFieldListWithTheDepartmentInTheHeader)
{
    struct Case {
        uint32_t dept;
        const char* header;
    } cases[] = {{1, "W02A0007B,01L00C7"}, {12, "W02A0007B,0CL00C7"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dept);
        LinkedDevice s(modelVX20);
        s.AnswerAll(TextAccept());
        Product p = MakeProduct(c.dept, 123);
        std::snprintf(p.Name1, sizeof p.Name1, "%s", "ABC");
        p.Group = 5;
        p.Code = 123;
        p.Price = 1000;
        // Fields this writer never sends.
        p.PriceFix = 9;
        p.Pcs = 9;
        std::snprintf(p.Logo, sizeof p.Logo, "%s", "LG");
        std::snprintf(p.ImageName, sizeof p.ImageName, "%s", "a.png");
        std::snprintf(p.Ingredients, sizeof p.Ingredients, "%s", "salt");
        EXPECT_TRUE(s.dev.SetProduct20(p));

        Bytes body;
        auto num = [&](const char* prefix, uint32_t v, unsigned w) {
            Append(body, prefix);
            AppendLE(body, v, w);
        };
        num("F=01.57,2:", c.dept, 2);
        num("F=02.4C,4:", 123, 4);
        num("F=04.4D,1:", 1, 1);
        Append(body, "F=0A.53,3:ABC");
        Append(body, "F=1E.53,0:");
        num("F=09.57,2:", 5, 2);
        num("F=50.57,2:", 0, 2);
        num("F=37.57,2:", 0, 2);
        num("F=05.42,1:", 0, 1);
        num("F=64.4C,4:", 0, 4);
        num("F=0B.4C,4:", 123, 4);
        num("F=06.4C,4:", 1000, 4);
        num("F=0D.4C,4:", 0, 4);
        num("F=55.57,2:", 0, 2);
        num("F=12.57,2:", 0, 2);
        num("F=24.42,1:", 0, 1);
        ASSERT_EQ(body.size(), 198u);

        auto frames = s.Frames();
        ASSERT_EQ(frames.size(), 1u); // no pieces, no picture
        EXPECT_EQ(Hex(frames[0]), Hex(TextFrame(c.header, body)));
        if (c.dept == 1) {
            EXPECT_EQ(frames[0].back(), 0xA7);
        }
    }
}

TEST(OlderProductWriter, OnlyTheVX20TakesIt)
{
    for (eModels model : {modelUnknown, modelVX40EStat, modelVX40EDyn, modelVX60W}) {
        SCOPED_TRACE(model);
        LinkedDevice s(model);
        s.AnswerAll(TextAccept());
        EXPECT_FALSE(s.dev.SetProduct20(MakeProduct(1, 1)));
        EXPECT_EQ(s.dev.m_eErr, CQorScaleMk::errNone);
        EXPECT_EQ(s.scale.RequestCount(), 0u);
    }
}

TEST(OlderProductWriter, RefusalGivesTheScalesCode)
{
    LinkedDevice s(modelVX20);
    s.AnswerAll(TextRefuse(0xFE));
    EXPECT_FALSE(s.dev.SetProduct20(MakeProduct(1, 1)));
    EXPECT_EQ(s.dev.m_eErr, CQorScaleMk::errChecksum);
}

TEST(ProductListStub, AlwaysFailsAndTouchesNothing)
{
    LinkedDevice s(modelVX20);
    s.AnswerAll(TextAccept());
    unsigned count = 77;
    char text[8] = "keep";
    Products::ErrorSet(s.dev, CQorScaleMk::errChecksum);
    EXPECT_FALSE(s.dev.SetProducts(modelVX20, "1;2;3", &count, text));
    EXPECT_FALSE(s.dev.SetProducts(modelVX20, nullptr, nullptr, nullptr));
    EXPECT_EQ(count, 77u);
    EXPECT_STREQ(text, "keep");
    EXPECT_EQ(s.dev.m_eErr, CQorScaleMk::errNone);
    EXPECT_EQ(s.scale.RequestCount(), 0u);
}
