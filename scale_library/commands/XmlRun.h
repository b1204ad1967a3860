// State of one command document run: what XML_Launcher keeps between the
// scanner's events, shared with the func commands.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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
    // taken (the scale's or the transaction port out of range or no
    // number, a transaction folder refused): its error (errNone while there is none)
    // and the line that names it.
    eErr SetupRefusal;
    char SetupRefusedItem[kPathDetail];
    // Endpoint of the last setup element, re-applied before every func
    // command, scale setup parameter and product.
    char LastSetupAddr[24];
    int32_t LastSetupPort;
    // The product area, shared by func, product and image elements, and
    // which of its number fields the element's attributes wrote
    // (ProductFieldsTAG bits): on models 4 and 5 a field that the element
    // names goes to the scale even when it is 0.
    ProductTAG Product;
    uint32_t ProductNamed;
    // Argument slots of the func element.
    FuncArgsTAG Func;
    // Elements in progress (from their start to the next "/>").
    bool SetupActive;
    bool FuncActive;
    bool ProductActive;
    bool ImageActive;
    // A value of the element was refused (a number, a decimal, a date, a
    // picture name): the element runs nothing and fails with the code of
    // its first refused value.
    bool FuncValueError;
    bool ProductValueError;
    bool ImageValueError;
    eErr ValueRefusal;
    // The refused value was the picture name (its line names it), or the
    // PLU number (the line names it as written).
    bool ImageNameRefused;
    bool PluRefused;
    char PluText[64];
    // The func element has an attribute other than its name, department
    // and PLU ("productdelete" takes no other).
    bool FuncOtherAttr;
    // Set by the func name "scalesetup" until the next "/>".
    bool ScaleSetupMode;
    // Numbered attributes of the func element before its name (the
    // parameter number and the value), written once the name opens scale
    // setup mode and dropped otherwise; owned by the run.
    std::vector<std::pair<unsigned, std::string>>* ScaleSetupHeld;
    // The document being run and how its offsets are named.
    const char* Text;
    size_t TextLength;
    const XmlOffsetMapTAG* OffsetMap;
    // Where the token of the attribute being handled begins.
    size_t AttributeAt;
    // Paths that the document named and the library cannot hold, each
    // refused one's detail (empty while its path stands): the picture's,
    // the image folder's and the label file's for their element, the
    // transaction folder's for the rest of the run (the refused setup
    // element's folder is not taken, and no other stands for it) until an
    // attribute of its kind names one that is taken.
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
// The one reader of an integer attribute value, for every element: the
// value is read whole. Optional blanks (space, tab, carriage return, line
// feed) on either side of a decimal number of digits only, with a '+' or
// '-' before them only when min is below 0 (a field without a sign takes
// none), whose value lies from min to max. True with the number in *out;
// false, with *out unchanged, for anything else: an empty value, letters,
// a fraction, blanks inside, a sign where none is taken, a number beyond
// the range (leading zeros are no digits beyond it).
bool ReadInteger(const char* value, int64_t min, int64_t max, int64_t* out);
// The same into a field of its own type, over the whole range of that
// type unless max (for uint32_t) is narrower.
bool ReadInteger(const char* value, uint32_t* out, uint32_t max = UINT32_MAX);
bool ReadInteger(const char* value, int32_t* out);

} // namespace xml
} // namespace qor
