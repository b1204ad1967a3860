// Helpers of the func command tests: command documents run against the
// loopback fake scale, scales that accept every write and answer the reads
// plausibly, and the frames the commands are expected to send.
#pragma once
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/FakeScale.h"
#include "support/DeviceText.h"
#include "support/TestAccess.h"

namespace qortest {
namespace functest {

using Result = CQorScaleMk::ResultDataTAG;

// The setup element of a scale on the fake's port.
inline std::string SetupElement(const FakeScale& scale, int model, const std::string& more = "")
{
    return "  <setup prm_scaleip=\"127.0.0.1\" prm_scaleport=\"" + std::to_string(scale.Port()) +
           "\" prm_model=\"" + std::to_string(model) + "\"" + more + "/>\r\n";
}

// Runs a document; the result record starts as garbage, so every field
// the run leaves unwritten shows.
inline Result RunDoc(CQorScaleMk& d, const std::string& doc)
{
    Result r;
    std::memset(&r, 0x5A, sizeof r);
    d.XML_Launcher(doc.c_str(), &r);
    return r;
}

inline std::vector<std::string> Frames(const FakeScale& scale)
{
    std::vector<std::string> out;
    for (const Received& r : scale.Requests())
        out.push_back(ToString(r.bytes));
    return out;
}

inline std::string Le(uint32_t v, unsigned width)
{
    std::string s;
    for (unsigned k = 0; k < width; ++k)
        s.push_back(static_cast<char>(v >> (8 * k)));
    return s;
}

inline std::string Pad(const std::string& text, size_t width)
{
    std::string s = text.substr(0, width);
    s.resize(width, '\0');
    return s;
}

// A text frame: its header up to ':', the data field and its XOR.
inline std::string TextFrame(const std::string& head, const std::string& data)
{
    uint8_t x = 0;
    for (char c : data)
        x ^= static_cast<uint8_t>(c);
    return head + data + std::string(1, static_cast<char>(x));
}

// A binary store record: 'W', the kind letter, record number 0 and the
// data (the record number of the table and its fields).
inline std::string StoreFrame(uint8_t kind, const std::string& data)
{
    return ToString(BinaryFrame('W', kind, 0, ToBytes(data)));
}

// Binary status data: loaded, stable, tare set, 1.250 kg, PLU 42.
inline Bytes BinaryStatusData()
{
    Bytes d(30, 0);
    d[0] = 1;
    d[1] = 1;
    d[2] = 1;
    const std::string tare = Le(100, 4), weight = Le(1250, 4), price = Le(12345, 4), total = Le(15431, 4),
                      plu = Le(42, 4);
    std::memcpy(&d[8], tare.data(), 4);
    std::memcpy(&d[12], weight.data(), 4);
    std::memcpy(&d[16], price.data(), 4);
    std::memcpy(&d[20], total.data(), 4);
    std::memcpy(&d[24], plu.data(), 4);
    d[28] = 3;
    return d;
}

// A scale of models 2 and 3: accepts every write, answers the status,
// version, setup parameter and key reads.
inline Reply BinaryScale(const Bytes& req)
{
    if (req.size() < 2)
        return Reply::Silence();
    if (req[0] != 'R')
        return Reply::Send(BinaryAccept(req[1]));
    switch (req[1]) {
    case 'N':
        return Reply::Send(BinaryFrame('W', 'N', 0, BinaryStatusData()));
    case 'V': {
        Bytes d(20, 0);
        d[6] = 12; // version 1.2.3 of kind "AB"
        d[8] = 3;
        d[14] = 'A';
        d[15] = 'B';
        return Reply::Send(BinaryFrame('W', 'V', 0, d));
    }
    case 'P': {
        // Each parameter holds its number modulo 7.
        uint32_t num = req.size() >= 14 ? (req[10] | (req[11] << 8)) : 0;
        return Reply::Send(BinaryFrame('W', 'P', 0, ToBytes(Le(num, 4) + Le(num % 7, 4))));
    }
    case 'K':
        return Reply::Send(BinaryFrame('W', 'K', 0, Bytes(4 + 144 * 4, 0)));
    default:
        return Reply::Send(BinaryFrame('W', req[1], 0, Bytes(4, 0)));
    }
}

const char kTextStatus[] = "I60:L0040:N=000042.S=1.O=1.D=03.W=01250.T=00100.P=012345.Z=015431.w=5.p=6.\r\n";

// A scale of models 4 and 5: accepts every write, answers the status and
// version reads.
inline Reply TextScale(const Bytes& req)
{
    const std::string s = ToString(req);
    if (s.compare(0, 7, "I00A023") == 0)
        return Reply::Text("I00:LF=0123ABCDEFG=");
    if (s.compare(0, 6, "I60A60") == 0)
        return Reply::Text(kTextStatus);
    return Reply::Send(TextAccept());
}

} // namespace functest
} // namespace qortest
