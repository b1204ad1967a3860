// Test access to the store-table writers' private pieces, and a small rig:
// a device object connected to a loopback fake scale that accepts every
// frame in the protocol of the model in use.
#pragma once
#include <string>

#include "support/FakeScale.h"
#include "support/TestAccess.h"

template <>
struct CQorScaleMkTestAccess<qortest::kAccessTables> {
    using D = CQorScaleMk;
    static void SetModelInUse(D& d, eModels m) { d.m_eModel = m; }
    static void SetModelRequested(D& d, eModels m) { d.m_eModelReq = m; }
    static bool Detecting(const D& d) { return d.m_bDetecting; }
    static void ErrorSet(D& d, int code) { d.ErrorSet(static_cast<D::eErr>(code)); }
    static void RandomText(int len, char* out) { D::RandomText(len, out); }
    // The store-table write with a builder given by the test.
    template <class F>
    static bool TableWrite(D& d, unsigned capacity, unsigned forms, int check, const F& build)
    {
        return d.TableWrite(capacity, forms, static_cast<D::eErr>(check), build);
    }
    static void TableTextFrame(CDataBuff& f, const char* head, unsigned digits, const CDataBuff& data, bool x16)
    {
        D::TableTextFrame(f, head, digits, data, x16);
    }
    static void NumberField(CDataBuff& data, char letter, unsigned v, unsigned width, char end)
    {
        D::NumberField(data, letter, v, width, end);
    }
    static void TextField(CDataBuff& data, char letter, const char* t, unsigned n) { D::TextField(data, letter, t, n); }
    static constexpr unsigned kBinary = D::tblBinary;
    static constexpr unsigned kText = D::tblText;
    static constexpr unsigned kAll = D::tblAll;
    static constexpr unsigned kKeepErrors = D::tblKeepErrors;
};
using Tables = CQorScaleMkTestAccess<qortest::kAccessTables>;

namespace qortest {

inline bool BinaryModel(eModels m)
{
    return m == modelVX40EStat || m == modelVX40EDyn;
}

// The accepting answer of the model's protocol to a request.
inline Reply AcceptFor(eModels m, const Bytes& request)
{
    if (BinaryModel(m))
        return Reply::Send(BinaryAccept(request.size() > 1 ? request[1] : 'L'));
    return Reply::Send(TextAccept());
}

struct TableRig {
    FakeScale scale;
    CQorScaleMk d;
    eModels model;

    explicit TableRig(eModels m) : model(m)
    {
        scale.SetHandler([m](const Bytes& r) { return AcceptFor(m, r); });
        d.OpenDevice(scale.Address(), scale.Port());
        Tables::SetModelInUse(d, m);
    }
    int Error() { return static_cast<int>(d.ErrorGet(nullptr)); }
    // Every byte the scale received, once the expected requests are in.
    Bytes Sent(size_t requests)
    {
        if (requests)
            scale.WaitRequests(requests, 2000);
        return scale.AllBytes();
    }
};

// A text frame: the ASCII header and data, then the check byte.
inline Bytes TextFrame(const std::string& ascii, uint8_t check)
{
    Bytes b = ToBytes(ascii);
    b.push_back(check);
    return b;
}

// A text frame whose check byte is the XOR of everything after the first ':'.
inline Bytes TextFrameXor(const std::string& ascii)
{
    uint8_t x = 0;
    for (size_t i = ascii.find(':') + 1; i < ascii.size(); ++i)
        x ^= static_cast<uint8_t>(ascii[i]);
    return TextFrame(ascii, x);
}

} // namespace qortest
