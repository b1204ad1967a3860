// Func commands that read the scale or drive its clock and services: the
// version and status reports, the setup parameter list, barcode rules,
// the date and time, and the transaction service.
#include "commands/XmlRun.h"

#include <cstdio>
#include <cstring>

namespace {

// Size of the text areas of the reports (a token's room and its NUL).
const unsigned kReportArea = 2176;
// The last group of a date (the year) or a time (the seconds) holds at
// most this many digits; a longer one is refused.
const unsigned kLastGroupDigits = 7;

// Reads the digits of text in order, every other character skipped: two
// for the first number, two for the second, the rest for the third.
// False when the third group has more than kLastGroupDigits digits.
bool DigitGroups(const char* text, unsigned& first, unsigned& second, unsigned& third)
{
    first = second = third = 0;
    unsigned digits = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            continue;
        const unsigned d = static_cast<unsigned>(*p - '0');
        if (digits < 2) {
            first = first * 10 + d;
        } else if (digits < 4) {
            second = second * 10 + d;
        } else {
            if (digits - 4 >= kLastGroupDigits)
                return false;
            third = third * 10 + d;
        }
        ++digits;
    }
    return true;
}

} // namespace

void CQorScaleMk::Func_Count(XmlRunTAG& run, bool ok)
{
    if (ok)
        ++run.Result.Good;
    else
        ++run.Result.Bad;
    run.Result.Executed = true;
}

void CQorScaleMk::Func_Version(XmlRunTAG& run)
{
    char version[128];
    std::memset(version, 0, sizeof version);
    const bool ok = GetVersion(version);
    if (ok) {
        char line[sizeof version + 16];
        std::snprintf(line, sizeof line, "Версия: %s", version);
        AccumDataAdd(line);
    }
    Func_Count(run, ok);
}

void CQorScaleMk::Func_Status(XmlRunTAG& run)
{
    CurrStatusTAG status;
    std::memset(&status, 0, sizeof status);
    const bool ok = GetStatus(&status);
    if (ok) {
        char text[kReportArea];
        text[0] = 0;
        GetStatusByFormat(status, run.Func.Format, sizeof text, text);
        AccumDataAdd(text);
    }
    Func_Count(run, ok);
}

void CQorScaleMk::Func_SetupParamsGetAll(XmlRunTAG& run)
{
    // The list comes without a terminator and may fill its whole area: one
    // more zero byte keeps it a string.
    char list[kReportArea + 1];
    std::memset(list, 0, sizeof list);
    ResultDataTAG& aux = run.AuxResult;
    std::memset(&aux, 0, sizeof aux);
    if (SetupParamsGetList(kReportArea, list, &aux)) {
        AccumDataAdd(list);
        run.Result.Good += aux.Good;
        run.Result.Bad += aux.Bad;
    } else {
        // No list: the parameters read are not delivered, and a list that
        // failed without a failed read still counts as one failure.
        run.Result.Bad += aux.Bad > 0 ? aux.Bad : 1;
    }
    run.Result.Executed = true;
}

void CQorScaleMk::Func_Barcode(XmlRunTAG& run)
{
    const FuncArgsTAG& f = run.Func;
    Func_Count(run, SetBarcodeFillInRule(static_cast<unsigned>(f.Number), static_cast<uint8_t>(f.Type & 0xFF),
                                         run.Product.Name1, f.Text));
}

void CQorScaleMk::Func_DateTime(XmlRunTAG& run)
{
    unsigned day, month, year;
    if (!DigitGroups(run.Func.Text2, day, month, year) || day < 1 || day > 31 || month < 1 || month > 12) {
        ErrorSet(errDateFormat);
        Func_Count(run, false);
        return;
    }
    if (year < 100)
        year += 2000;
    unsigned hour, minute, second;
    // A minute of 60 passes here; seconds have no range of their own.
    if (!DigitGroups(run.Func.Text3, hour, minute, second) || hour > 23 || minute > 60) {
        ErrorSet(errTimeFormat);
        Func_Count(run, false);
        return;
    }
    Func_Count(run, SetDateTime(year, month, day, hour, minute, second));
}

void CQorScaleMk::Func_RttBegin(XmlRunTAG& run)
{
    // The transaction service does not use the scale's link: a link error
    // that stands is not the reason this command fails.
    ErrorSet(errNone);
    // The document's transaction folder was refused: no other takes the
    // sales.
    if (XML_PathRefused(run.RttFolderRefused, errFileNotFound)) {
        Func_Count(run, false);
        return;
    }
    const int32_t port = run.Func.Port != 0 ? run.Func.Port : m_SetupAttrs.RttPort;
    // No port, or one out of range: nothing starts.
    if (!qor::PortInRange(port)) {
        ErrorSet(errRttPort);
        Func_Count(run, false);
        return;
    }
    // A service of this object that runs stays as it is. One that could
    // not write its sales (no file format, a folder that takes no files)
    // never listens: no sale is acknowledged that nothing would write.
    const bool ok = TrnServiceStart(port);
    // A listener runs already, or the port cannot be listened on.
    if (!ok && m_eErr == errNone)
        ErrorSet(errRttPort);
    Func_Count(run, ok);
}

void CQorScaleMk::Func_RttEnd(XmlRunTAG& run)
{
    ErrorSet(errNone);
    const bool ok = TrnEnd();
    // No service runs on any port.
    if (!ok)
        ErrorSet(errRttPort);
    Func_Count(run, ok);
}
