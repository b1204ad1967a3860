// State of one command document run: what XML_Launcher keeps between the
// scanner's events, shared with the func commands.
#pragma once

#include "link/QorScaleMk.h"

struct CQorScaleMk::XmlRunTAG {
    // Room for the detail of a refused path: the attribute and the path as
    // the document wrote it, cut with "..." beyond.
    static const size_t kPathDetail = 640;
    // Counts of the run, copied to the caller's record at its end.
    ResultDataTAG Result;
    // The code of the run's first failed item (errNone while none failed):
    // the device's code when the run ends.
    eErr FirstFailure;
    // Settings of the setup element being read.
    SetupAttrsTAG Setup;
    // Whether the setup element named "prm_model".
    bool SetupModelNamed;
    // The first setting that the setup element named and that cannot be
    // taken (the scale's or the transaction port out of range, a
    // transaction folder refused): its error (errNone while there is none)
    // and the line that names it.
    eErr SetupRefusal;
    char SetupRefusedItem[kPathDetail];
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
    // The document being run and how its offsets are named.
    const char* Text;
    size_t TextLength;
    const XmlOffsetMapTAG* OffsetMap;
    // Where the token of the attribute being handled begins.
    size_t AttributeAt;
    // Paths that the document named and the library cannot hold, each
    // refused one's detail (empty while its path stands): the picture's
    // and the image folder's for their element, the label file's as long
    // as its slot is kept, the transaction folder's for the rest of the
    // run (the refused setup element's folder is not taken, and no other
    // stands for it) until an attribute of its kind names one that is
    // taken.
    char ImagePathRefused[kPathDetail];
    char ImageFolderRefused[kPathDetail];
    char LabelFileRefused[kPathDetail];
    char RttFolderRefused[kPathDetail];
    // Where the open element's start stands in the text (while one of the
    // four flags above is set).
    size_t ElementAt;
    // The document ended inside a quote or a markup opened here, named so
    // ("кавычка", "<!--"...), or at a NUL byte here.
    bool Unclosed;
    size_t UnclosedAt;
    char UnclosedWhat[40];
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
