// Test access for the command document tests: the scanner with an event
// recorder, the value rules, and a few device helpers.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "support/FakeScale.h"
#include "support/DeviceText.h"
#include "support/TestAccess.h"

template <>
struct CQorScaleMkTestAccess<qortest::kAccessCommands> {
    using D = CQorScaleMk;
    static void Scan(const char* text, size_t length, D::XmlEventFunc onEvent, void* context)
    {
        D::XML_Scan(text, length, onEvent, context);
    }
    static bool Decimal(const char* value, uint32_t scale, uint32_t* out) { return D::XML_Decimal(value, scale, out); }
    static int ShelfLife(const char* value, uint32_t* days, char* text) { return D::XML_ShelfLife(value, days, text); }
    static void SetModelInUse(D& d, eModels m) { d.m_eModel = m; }
    static bool Open(D& d, const char* address, int port) { return d.Open(address, port); }
};
using Commands = CQorScaleMkTestAccess<qortest::kAccessCommands>;

namespace qortest {

// The scanner's events of one document, one short text each:
// "setup", "func", "product", "image", "name=value", "/>", "end", and
// "quote@N", "nul@N", "slip@N" and "<!--@N" (an unclosed markup's
// opening) with the offset of the unclosed quote, the NUL, what XML does
// not allow or the markup.
inline std::vector<std::string> ScanEvents(const std::string& text)
{
    std::vector<std::string> events;
    Commands::Scan(
        text.c_str(), text.size(),
        [](void* ctx, CQorScaleMk::eXmlEvent e, const char* name, const char* value, size_t offset) {
            auto* out = static_cast<std::vector<std::string>*>(ctx);
            switch (e) {
            case CQorScaleMk::xmlSetupStart: out->push_back("setup"); break;
            case CQorScaleMk::xmlFuncStart: out->push_back("func"); break;
            case CQorScaleMk::xmlProductStart: out->push_back("product"); break;
            case CQorScaleMk::xmlImageStart: out->push_back("image"); break;
            case CQorScaleMk::xmlAttribute: out->push_back(std::string(name) + "=" + value); break;
            case CQorScaleMk::xmlEndToken: out->push_back("/>"); break;
            case CQorScaleMk::xmlEndOfDocument: out->push_back("end"); break;
            case CQorScaleMk::xmlUnclosedQuote: out->push_back("quote@" + std::to_string(offset)); break;
            case CQorScaleMk::xmlNulByte: out->push_back("nul@" + std::to_string(offset)); break;
            case CQorScaleMk::xmlSlip: out->push_back("slip@" + std::to_string(offset)); break;
            case CQorScaleMk::xmlUnclosedMarkup:
                out->push_back(std::string(name) + "@" + std::to_string(offset));
                break;
            }
        },
        &events);
    return events;
}

} // namespace qortest
