// The command runner: gives the scanner's events their meaning. Setup
// elements connect and detect the model, func elements run one command at
// their "/>", product (or record) elements write one product, and image
// elements only fill the product area.
#include "commands/XmlRun.h"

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

int32_t ToInt(const char* value)
{
    if (!value)
        return 0;
    const char* p = value;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    long long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        if (n > 2147483648LL)
            n = 2147483648LL;
    }
    if (negative)
        return static_cast<int32_t>(-n);
    return n > 2147483647LL ? 2147483647 : static_cast<int32_t>(n);
}

} // namespace xml
} // namespace qor

namespace {

using qor::xml::CopyCut;
using qor::xml::ToInt;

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
        // A number of days; blanks may lead it.
        const char* p = v;
        while (*p == ' ')
            ++p;
        size_t n = std::strlen(p);
        if (n == 0)
            return 1;
        for (size_t k = 0; k < n; ++k)
            if (p[k] < '0' || p[k] > '9')
                return 1;
        *days = Digits(p, n);
        return 0;
    }
    // A date: ddmmyy or ddmmyyyy.
    if (len != 6 && len != 8)
        return 1;
    for (size_t k = 0; k < len; ++k)
        if (v[k] < '0' || v[k] > '9')
            return 1;
    unsigned day = Digits(v, 2);
    unsigned month = Digits(v + 2, 2);
    long long year = Digits(v + 4, len - 4);
    if (year <= 1900)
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

void CQorScaleMk::XML_ImageName(XmlRunTAG& run, const char* value)
{
    ProductTAG& p = run.Product;
    CopyCut(p.ImagePath, value, sizeof p.ImagePath - 1);
    // The name is what follows the last folder separator, unless the only
    // separator is the first character.
    const char* last = nullptr;
    for (const char* s = p.ImagePath; *s; ++s)
        if (*s == '\\' || *s == '/')
            last = s;
    const char* name = (last && last != p.ImagePath) ? last + 1 : "";
    size_t n = std::strlen(name);
    if (n >= sizeof p.ImageName) {
        ErrorSet(errImageName);
        std::string line = "ПЛУ=" + std::to_string(p.Plu) + ": " + std::to_string(static_cast<int>(m_eErr)) +
                           ", файл изобр.=\"" + p.ImagePath + "\";";
        ErrorAccumDetail(line.c_str());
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
    if (Is(name, "prm_scaleip")) {
        CopyCut(run.LastSetupAddr, value, sizeof run.LastSetupAddr - 1);
        CopyCut(s.ScaleIP, value, sizeof s.ScaleIP - 1);
        CopyCut(m_ScaleConn.Address, value, sizeof m_ScaleConn.Address - 1);
    } else if (Is(name, "prm_scaleport")) {
        if (len) {
            char digits[8];
            CopyCut(digits, value, 7);
            int32_t port = ToInt(digits);
            run.LastSetupPort = port;
            s.ScalePort = port;
            m_ScaleConn.Port = port;
            // Kept all the same, so that nothing connects with the port
            // that was there before; the element fails at its end.
            if (!qor::PortInRange(port))
                XML_SetupRefuse(run, errNoEndpoint, "prm_scaleport", port);
        }
    } else if (Is(name, "prm_timeout")) {
        if (len)
            s.Timeout = ToInt(value);
    } else if (len >= 128) {
        if (Is(name, "prm_rttfolder") && len < sizeof s.RttFolder)
            CopyCut(s.RttFolder, value, sizeof s.RttFolder - 1);
    } else if (Is(name, "prm_model")) {
        int32_t v = ToInt(value);
        s.Model = (v >= 1 && v <= 5) ? v : 0;
        run.SetupModelNamed = true;
    } else if (Is(name, "prm_unit")) {
        int32_t v = ToInt(value);
        s.Unit = (v >= 1 && v <= 4) ? v : 0;
    } else if (Is(name, "prm_nostable")) {
        int32_t v = ToInt(value);
        if (v == 0 || v == 1)
            s.NoStable = v + 1;
    } else if (Is(name, "prm_deptweight")) {
        if (len)
            s.DeptWeight = ToInt(value);
    } else if (Is(name, "prm_deptpiece")) {
        if (len)
            s.DeptPiece = ToInt(value);
    } else if (Is(name, "prm_dataformat")) {
        int32_t v = ToInt(value);
        if (v == 0 || v == 1)
            s.DataFormat = v + 1;
    } else if (Is(name, "prm_rttport")) {
        if (len) {
            s.RttPort = ToInt(value);
            if (!qor::PortInRange(s.RttPort))
                XML_SetupRefuse(run, errRttPort, "prm_rttport", s.RttPort);
        }
    } else if (Is(name, "prm_rttfolder")) {
        CopyCut(s.RttFolder, value, sizeof s.RttFolder - 1);
    }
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
    } else if (Is(name, "idept")) {
        p.Dept = static_cast<uint32_t>(ToInt(value));
    } else if (Is(name, "iplu")) {
        p.Plu = static_cast<uint32_t>(ToInt(value));
    } else if (Is(name, "igroup")) {
        p.Group = static_cast<uint32_t>(ToInt(value));
    } else if (Is(name, "iorigin")) {
        p.Origin = static_cast<uint32_t>(ToInt(value));
    } else if (Is(name, "inumber")) {
        f.Number = ToInt(value);
    } else if (Is(name, "itype")) {
        f.Type = ToInt(value);
    } else if (Is(name, "itare")) {
        if (!XML_Decimal(value, 1000, &p.Tare)) {
            ErrorSet(errValueConvert);
            run.FuncValueError = true;
        }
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
        f.Level = ToInt(value);
    } else if (Is(name, "sfolder")) {
        LowerCopy(f.ImageFolder, value, sizeof f.ImageFolder - 1);
    } else if (Is(name, "simagefilename")) {
        XML_ImageName(run, value);
    } else if (Is(name, "slabelfilename")) {
        CopyCut(f.LabelFile, value, sizeof f.LabelFile - 1);
    } else if (Is(name, "iport")) {
        f.Port = ToInt(value);
    } else if (Is(name, "format") || Is(name, "iformat")) {
        if (std::strlen(value) < 128) {
            int32_t v = ToInt(value);
            f.Format = v == 0 ? fmtCSV : v == 1 ? fmtXML : fmtText;
        }
    }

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
    uint32_t* number = nullptr;
    if (Is(name, "idept"))
        number = &p.Dept;
    else if (Is(name, "iplu") || Is(name, "plu"))
        number = &p.Plu;
    else if (Is(name, "itype"))
        number = &p.Type;
    else if (Is(name, "igroup"))
        number = &p.Group;
    else if (Is(name, "inumber") || Is(name, "code"))
        number = &p.Code;
    else if (Is(name, "itarenum"))
        number = &p.TareNum;
    else if (Is(name, "itareperc"))
        number = &p.TarePerc;
    else if (Is(name, "idatemake"))
        number = &p.DateMake;
    else if (Is(name, "idatepack"))
        number = &p.DatePack;
    else if (Is(name, "itimeexpire"))
        number = &p.TimeExpire;
    else if (Is(name, "imsg"))
        number = &p.Msg;
    else if (Is(name, "ilabel"))
        number = &p.Label;
    else if (Is(name, "ibarcode"))
        number = &p.Barcode;
    else if (Is(name, "isalemsg"))
        number = &p.SaleMsg;
    else if (Is(name, "isymbol"))
        number = &p.Symbol;
    else if (Is(name, "ipcs"))
        number = &p.Pcs;
    else if (Is(name, "iorigin"))
        number = &p.Origin;
    else if (Is(name, "ibarcodeext"))
        number = &p.BarcodeExt;
    else if (Is(name, "iweightfix"))
        number = &p.WeightFix;
    else if (Is(name, "iingredients"))
        number = &p.IngredientsNum;
    if (number) {
        *number = static_cast<uint32_t>(ToInt(value));
        return;
    }

    uint32_t* decimal = nullptr;
    uint32_t scale = 100;
    if (Is(name, "ipricefix")) {
        decimal = &p.PriceFix;
    } else if (Is(name, "iprice") || Is(name, "price")) {
        decimal = &p.Price;
    } else if (Is(name, "iprice2") || Is(name, "price2")) {
        decimal = &p.Price2;
    } else if (Is(name, "itare")) {
        decimal = &p.Tare;
        scale = 1000;
    }
    if (decimal) {
        if (!XML_Decimal(value, scale, decimal)) {
            ErrorSet(errValueConvert);
            run.ProductValueError = true;
        }
        return;
    }

    if (Is(name, "isweightgoods")) {
        char lower[8];
        LowerCopy(lower, value, sizeof lower - 1);
        p.Type = (std::strlen(value) == 4 && Is(lower, "true")) ? 1 : 2;
    } else if (Is(name, "idateexpire") || Is(name, "shelflife")) {
        if (XML_ShelfLife(value, &p.ShelfLife, p.ShelfLifeText) != 0) {
            p.ShelfLife = 0;
            ErrorSet(errShelfLifeFormat);
            run.ProductValueError = true;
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

void CQorScaleMk::XML_SetupRefuse(XmlRunTAG& run, eErr error, const char* name, int32_t port)
{
    if (run.SetupRefusal != errNone)
        return;
    run.SetupRefusal = error;
    run.SetupRefusedName = name;
    run.SetupRefusedPort = port;
}

void CQorScaleMk::XML_SetupRun(XmlRunTAG& run)
{
    if (run.SetupRefusal != errNone) {
        // A port out of range fails the element: its settings are not
        // taken, and the link it was to replace is closed, so that what
        // follows reaches no scale until a setup element names a port.
        // Its line names the attribute, as a product's names its PLU.
        Close();
        ErrorSet(run.SetupRefusal);
        ++run.Result.Bad;
        XML_ItemFailed(run, (std::string(run.SetupRefusedName) + "=" + std::to_string(run.SetupRefusedPort)).c_str(),
                       run.SetupRefusal);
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
    if (!run.ProductValueError) {
        XML_ApplyEndpoint(run);
        if (p.Dept == 0) {
            if (p.Type == 1)
                p.Dept = static_cast<uint32_t>(m_SetupAttrs.DeptWeight);
            else if (p.Type == 2)
                p.Dept = static_cast<uint32_t>(m_SetupAttrs.DeptPiece);
        }
        if (m_eModel == modelVX20 && p.Price2 != 0)
            ok = SetProduct4Vemo(p, p.Price2);
        else
            ok = SetProduct(p);
    }
    if (ok) {
        ++run.Result.Good;
    } else {
        ++run.Result.Bad;
        XML_ItemFailed(run, ("ПЛУ=" + std::to_string(p.Plu)).c_str(), XML_ItemCode());
    }
    ErrorSet(errNone);
    run.Result.Executed = true;
}

void CQorScaleMk::XML_StructureFailed(XmlRunTAG& run, const char* what, size_t offset)
{
    ErrorSet(errDataCorrupt);
    ++run.Result.Bad;
    if (run.OffsetMap)
        offset = run.OffsetMap->Map(run.OffsetMap->Context, offset);
    XML_ItemFailed(run, (std::string(what) + " байт=" + std::to_string(offset)).c_str(), errDataCorrupt);
}

void CQorScaleMk::XML_ItemLine(const char* item, eErr code)
{
    ErrorAccumDetail((std::string(item) + ": " + std::to_string(static_cast<int>(code))).c_str());
}

void CQorScaleMk::XML_ItemFailed(XmlRunTAG& run, const char* item, eErr code)
{
    if (run.FirstFailure == errNone)
        run.FirstFailure = code;
    if (item)
        XML_ItemLine(item, code);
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

// The open element's word as the document writes it ("<product",
// "<Record", "<products"...), and whether it is the element's own name
// rather than a longer one that begins with it: a "<products>" or
// "<records>" around the elements is no element that has to end.
bool OpenElementWord(const CQorScaleMk::XmlRunTAG& run, std::string* word)
{
    const char* own = run.SetupActive ? "<setup" : run.FuncActive ? "<func" : run.ImageActive ? "<image" : nullptr;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(run.Text + run.ElementAt);
    word->clear();
    if (*p != '<') {
        // Written with an entity: no word to read, the element's own name.
        *word = own ? own : "<product";
        return true;
    }
    word->push_back('<');
    for (++p; word->size() < 32; ++p) {
        unsigned char c = *p;
        bool nameChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.' || c == ':' || c >= 0x80;
        if (!nameChar)
            break;
        word->push_back(static_cast<char>(c));
    }
    if (!own)
        own = (word->size() > 1 && ((*word)[1] == 'r' || (*word)[1] == 'R')) ? "<record" : "<product";
    return word->size() == std::strlen(own);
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
    std::string word;
    if (OpenElementWord(run, &word))
        XML_StructureFailed(run, word.c_str(), run.ElementAt);
    ElementClose(run);
}

void CQorScaleMk::XML_DocumentEnd(XmlRunTAG& run)
{
    struct Failure {
        size_t at;
        std::string what;
    } failures[4];
    size_t count = 0;
    std::string word;
    if (ElementOpen(run) && OpenElementWord(run, &word))
        failures[count++] = {run.ElementAt, word};
    if (run.QuoteUnclosed)
        failures[count++] = {run.QuoteAt, "кавычка"};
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
        // An element ends with its "/>": one still open when the next
        // starts never ran.
        XML_ElementUnfinished(run);
        run.ElementAt = offset;
        // Every element is an item of its own, as every command is: an
        // earlier item's failure does not stand for its own. A link error
        // stays, as it does at every command.
        ErrorReset(false);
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
        if (run.ScaleSetupHeld)
            run.ScaleSetupHeld->clear();
        run.FuncValueError = false;
        run.FuncActive = true;
        break;
    case xmlProductStart:
        run.Product = ProductTAG::Default();
        run.ProductValueError = false;
        run.ProductActive = true;
        break;
    case xmlImageStart:
        run.Product = ProductTAG::Default();
        run.ImageActive = true;
        break;
    case xmlAttribute:
        if (run.SetupActive)
            XML_SetupAttr(run, name, value);
        if (run.FuncActive)
            XML_FuncAttr(run, name, value);
        if (run.ProductActive)
            XML_ProductAttr(run, name, value);
        if (run.ImageActive) {
            if (Is(name, "idept"))
                run.Product.Dept = static_cast<uint32_t>(ToInt(value));
            else if (Is(name, "iplu"))
                run.Product.Plu = static_cast<uint32_t>(ToInt(value));
            else if (Is(name, "simagefilename"))
                XML_ImageName(run, value);
        }
        break;
    case xmlEndToken:
        if (run.SetupActive)
            XML_SetupRun(run);
        if (run.FuncActive)
            XML_FuncRun(run);
        if (run.ProductActive)
            XML_ProductRun(run);
        ElementClose(run);
        break;
    case xmlUnclosedQuote:
        run.QuoteUnclosed = true;
        run.QuoteAt = offset;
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
