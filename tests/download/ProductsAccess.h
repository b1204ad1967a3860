// Test access and small helpers of the product and image tests.
#pragma once
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FakeScale.h"
#include "support/TempDir.h"
#include "support/TestAccess.h"

template <>
struct CQorScaleMkTestAccess<qortest::kAccessProducts> {
    using D = CQorScaleMk;
    static void SetModelInUse(D& d, eModels m) { d.m_eModel = m; }
    static void ErrorSet(D& d, int code) { d.ErrorSet(static_cast<D::eErr>(code)); }
    static void TagPutNumber(CDataBuff& b, uint8_t id, uint8_t type, unsigned width, uint32_t v)
    {
        D::TagPutNumber(b, id, type, width, v);
    }
    static void TagPutText(CDataBuff& b, uint8_t id, const char* t, unsigned n) { D::TagPutText(b, id, t, n); }
    static bool TagRecordSend(D& d, const char* cmd, uint32_t plu, const CDataBuff& body)
    {
        return d.TagRecordSend(cmd, plu, body);
    }
};

namespace qortest {

using Products = CQorScaleMkTestAccess<kAccessProducts>;
using Product = CQorScaleMk::ProductTAG;

// A device object linked to a fake scale with the given model in use.
struct LinkedDevice {
    FakeScale scale;
    CQorScaleMk dev;

    explicit LinkedDevice(eModels model)
    {
        std::snprintf(dev.m_ScaleConn.Address, sizeof dev.m_ScaleConn.Address, "%s", scale.Address());
        dev.m_ScaleConn.Port = scale.Port();
        EXPECT_TRUE(dev.OpenDevice(scale.Address(), scale.Port()));
        Products::SetModelInUse(dev, model);
    }
    // Every request answered with the same answer.
    void AnswerAll(const Bytes& answer)
    {
        scale.SetHandler([answer](const Bytes&) { return Reply::Send(answer); });
    }
    std::vector<Bytes> Frames() const
    {
        std::vector<Bytes> out;
        for (const Received& r : scale.Requests())
            out.push_back(r.bytes);
        return out;
    }
    std::string Error()
    {
        char text[1100] = {};
        dev.ErrorGet(text);
        return text;
    }
    std::string ErrorAccum()
    {
        char text[2100] = {};
        dev.ErrorAccumGet(sizeof text - 1, text);
        return text;
    }
};

inline Product MakeProduct(uint32_t dept, uint32_t plu)
{
    Product p = Product::Default();
    p.Dept = dept;
    p.Plu = plu;
    return p;
}

inline void Append(Bytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

inline void AppendLE(Bytes& out, uint32_t value, unsigned width)
{
    for (unsigned i = 0; i < width; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A text frame as the scale receives it: header, ':', body, XOR of the body.
inline Bytes TextFrame(const std::string& header, const Bytes& body)
{
    Bytes f;
    Append(f, header);
    f.push_back(':');
    uint8_t x = 0;
    for (uint8_t b : body) {
        f.push_back(b);
        x ^= b;
    }
    f.push_back(x);
    return f;
}

// Text of the given length with a repeating pattern, so that a misplaced
// piece shows.
inline std::string Pattern(size_t n, char first = 'a')
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>(first + i % 26));
    return s;
}

} // namespace qortest
