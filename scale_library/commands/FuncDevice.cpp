// Func commands that read the scale or drive its clock and services: the
// version and status reports, the setup parameter list, barcode rules,
// the date and time, and the transaction service.
#include "commands/XmlRun.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Size of the text areas of the reports (a token's room and its NUL).
const unsigned kReportArea = 2176;

} // namespace

void CQorScaleMk::Func_Count(XmlRunTAG& run, bool ok)
{
    if (ok)
        ++run.Result.Good;
    else
        ++run.Result.Bad;
    run.Result.Executed = true;
}

bool CQorScaleMk::Func_Report(const char* text, size_t more)
{
    // Each report stands on a line of its own.
    const size_t have = std::strlen(m_achDataAccum);
    std::string report = have && m_achDataAccum[have - 1] != '\n' ? "\r\n" : "";
    report += text;
    if (!more && AccumDataAdd(report.c_str()))
        return true;
    // What the area holds stays; the report that does not fit fails its
    // command rather than being lost without a word.
    ErrorSet(errMemoryEnded);
    char detail[160];
    std::snprintf(detail, sizeof detail, "отчёт не помещается в область данных: %s%u байт, свободно %u",
                  more ? "более " : "", static_cast<unsigned>(more ? more : report.size()),
                  static_cast<unsigned>(sizeof m_achDataAccum - 1 - have));
    ErrorAccumDetail(detail);
    return false;
}

void CQorScaleMk::Func_Version(XmlRunTAG& run)
{
    char version[128];
    std::memset(version, 0, sizeof version);
    bool ok = GetVersion(version);
    if (ok) {
        char line[sizeof version + 16];
        std::snprintf(line, sizeof line, "Версия: %s", version);
        ok = Func_Report(line);
    }
    Func_Count(run, ok);
}

void CQorScaleMk::Func_Status(XmlRunTAG& run)
{
    CurrStatusTAG status;
    std::memset(&status, 0, sizeof status);
    bool ok = GetStatus(&status);
    if (ok) {
        char text[kReportArea];
        text[0] = 0;
        GetStatusByFormat(status, run.Func.Format, sizeof text, text);
        ok = Func_Report(text);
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
    bool ok = SetupParamsGetList(kReportArea, list, &aux);
    // Parameters read but no list: it is longer than its area, and so
    // than the data area.
    if (!ok && aux.Good > 0)
        Func_Report("", kReportArea);
    else if (ok)
        ok = Func_Report(list);
    if (ok) {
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
    // The date and the time are read as the clock's text form reads them:
    // by their separators, or two digits at a time without; but a time the
    // element does not give is none, not midnight.
    unsigned v[6];
    const eErr refused = DateTimeRead(run.Func.Text2, run.Func.Text3, true, v);
    if (refused != errNone) {
        ErrorSet(refused);
        Func_Count(run, false);
        return;
    }
    Func_Count(run, SetDateTime(v[0], v[1], v[2], v[3], v[4], v[5]));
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
