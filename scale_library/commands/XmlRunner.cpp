// The command runner: gives the scanner's events their meaning. Setup
// elements connect and detect the model, func elements run one command at
// their "/>", product (or record) elements write one product, and image
// elements only fill the product area.
#include "commands/XmlText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/TextCodec.h"

namespace qor {
namespace xml {

void CopyCut(char* dst, const char* src, size_t max)
{
    size_t n = src ? strnlen(src, max) : 0;
    if (n)
        std::memcpy(dst, src, n);
    dst[n] = 0;
}

bool ReadInteger(const char* value, int64_t min, int64_t max, int64_t* out)
{
    if (!value)
        return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(value);
    while (IsBlank(*p))
        ++p;
    bool negative = false;
    if ((*p == '+' || *p == '-') && min < 0) {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9')
        return false;
    // The magnitude is kept below the range's own bound, so that no digit
    // can overflow it.
    const uint64_t bound = negative ? static_cast<uint64_t>(-(min + 1)) + 1 : static_cast<uint64_t>(max < 0 ? 0 : max);
    uint64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + static_cast<unsigned>(*p - '0');
        if (n > bound)
            return false;
    }
    while (IsBlank(*p))
        ++p;
    if (*p)
        return false;
    const int64_t v = !negative ? static_cast<int64_t>(n) : n == 0 ? 0 : -static_cast<int64_t>(n - 1) - 1;
    if (v < min || v > max)
        return false;
    *out = v;
    return true;
}

bool ReadInteger(const char* value, uint32_t* out, uint32_t max)
{
    int64_t v = 0;
    if (!ReadInteger(value, 0, max, &v))
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool ReadInteger(const char* value, int32_t* out)
{
    int64_t v = 0;
    if (!ReadInteger(value, INT32_MIN, INT32_MAX, &v))
        return false;
    *out = static_cast<int32_t>(v);
    return true;
}

} // namespace xml
} // namespace qor

namespace {

using qor::xml::CopyCut;
using qor::xml::ReadInteger;

bool Is(const char* name, const char* word)
{
    return std::strcmp(name, word) == 0;
}

// The func name that opens scale setup mode: no command of its own.
const char kScaleSetup[] = "scalesetup";

void LowerCopy(char* dst, const char* src, size_t max)
{
    const qor::RuntimeLocale& locale = qor::ModuleLocale();
    size_t n = src ? strnlen(src, max) : 0;
    for (size_t k = 0; k < n; ++k)
        dst[k] = static_cast<char>(locale.ToLower(static_cast<unsigned char>(src[k])));
    dst[n] = 0;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

unsigned DaysInMonth(long long y, unsigned m)
{
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
        return 29;
    return kDays[m - 1];
}

unsigned Digits(const char* p, size_t n)
{
    unsigned v = 0;
    for (size_t k = 0; k < n; ++k)
        v = v * 10 + static_cast<unsigned>(p[k] - '0');
    return v;
}

struct ScanContext {
    CQorScaleMk* device;
    CQorScaleMk::XmlRunTAG* run;
};

using Product = CQorScaleMk::ProductTAG;

// The number attributes of a product element: the field each fills, its
// bit, and the bytes the field takes in the record that goes to the scale
// (the tagged record of models 4 and 5, the binary record of models 2 and
// 3, the customer variant of model 4 with a second price); 4, or 0 for a
// field that record does not carry, takes any 32-bit number. The PLU has a
// range of its own.
struct ProductNumberTAG {
    const char* name;
    const char* alias;
    uint32_t Product::*field;
    uint32_t bit;
    uint8_t tagged, binary, vemo;
};

const ProductNumberTAG kProductNumbers[] = {
    {"idept", nullptr, &Product::Dept, CQorScaleMk::pfDept, 2, 2, 2},
    {"iplu", "plu", &Product::Plu, CQorScaleMk::pfPlu, 4, 4, 4},
    {"itype", nullptr, &Product::Type, CQorScaleMk::pfType, 1, 1, 1},
    {"igroup", nullptr, &Product::Group, CQorScaleMk::pfGroup, 2, 2, 2},
    {"inumber", "code", &Product::Code, CQorScaleMk::pfCode, 4, 4, 4},
    {"itarenum", nullptr, &Product::TareNum, CQorScaleMk::pfTareNum, 1, 0, 1},
    {"itareperc", nullptr, &Product::TarePerc, CQorScaleMk::pfTarePerc, 4, 0, 2},
    {"idatemake", nullptr, &Product::DateMake, CQorScaleMk::pfDateMake, 2, 2, 2},
    {"idatepack", nullptr, &Product::DatePack, CQorScaleMk::pfDatePack, 2, 2, 2},
    {"itimeexpire", nullptr, &Product::TimeExpire, CQorScaleMk::pfTimeExpire, 1, 1, 1},
    {"imsg", nullptr, &Product::Msg, CQorScaleMk::pfMsg, 0, 1, 1},
    {"ilabel", nullptr, &Product::Label, CQorScaleMk::pfLabel, 2, 2, 2},
    {"ibarcode", nullptr, &Product::Barcode, CQorScaleMk::pfBarcode, 2, 2, 2},
    {"isalemsg", nullptr, &Product::SaleMsg, CQorScaleMk::pfSaleMsg, 1, 2, 2},
    {"isymbol", nullptr, &Product::Symbol, CQorScaleMk::pfSymbol, 1, 1, 1},
    {"ipcs", nullptr, &Product::Pcs, CQorScaleMk::pfPcs, 2, 2, 2},
    {"iorigin", nullptr, &Product::Origin, CQorScaleMk::pfOrigin, 2, 2, 2},
    {"ibarcodeext", nullptr, &Product::BarcodeExt, CQorScaleMk::pfBarcodeExt, 2, 2, 2},
    {"iweightfix", nullptr, &Product::WeightFix, CQorScaleMk::pfWeightFix, 4, 4, 4},
    {"iingredients", nullptr, &Product::IngredientsNum, CQorScaleMk::pfIngredientsNum, 2, 0, 0},
};

const ProductNumberTAG* ProductNumber(const char* name)
{
    for (const ProductNumberTAG& n : kProductNumbers)
        if (Is(name, n.name) || (n.alias && Is(name, n.alias)))
            return &n;
    return nullptr;
}

// Whether every number field that the element named fits the bytes the
// record of its road gives it.
bool NamedNumbersFit(const Product& p, uint32_t named, bool binary, bool vemo)
{
    for (const ProductNumberTAG& n : kProductNumbers) {
        if (!(named & n.bit))
            continue;
        const unsigned width = vemo ? n.vemo : binary ? n.binary : n.tagged;
        if ((width == 1 && p.*n.field > 0xFFu) || (width == 2 && p.*n.field > 0xFFFFu))
            return false;
    }
    return true;
}

// A value as a line shows it: as written, at most 63 characters.
std::string Shown(const char* value)
{
    return std::string(value ? value : "", value ? strnlen(value, 63) : 0);
}

// A product's (or an image element's) item: its PLU, as written when that
// is the value refused.
std::string ProductItem(const CQorScaleMk::XmlRunTAG& run)
{
    return "ПЛУ=" + (run.PluRefused ? std::string(run.PluText) : std::to_string(run.Product.Plu));
}

// What follows the code on the line of an element whose picture name was
// refused: the value.
std::string RefusalTail(const CQorScaleMk::XmlRunTAG& run)
{
    if (!run.ImageNameRefused)
        return std::string();
    return std::string(", файл изобр.=\"") + run.Product.ImagePath + "\";";
}

} // namespace

// ------------------------------------------------------------ value rules

bool CQorScaleMk::XML_Decimal(const char* value, uint32_t scale, uint32_t* out)
{
    // Prices are in hundredths (two fraction digits), tares in grams of a
    // kilogram value (three fraction digits).
    const unsigned fractionMax = scale == 1000 ? 3 : 2;
    if (!value || !*value || !out)
        return false;
    unsigned long long whole = 0;
    unsigned long long fraction = 0;
    unsigned wholeDigits = 0;
    unsigned fractionDigits = 0;
    bool separator = false;
    for (const char* p = value; *p; ++p) {
        char c = *p;
        if (c == ',' || c == '.') {
            separator = true; // a later separator is skipped
            continue;
        }
        if (c < '0' || c > '9')
            return false;
        if (!separator) {
            if (++wholeDigits > 7)
                return false;
            whole = whole * 10 + static_cast<unsigned>(c - '0');
        } else {
            if (++fractionDigits > fractionMax)
                return false;
            fraction = fraction * 10 + static_cast<unsigned>(c - '0');
        }
    }
    unsigned long long result;
    if (separator) {
        unsigned long long unit = scale;
        for (unsigned k = 0; k < fractionDigits; ++k)
            unit /= 10;
        result = whole * scale + fraction * unit;
    } else {
        // Without a separator a price counts whole units and a tare grams.
        result = scale == 1000 ? whole : whole * scale;
    }
    if (result > 0xFFFFFFFFull)
        return false;
    *out = static_cast<uint32_t>(result);
    return true;
}

int CQorScaleMk::XML_ShelfLife(const char* value, uint32_t* days, char* text)
{
    *days = 0;
    const char* v = value ? value : "";
    size_t len = std::strlen(v);
    if (len > 2)
        CopyCut(text, v, 15);
    if (len == 0)
        return 0;
    if (len <= 4) {
        // A number of days, read whole as every number is.
        return ReadInteger(v, days) ? 0 : 1;
    }
    // A date: ddmmyy or ddmmyyyy.
    if (len != 6 && len != 8)
        return 1;
    for (size_t k = 0; k < len; ++k)
        if (v[k] < '0' || v[k] > '9')
            return 1;
    unsigned day = Digits(v, 2);
    unsigned month = Digits(v + 2, 2);
    // A four-digit year is the year written (1900 is long past); two digits
    // are a year of this century.
    long long year = Digits(v + 4, len - 4);
    if (len == 6)
        year += 2000;
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return 1;
    std::time_t now = std::time(nullptr);
    std::tm local;
    if (!localtime_r(&now, &local))
        return 1;
    long long diff = DaysFromCivil(year, month, day) -
                     DaysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                                   static_cast<unsigned>(local.tm_mday));
    if (diff <= 0)
        return 1; // today or earlier
    *days = static_cast<uint32_t>(diff);
    return 0;
}

namespace {

// Where the value of the attribute whose token begins at at stands in the
// text: from its first byte to its closing quote. False when the text
// there is no name, "=" (blanks around it) and a quoted value.
bool ValueSpan(const CQorScaleMk::XmlRunTAG& run, size_t at, size_t* from, size_t* to)
{
    const char* text = run.Text;
    const size_t length = run.TextLength;
    size_t p = at;
    while (p < length && p - at < 64 && text[p] != '=')
        ++p;
    if (p >= length || text[p] != '=')
        return false;
    for (++p; p < length && qor::xml::IsBlank(static_cast<unsigned char>(text[p]));)
        ++p;
    if (p >= length || (text[p] != '"' && text[p] != '\''))
        return false;
    const char quote = text[p];
    *from = ++p;
    while (p < length && text[p] && text[p] != quote)
        ++p;
    *to = p;
    return true;
}

} // namespace

bool CQorScaleMk::XML_PathTaken(const XmlRunTAG& run, const char* name, const char* value, size_t max,
                                char* refused)
{
    refused[0] = 0;
    const char* v = value ? value : "";
    // What each '?' of the value stands for, in order: a '?' of the text,
    // which may have taken the place of a character cp1251 lacks, or a
    // character reference that names one (or '?' itself). 0: a '?'.
    std::vector<uint32_t> marks;
    size_t from = 0, to = 0;
    if (std::strchr(v, '?') && ValueSpan(run, run.AttributeAt, &from, &to)) {
        const XmlOffsetMapTAG* map = run.OffsetMap;
        for (size_t i = from; i < to; ++i) {
            uint32_t cp = 0;
            size_t n = 0;
            if (run.Text[i] == '?') {
                marks.push_back(map && map->Lacking ? map->Lacking(map->Context, i) : 0);
            } else if (run.Text[i] == '&' && (n = qor::xml::CharReference(run.Text + i, run.Text + to, &cp)) != 0) {
                if (qor::xml::AnsiByte(cp) == '?')
                    marks.push_back(cp == '?' ? 0 : cp);
                i += n - 1;
            }
        }
    }
    bool lacks = false;
    std::string written;
    size_t k = 0;
    for (const char* c = v; *c; ++c) {
        const uint32_t cp = *c == '?' && k < marks.size() ? marks[k++] : 0;
        if (cp) {
            lacks = true;
            written += "&#" + std::to_string(cp) + ";";
        } else {
            written += *c;
        }
    }
    const size_t length = std::strlen(v);
    if (!lacks && length <= max)
        return true;
    // The path as the document wrote it, so that nobody looks for another.
    std::string detail = std::string(name) + "=";
    std::string limit;
    if (length > max)
        limit = ": <=" + std::to_string(max) + " знаков";
    const size_t room = XmlRunTAG::kPathDetail - 1 - detail.size() - limit.size();
    if (written.size() > room)
        written = written.substr(0, room - 3) + "...";
    detail += written + limit;
    std::memcpy(refused, detail.c_str(), detail.size() + 1);
    return false;
}

bool CQorScaleMk::XML_PathRefused(const char* refused, eErr code)
{
    if (!refused[0])
        return false;
    ErrorSet(code);
    ErrorAccumDetail(refused);
    return true;
}

void CQorScaleMk::XML_ImageName(XmlRunTAG& run, const char* value)
{
    ProductTAG& p = run.Product;
    // A picture the library cannot name is no picture of the element.
    if (!XML_PathTaken(run, "simagefilename", value, sizeof p.ImagePath - 1, run.ImagePathRefused))
        return;
    CopyCut(p.ImagePath, value, sizeof p.ImagePath - 1);
    // The name is what follows the last folder separator, or the whole
    // value when it has none (a picture of the current folder).
    const char* name = p.ImagePath;
    for (const char* s = p.ImagePath; *s; ++s)
        if (*s == '\\' || *s == '/')
            name = s + 1;
    size_t n = std::strlen(name);
    if (n >= sizeof p.ImageName) {
        // A refused value, as a refused price is: the element runs nothing,
        // and its line names the value.
        run.ImageNameRefused = true;
        XML_ValueRefused(run, errImageName);
        return;
    }
    std::memcpy(p.ImageName, name, n + 1);
}

void CQorScaleMk::XML_ApplyEndpoint(XmlRunTAG& run)
{
    if (run.LastSetupAddr[0])
        CopyCut(m_ScaleConn.Address, run.LastSetupAddr, sizeof m_ScaleConn.Address - 1);
    if (run.LastSetupPort > 0)
        m_ScaleConn.Port = run.LastSetupPort;
    // The image folder is the one of the scale in use; a host the FTP client
    // cannot hold leaves it no host rather than an earlier scale's.
    if (!m_Ftp.SetHost(m_ScaleConn.Address))
        m_Ftp.m_achHost[0] = 0;
}

// --------------------------------------------------------------- elements

void CQorScaleMk::XML_SetupAttr(XmlRunTAG& run, const char* name, const char* value)
{
    SetupAttrsTAG& s = run.Setup;
    const size_t len = std::strlen(value);
    // A transaction folder that the library cannot name fails the element,
    // and no other folder stands for it in this run.
    if (Is(name, "prm_rttfolder") &&
        !XML_PathTaken(run, name, value, sizeof s.RttFolder - 1, run.RttFolderRefused)) {
        XML_SetupRefuse(run, errFileNotFound, run.RttFolderRefused);
        return;
    }
    // A setting read as a number: false, with the setting left as it was,
    // for a value that is none (counted and said).
    auto number = [&](int32_t* setting) {
        if (ReadInteger(value, setting))
            return true;
        XML_SetupValueRefused(run, name, value);
        return false;
    };
    int32_t v = 0;
    if (Is(name, "prm_scaleip")) {
        CopyCut(run.LastSetupAddr, value, sizeof run.LastSetupAddr - 1);
        CopyCut(s.ScaleIP, value, sizeof s.ScaleIP - 1);
        CopyCut(m_ScaleConn.Address, value, sizeof m_ScaleConn.Address - 1);
    } else if (Is(name, "prm_scaleport")) {
        if (len) {
            // A port that is no number, or none in range, is kept all the
            // same (as no port), so that nothing connects with the port
            // that was there before; the element fails at its end.
            int32_t port = 0;
            if (!ReadInteger(value, &port))
                XML_SetupRefuse(run, errValueConvert, ("prm_scaleport=" + Shown(value)).c_str());
            else if (!qor::PortInRange(port))
                XML_SetupRefuse(run, errNoEndpoint, ("prm_scaleport=" + Shown(value)).c_str());
            run.LastSetupPort = port;
            s.ScalePort = port;
            m_ScaleConn.Port = port;
        }
    } else if (Is(name, "prm_timeout")) {
        if (len)
            number(&s.Timeout);
    } else if (len >= 128) {
        if (Is(name, "prm_rttfolder") && len < sizeof s.RttFolder)
            CopyCut(s.RttFolder, value, sizeof s.RttFolder - 1);
    } else if (Is(name, "prm_model")) {
        // An empty choice is 0, as every other number outside the choices.
        if (!len || number(&v)) {
            s.Model = (v >= 1 && v <= 5) ? v : 0;
            run.SetupModelNamed = true;
        }
    } else if (Is(name, "prm_unit")) {
        if (!len || number(&v))
            s.Unit = (v >= 1 && v <= 4) ? v : 0;
    } else if (Is(name, "prm_nostable")) {
        if ((!len || number(&v)) && (v == 0 || v == 1))
            s.NoStable = v + 1;
    } else if (Is(name, "prm_deptweight")) {
        if (len)
            number(&s.DeptWeight);
    } else if (Is(name, "prm_deptpiece")) {
        if (len)
            number(&s.DeptPiece);
    } else if (Is(name, "prm_dataformat")) {
        if ((!len || number(&v)) && (v == 0 || v == 1))
            s.DataFormat = v + 1;
    } else if (Is(name, "prm_rttport")) {
        if (len) {
            if (!ReadInteger(value, &s.RttPort))
                XML_SetupRefuse(run, errValueConvert, ("prm_rttport=" + Shown(value)).c_str());
            else if (!qor::PortInRange(s.RttPort))
                XML_SetupRefuse(run, errRttPort, ("prm_rttport=" + Shown(value)).c_str());
        }
    } else if (Is(name, "prm_rttfolder")) {
        CopyCut(s.RttFolder, value, sizeof s.RttFolder - 1);
    }
}

void CQorScaleMk::XML_SetupValueRefused(XmlRunTAG& run, const char* name, const char* value)
{
    ErrorSet(errValueConvert);
    ++run.Result.Bad;
    XML_ItemFailed(run, (std::string(name) + "=" + Shown(value)).c_str(), errValueConvert);
}

void CQorScaleMk::XML_FuncAttr(XmlRunTAG& run, const char* name, const char* value)
{
    FuncArgsTAG& f = run.Func;
    ProductTAG& p = run.Product;
    if (Is(name, "name")) {
        // The argument slots and the product area were reset at the func
        // start, so attributes before "name" count as well.
        LowerCopy(f.Name, value, sizeof f.Name - 1);
        if (Is(f.Name, kScaleSetup)) {
            run.ScaleSetupMode = true;
            XML_ApplyEndpoint(run);
            if (run.ScaleSetupHeld) {
                for (const auto& held : *run.ScaleSetupHeld)
                    XML_ScaleSetupParam(run, held.first, held.second.c_str());
            }
        }
        if (run.ScaleSetupHeld)
            run.ScaleSetupHeld->clear();
    } else if (Is(name, "idept") || Is(name, "iplu") || Is(name, "plu") || Is(name, "igroup") ||
               Is(name, "iorigin")) {
        const ProductNumberTAG* n = ProductNumber(name);
        XML_ProductNumber(run, n->field, n->bit, value);
    } else if (Is(name, "inumber")) {
        if (!ReadInteger(value, &f.Number))
            XML_ValueRefused(run, errValueConvert);
    } else if (Is(name, "itype")) {
        if (!ReadInteger(value, &f.Type))
            XML_ValueRefused(run, errValueConvert);
    } else if (Is(name, "itare")) {
        if (!XML_Decimal(value, 1000, &p.Tare))
            XML_ValueRefused(run, errValueConvert);
    } else if (Is(name, "stext") || Is(name, "skeys") || Is(name, "srule")) {
        CopyCut(f.Text, value, sizeof f.Text - 1);
    } else if (Is(name, "saddress") || Is(name, "sdate")) {
        CopyCut(f.Text2, value, sizeof f.Text2 - 1);
    } else if (Is(name, "sphone") || Is(name, "snick") || Is(name, "stime")) {
        CopyCut(f.Text3, value, sizeof f.Text3 - 1);
    } else if (Is(name, "sname")) {
        CopyCut(p.Name1, value, 40);
        CopyCut(f.Text2, value, sizeof f.Text2 - 1);
    } else if (Is(name, "spwd")) {
        CopyCut(f.Text4, value, sizeof f.Text4 - 1);
    } else if (Is(name, "ilevel")) {
        if (!ReadInteger(value, &f.Level))
            XML_ValueRefused(run, errValueConvert);
    } else if (Is(name, "sfolder")) {
        if (!XML_PathTaken(run, name, value, sizeof f.ImageFolder - 1, run.ImageFolderRefused))
            return;
        LowerCopy(f.ImageFolder, value, sizeof f.ImageFolder - 1);
    } else if (Is(name, "simagefilename")) {
        XML_ImageName(run, value);
    } else if (Is(name, "slabelfilename")) {
        if (!XML_PathTaken(run, name, value, sizeof f.LabelFile - 1, run.LabelFileRefused))
            return;
        CopyCut(f.LabelFile, value, sizeof f.LabelFile - 1);
    } else if (Is(name, "iport")) {
        if (!ReadInteger(value, &f.Port))
            XML_ValueRefused(run, errValueConvert);
    } else if (Is(name, "format") || Is(name, "iformat")) {
        if (std::strlen(value) < 128) {
            int32_t v = 0;
            if (ReadInteger(value, &v))
                f.Format = v == 0 ? fmtCSV : v == 1 ? fmtXML : fmtText;
            else
                XML_ValueRefused(run, errValueConvert);
        }
    }
    // Which attributes the element has beyond its name and its product.
    if (!Is(name, "name") && !Is(name, "idept") && !Is(name, "iplu") && !Is(name, "plu"))
        run.FuncOtherAttr = true;

    // Scale setup mode: an attribute whose name holds digits is also the
    // setup parameter of that number, written at once. Those written
    // before the name are kept until it is known: the order of attributes
    // means nothing.
    unsigned number = 0;
    unsigned digits = 0;
    for (const char* s = name; *s && digits < 7; ++s) {
        if (*s >= '0' && *s <= '9') {
            number = number * 10 + static_cast<unsigned>(*s - '0');
            ++digits;
        }
    }
    if (!digits)
        return;
    if (run.ScaleSetupMode)
        XML_ScaleSetupParam(run, number, value);
    else if (!f.Name[0] && run.ScaleSetupHeld)
        run.ScaleSetupHeld->emplace_back(number, value);
}

void CQorScaleMk::XML_ScaleSetupParam(XmlRunTAG& run, unsigned number, const char* value)
{
    XML_ApplyEndpoint(run);
    // Each parameter is an item of its own: what failed before it does not
    // hide its code or its detail. Without a link the link's failure
    // stands for it, as right after the failed connection, whatever item
    // cleared it since.
    ErrorReset(false);
    if (m_Link.Handle == qor::kNoSocket)
        ErrorSet(LinkFailureReport());
    if (SetupParamValid(m_eModel, number, value)) {
        ++run.Result.Good;
    } else {
        ++run.Result.Bad;
        XML_ItemFailed(run, nullptr, XML_ItemCode());
    }
    run.Result.Executed = true;
}

void CQorScaleMk::XML_ProductAttr(XmlRunTAG& run, const char* name, const char* value)
{
    ProductTAG& p = run.Product;
    if (const ProductNumberTAG* n = ProductNumber(name)) {
        XML_ProductNumber(run, n->field, n->bit, value);
        return;
    }

    uint32_t* decimal = nullptr;
    uint32_t scale = 100;
    uint32_t bit = 0;
    if (Is(name, "ipricefix")) {
        decimal = &p.PriceFix;
        bit = pfPriceFix;
    } else if (Is(name, "iprice") || Is(name, "price")) {
        decimal = &p.Price;
        bit = pfPrice;
    } else if (Is(name, "iprice2") || Is(name, "price2")) {
        decimal = &p.Price2;
        bit = pfPrice2;
    } else if (Is(name, "itare")) {
        decimal = &p.Tare;
        scale = 1000;
        bit = pfTare;
    }
    if (decimal) {
        if (XML_Decimal(value, scale, decimal))
            run.ProductNamed |= bit;
        else
            XML_ValueRefused(run, errValueConvert);
        return;
    }

    if (Is(name, "isweightgoods")) {
        char lower[8];
        LowerCopy(lower, value, sizeof lower - 1);
        p.Type = (std::strlen(value) == 4 && Is(lower, "true")) ? 1 : 2;
        run.ProductNamed |= pfType;
    } else if (Is(name, "idateexpire") || Is(name, "shelflife")) {
        if (XML_ShelfLife(value, &p.ShelfLife, p.ShelfLifeText) != 0) {
            p.ShelfLife = 0;
            XML_ValueRefused(run, errShelfLifeFormat);
        } else {
            run.ProductNamed |= pfShelfLife;
        }
    } else if (Is(name, "simagefilename")) {
        XML_ImageName(run, value);
    } else if (Is(name, "sname1") || Is(name, "name")) {
        CopyCut(p.Name1, value, 40);
    } else if (Is(name, "sname2")) {
        CopyCut(p.Name2, value, 40);
    } else if (Is(name, "sname3")) {
        CopyCut(p.Name3, value, 47);
    } else if (Is(name, "slogo")) {
        CopyCut(p.Logo, value, 7);
    } else if (Is(name, "singredients") || Is(name, "description")) {
        size_t max = 0;
        switch (m_eModel) {
        case modelVX40EStat: max = 300; break;
        case modelVX40EDyn: max = 1050; break;
        case modelVX20:
        case modelVX60W: max = 2100; break;
        default: break;
        }
        if (max)
            CopyCut(p.Ingredients, value, max);
    }
}

void CQorScaleMk::XML_SetupRefuse(XmlRunTAG& run, eErr error, const char* item)
{
    if (run.SetupRefusal != errNone)
        return;
    run.SetupRefusal = error;
    CopyCut(run.SetupRefusedItem, item, sizeof run.SetupRefusedItem - 1);
}

void CQorScaleMk::XML_SetupRun(XmlRunTAG& run)
{
    if (run.SetupRefusal != errNone) {
        // A port out of range, or a transaction folder refused, fails the
        // element: its settings are not taken, and the link it was to
        // replace is closed, so that what follows reaches no scale until a
        // setup element is taken. Its line names the attribute, as a
        // product's names its PLU.
        Close();
        ErrorSet(run.SetupRefusal);
        ++run.Result.Bad;
        XML_ItemFailed(run, run.SetupRefusedItem, run.SetupRefusal);
        return;
    }
    m_SetupAttrs = run.Setup;
    Open(m_ScaleConn.Address, m_ScaleConn.Port);
    if (run.SetupModelNamed)
        m_eModelReq = static_cast<eModels>(run.Setup.Model);
    ModelDetect();
}

void CQorScaleMk::XML_FuncRun(XmlRunTAG& run)
{
    XML_ApplyEndpoint(run);
    const std::string item = std::string("func=") + run.Func.Name;
    for (const FuncCommandTAG* c = s_aFuncCommands; c->Name; ++c) {
        if (Is(run.Func.Name, c->Name)) {
            if (run.FuncValueError) {
                // A value the element holds is refused: the command would
                // run with another one, so it sends nothing.
                Func_Count(run, false);
                XML_ItemFailed(run, item.c_str(), XML_RefusalCode(run), RefusalTail(run).c_str());
                ErrorSet(errNone);
                return;
            }
            const uint32_t bad = run.Result.Bad;
            (this->*(c->Run))(run);
            // A command that counted a failure says so on a line of its
            // own; as after a product, the next item starts from no code.
            if (run.Result.Bad > bad)
                XML_ItemFailed(run, item.c_str(), XML_ItemCode());
            ErrorSet(errNone);
            return;
        }
    }
    // "scalesetup" did its work as its parameters arrived. Any other name,
    // or none, is no command: the element fails and says which it was.
    if (Is(run.Func.Name, kScaleSetup))
        return;
    ErrorSet(errUnknownDataType);
    Func_Count(run, false);
    XML_ItemFailed(run, item.c_str(), errUnknownDataType);
}

void CQorScaleMk::XML_ProductRun(XmlRunTAG& run)
{
    ProductTAG& p = run.Product;
    bool ok = false;
    // A picture the library cannot name, on a model that takes pictures:
    // the product is not written with another one, nor without it.
    if ((m_eModel == modelVX20 || m_eModel == modelVX60W) && XML_PathRefused(run.ImagePathRefused, errImageUpload))
        XML_ValueRefused(run, errImageUpload);
    eErr code = errNone;
    if (run.ProductValueError) {
        code = XML_RefusalCode(run);
    } else {
        XML_ApplyEndpoint(run);
        if (p.Dept == 0) {
            if (p.Type == 1)
                p.Dept = static_cast<uint32_t>(m_SetupAttrs.DeptWeight);
            else if (p.Type == 2)
                p.Dept = static_cast<uint32_t>(m_SetupAttrs.DeptPiece);
        }
        const bool binary = m_eModel == modelVX40EStat || m_eModel == modelVX40EDyn;
        const bool vemo = m_eModel == modelVX20 && p.Price2 != 0;
        // A PLU that could not be deleted again is not written, nor a
        // number that the record would keep only in part.
        if (!ValidPluNum(p.Plu)) {
            code = errNumberRange;
        } else if (!NamedNumbersFit(p, run.ProductNamed, binary, vemo)) {
            code = errValueConvert;
        } else if (vemo) {
            ok = SetProduct4Vemo(p, p.Price2);
        } else {
            ok = ProductWrite(p, run.ProductNamed);
        }
        if (code != errNone) {
            ErrorSet(errNone);
            ErrorSet(code);
        }
    }
    if (ok) {
        ++run.Result.Good;
    } else {
        ++run.Result.Bad;
        XML_ItemFailed(run, ProductItem(run).c_str(), code != errNone ? code : XML_ItemCode(),
                       RefusalTail(run).c_str());
    }
    ErrorSet(errNone);
    run.Result.Executed = true;
}

void CQorScaleMk::XML_ImageRun(XmlRunTAG& run)
{
    if (!run.ImageValueError)
        return;
    ++run.Result.Bad;
    XML_ItemFailed(run, ProductItem(run).c_str(), XML_RefusalCode(run), RefusalTail(run).c_str());
    ErrorSet(errNone);
}

void CQorScaleMk::XML_ValueRefused(XmlRunTAG& run, eErr code)
{
    ErrorSet(code);
    if (run.FuncActive)
        run.FuncValueError = true;
    if (run.ProductActive)
        run.ProductValueError = true;
    if (run.ImageActive)
        run.ImageValueError = true;
    if (run.ValueRefusal == errNone)
        run.ValueRefusal = code;
}

void CQorScaleMk::XML_ProductNumber(XmlRunTAG& run, uint32_t ProductTAG::*field, uint32_t bit, const char* value)
{
    if (ReadInteger(value, &(run.Product.*field))) {
        run.ProductNamed |= bit;
        return;
    }
    if (bit == pfPlu) {
        run.PluRefused = true;
        CopyCut(run.PluText, Shown(value).c_str(), sizeof run.PluText - 1);
    }
    XML_ValueRefused(run, errValueConvert);
}

CQorScaleMk::eErr CQorScaleMk::XML_RefusalCode(XmlRunTAG& run)
{
    // The element's own refusal, whatever code stands on the device (a
    // link error a reset keeps): the document holds the fault.
    ErrorSet(errNone);
    ErrorSet(run.ValueRefusal);
    return run.ValueRefusal;
}

void CQorScaleMk::XML_StructureFailed(XmlRunTAG& run, const char* what, size_t offset)
{
    ErrorSet(errDataCorrupt);
    ++run.Result.Bad;
    if (run.OffsetMap && run.OffsetMap->Map)
        offset = run.OffsetMap->Map(run.OffsetMap->Context, offset);
    XML_ItemFailed(run, (std::string(what) + " байт=" + std::to_string(offset)).c_str(), errDataCorrupt);
}

void CQorScaleMk::XML_ItemLine(const char* item, eErr code, const char* tail)
{
    ErrorAccumDetail((std::string(item) + ": " + std::to_string(static_cast<int>(code)) + tail).c_str());
}

void CQorScaleMk::XML_ItemFailed(XmlRunTAG& run, const char* item, eErr code, const char* tail)
{
    if (run.FirstFailure == errNone)
        run.FirstFailure = code;
    if (item)
        XML_ItemLine(item, code, tail);
}

CQorScaleMk::eErr CQorScaleMk::XML_ItemCode()
{
    // A writer that found no link, or no answer, sets no code of its own;
    // one that found no model may have found none for want of a link.
    eErr code = m_eErr;
    if (m_Link.Handle == qor::kNoSocket && (code <= errLinkLost || code == errUnknownModel))
        code = LinkFailureReport();
    else if (code == errNone)
        code = errTooFew;
    if (code != m_eErr) {
        ErrorSet(errNone);
        ErrorSet(code);
    }
    return code;
}

namespace {

// The open element's word as the document writes it: "<product",
// "<Record", "<func"... (the scanner starts an element at its word only).
std::string OpenElementWord(const CQorScaleMk::XmlRunTAG& run)
{
    const char* at = run.Text + run.ElementAt;
    const char* own = "<product";
    if (run.SetupActive)
        own = "<setup";
    else if (run.FuncActive)
        own = "<func";
    else if (run.ImageActive)
        own = "<image";
    else if (at[1] == 'r' || at[1] == 'R')
        own = "<record";
    return std::string(at, std::strlen(own));
}

bool ElementOpen(const CQorScaleMk::XmlRunTAG& run)
{
    return run.SetupActive || run.FuncActive || run.ProductActive || run.ImageActive;
}

void ElementClose(CQorScaleMk::XmlRunTAG& run)
{
    run.SetupActive = false;
    run.FuncActive = false;
    run.ProductActive = false;
    run.ImageActive = false;
    run.ScaleSetupMode = false;
}

} // namespace

void CQorScaleMk::XML_ElementUnfinished(XmlRunTAG& run)
{
    if (!ElementOpen(run))
        return;
    XML_StructureFailed(run, OpenElementWord(run).c_str(), run.ElementAt);
    ElementClose(run);
}

void CQorScaleMk::XML_DocumentEnd(XmlRunTAG& run)
{
    struct Failure {
        size_t at;
        std::string what;
    } failures[4];
    size_t count = 0;
    // A quote or a markup that the text ended inside belongs to the element
    // it ended in, which is the one item that failed.
    if (ElementOpen(run))
        failures[count++] = {run.ElementAt, OpenElementWord(run)};
    else if (run.Unclosed)
        failures[count++] = {run.UnclosedAt, run.UnclosedWhat};
    if (run.NulByte)
        failures[count++] = {run.NulAt, "NUL"};
    // Names read from bytes that were no text of the file's encoding are
    // not the names written.
    if (run.OffsetMap && run.OffsetMap->BadBytesAt != SIZE_MAX)
        failures[count++] = {run.OffsetMap->BadBytesAt, run.OffsetMap->Encoding};
    std::sort(failures, failures + count, [](const Failure& a, const Failure& b) { return a.at < b.at; });
    for (size_t k = 0; k < count; ++k)
        XML_StructureFailed(run, failures[k].what.c_str(), failures[k].at);
    ElementClose(run);
}

void CQorScaleMk::XML_Event(XmlRunTAG& run, eXmlEvent event, const char* name, const char* value, size_t offset)
{
    switch (event) {
    case xmlSetupStart:
    case xmlFuncStart:
    case xmlProductStart:
    case xmlImageStart:
        // An element ends with its "/>" or its end tag: one still open
        // when the next starts never ran.
        XML_ElementUnfinished(run);
        run.ElementAt = offset;
        // Every element is an item of its own, as every command is: an
        // earlier item's failure does not stand for its own. A link error
        // stays, as it does at every command.
        ErrorReset(false);
        // What an element names and what it refuses are its own.
        run.ProductNamed = 0;
        run.ValueRefusal = errNone;
        run.ImageValueError = false;
        run.ImageNameRefused = false;
        run.PluRefused = false;
        run.FuncOtherAttr = false;
        break;
    default:
        break;
    }
    switch (event) {
    case xmlSetupStart:
        // Settings the element does not name keep their current values.
        run.Setup = m_SetupAttrs;
        run.SetupModelNamed = false;
        run.SetupRefusal = errNone;
        run.SetupActive = true;
        break;
    case xmlFuncStart:
        // Every argument starts from its default at each func element: what
        // an element does not name is not taken from an earlier one.
        run.Product = ProductTAG::Default();
        std::memset(&run.Func, 0, sizeof run.Func);
        run.Func.Format = fmtText;
        run.ImagePathRefused[0] = 0;
        run.ImageFolderRefused[0] = 0;
        run.LabelFileRefused[0] = 0;
        if (run.ScaleSetupHeld)
            run.ScaleSetupHeld->clear();
        run.FuncValueError = false;
        run.FuncActive = true;
        break;
    case xmlProductStart:
        run.Product = ProductTAG::Default();
        run.ImagePathRefused[0] = 0;
        run.ProductValueError = false;
        run.ProductActive = true;
        break;
    case xmlImageStart:
        run.Product = ProductTAG::Default();
        run.ImagePathRefused[0] = 0;
        run.ImageActive = true;
        break;
    case xmlAttribute:
        run.AttributeAt = offset;
        if (run.SetupActive)
            XML_SetupAttr(run, name, value);
        if (run.FuncActive)
            XML_FuncAttr(run, name, value);
        if (run.ProductActive)
            XML_ProductAttr(run, name, value);
        if (run.ImageActive) {
            if (Is(name, "idept") || Is(name, "iplu")) {
                const ProductNumberTAG* n = ProductNumber(name);
                XML_ProductNumber(run, n->field, n->bit, value);
            } else if (Is(name, "simagefilename")) {
                XML_ImageName(run, value);
            }
        }
        break;
    case xmlEndToken:
        if (run.SetupActive)
            XML_SetupRun(run);
        if (run.FuncActive)
            XML_FuncRun(run);
        if (run.ProductActive)
            XML_ProductRun(run);
        if (run.ImageActive)
            XML_ImageRun(run);
        ElementClose(run);
        break;
    case xmlUnclosedQuote:
    case xmlUnclosedMarkup:
        run.Unclosed = true;
        run.UnclosedAt = offset;
        CopyCut(run.UnclosedWhat, event == xmlUnclosedQuote ? "кавычка" : name, sizeof run.UnclosedWhat - 1);
        break;
    case xmlNulByte:
        run.NulByte = true;
        run.NulAt = offset;
        break;
    case xmlSlip:
        // What XML does not allow: the element it stands in is not run.
        XML_ElementUnfinished(run);
        break;
    case xmlEndOfDocument:
        XML_DocumentEnd(run);
        break;
    }
}

void CQorScaleMk::XML_Launcher(const char* text, ResultDataTAG* out)
{
    XML_Run(text, text ? std::strlen(text) : 0, nullptr, out);
}

void CQorScaleMk::XML_Launcher(const char* text, const XmlOffsetMapTAG* map, ResultDataTAG* out)
{
    XML_Run(text, text ? std::strlen(text) : 0, map, out);
}

void CQorScaleMk::XML_Run(const char* text, size_t length, const XmlOffsetMapTAG* map, ResultDataTAG* out)
{
    ErrorReset(false);
    ErrorAccumClear();
    AccumDataClear();
    XmlRunTAG run;
    std::memset(&run, 0, sizeof run);
    run.Product = ProductTAG::Default();
    run.Func.Format = fmtText;
    std::vector<std::pair<unsigned, std::string>> held;
    run.ScaleSetupHeld = &held;
    run.Text = text;
    run.TextLength = length;
    run.OffsetMap = map;

    ScanContext context{this, &run};
    XML_Scan(
        text, length,
        [](void* ctx, eXmlEvent event, const char* name, const char* value, size_t offset) {
            ScanContext* c = static_cast<ScanContext*>(ctx);
            c->device->XML_Event(*c->run, event, name, value, offset);
        },
        &context);

    if (run.Result.Bad > 0) {
        // A run that failed says why: its first failed item's code, which
        // later items do not clear.
        if (run.FirstFailure != errNone) {
            ErrorSet(errNone);
            ErrorSet(run.FirstFailure);
        }
        char head[64];
        std::snprintf(head, sizeof head, "[%u-Ok, %u-Err]  ", static_cast<unsigned>(run.Result.Good),
                      static_cast<unsigned>(run.Result.Bad));
        std::string summary = head;
        summary += m_achErrAccum;
        if (summary.size() > sizeof m_achErrAccum - 1)
            summary.resize(sizeof m_achErrAccum - 1);
        std::memcpy(m_achErrAccum, summary.c_str(), summary.size() + 1);
    }
    if (out)
        *out = run.Result;
}
