// State of one command document run: what XML_Launcher keeps between the
// scanner's events, shared with the func commands.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "link/QorScaleMk.h"

struct CQorScaleMk::XmlRunTAG {
    // Counts of the run, copied to the caller's record at its end.
    ResultDataTAG Result;
    // The code of the run's first failed item (errNone while none failed):
    // the device's code when the run ends.
    eErr FirstFailure;
    // Settings of the setup element being read.
    SetupAttrsTAG Setup;
    // Whether the setup element named "prm_model".
    bool SetupModelNamed;
    // The first port out of range that the setup element named (the
    // scale's or the transaction port): its error (errNone while there is
    // none), its attribute and its value.
    eErr SetupRefusal;
    const char* SetupRefusedName;
    int32_t SetupRefusedPort;
    // Endpoint of the last setup element, re-applied before every func
    // command, scale setup parameter and product.
    char LastSetupAddr[24];
    int32_t LastSetupPort;
    // The product area, shared by func, product and image elements.
    ProductTAG Product;
    // Argument slots of the func element.
    FuncArgsTAG Func;
    // Elements in progress (from their start to the next "/>").
    bool SetupActive;
    bool FuncActive;
    bool ProductActive;
    bool ImageActive;
    // A decimal or date attribute of the element was refused.
    bool FuncValueError;
    bool ProductValueError;
    // Set by the func name "scalesetup" until the next "/>".
    bool ScaleSetupMode;
    // Numbered attributes of the func element before its name (the
    // parameter number and the value), written once the name opens scale
    // setup mode and dropped otherwise; owned by the run.
    std::vector<std::pair<unsigned, std::string>>* ScaleSetupHeld;
    // The document being run and how its offsets are named.
    const char* Text;
    const XmlOffsetMapTAG* OffsetMap;
    // Where the open element's start stands in the text (while one of the
    // four flags above is set).
    size_t ElementAt;
    // The document ended inside a quote opened here, or at a NUL byte here.
    bool QuoteUnclosed;
    size_t QuoteAt;
    bool NulByte;
    size_t NulAt;
    // Auxiliary results of the func commands.
    ftp::ResultDataTAG FtpResult;
    ResultDataTAG AuxResult;
};

namespace qor {
namespace xml {

// Bounded copy of at most max characters of src into dst (max + 1 bytes),
// always terminated.
void CopyCut(char* dst, const char* src, size_t max);
// Integer conversion of an attribute value: leading blanks and a sign,
// digits up to the first other character; no digits give 0. Out-of-range
// values saturate at the 32-bit limits.
int32_t ToInt(const char* value);

} // namespace xml
} // namespace qor
