// qor_run: runs a command document against a scale through the scale
// library, the way the host's goods upload does, and prints the outcome.
//
//   qor_run [--address ADDRESS --port 20304] [--model 0..5]
//           [--ftp-port N] [--ftp-user NAME] [--dept-weight N] [--dept-piece N]
//           DOCUMENT
//   qor_run --help
//
// DOCUMENT is a command file, read in its encoding (UTF-8 unless a
// byte-order mark or its declaration names another), or "-" for a document
// on standard input (copied, up to its end or its first NUL character, to
// a temporary file that has no name in the folder, and read from there as
// a named file is). A
// named document that is missing, not a regular file or not readable is
// refused, with its name and the reason, before anything connects. Its
// path is the terminal's UTF-8 text; one with a character that cp1251 (the
// library's text) lacks is a wrong argument.
// With --address (the scale's address or host name) the device connects and
// settles the scale's model first, as the host's driver does before an
// upload; a document's own setup element connects as well. The FTP password
// of the scale's image folder comes from the environment variable
// QOR_FTP_PASSWORD when it is set. The result record and both accumulators
// are printed in UTF-8; the exit status is 0 when the run executed
// something and nothing failed, 1 when it failed or ran nothing, 2 for
// wrong arguments: among them a number option that is not a whole number
// in its range.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "link/QorScaleMk.h"
#include "platform/Files.h"
#include "platform/SysText.h"
#include "platform/TextCodec.h"
#include "tools/qor_run/Options.h"

namespace {

const char kSynopsis[] =
    "usage: qor_run [--address ADDRESS --port 20304] [--model 0..5] [--ftp-port N]\n"
    "               [--ftp-user NAME] [--dept-weight N] [--dept-piece N] DOCUMENT|-\n"
    "       qor_run --help\n";

void Usage()
{
    std::fputs(kSynopsis, stderr);
}

// The whole usage, for --help.
void Help()
{
    std::fputs(kSynopsis, stdout);
    std::printf(
        "\n"
        "Runs a command document against a scale through the scale library, as the\n"
        "host's goods upload does, and prints the result record and both accumulators.\n"
        "\n"
        "  DOCUMENT            a command file, or - for a document on standard input,\n"
        "                      read in its encoding: UTF-8 unless a byte-order mark\n"
        "                      (UTF-16, UTF-32) or its XML declaration names another\n"
        "                      (windows-1251, koi8-r...). A file that is missing, not a\n"
        "                      regular file or not readable is refused before anything\n"
        "                      connects. Relative picture paths in it, and bare file\n"
        "                      names, are taken from the current folder; '/' and '\\'\n"
        "                      are alike in its paths.\n"
        "  --address ADDRESS   the scale's address or host name, at most %zu characters.\n"
        "                      With it the link opens and the model is settled before\n"
        "                      the document runs; without it only the document's own\n"
        "                      setup element connects.\n"
        "  --port N            the scale's command port, 1 to 65535 (default 20304)\n"
        "  --model N           the scale's kind (default 0):\n"
        "                        0  not set: detect anew every time\n"
        "                        1  auto: detect until a model is known\n"
        "%s"
        "                      Detecting (0 or 1) a binary-frame scale (2 or 3) writes\n"
        "                      and deletes the test product PLU 999999 on it; naming the\n"
        "                      model avoids that.\n"
        "  --ftp-port N        the port of the scale's FTP image folder, 1 to 65535\n"
        "                      (default %d)\n"
        "  --ftp-user NAME     the FTP account (default the scales' own, \"%s\"); its\n"
        "                      password comes from QOR_FTP_PASSWORD when it is set,\n"
        "                      otherwise it is the scales' own\n"
        "  --dept-weight N     the department of weighed products that name none,\n"
        "                      0 to 2147483647 (default 1)\n"
        "  --dept-piece N      the department of piece products that name none,\n"
        "                      0 to 2147483647 (default 2)\n"
        "  -h, --help          this text\n"
        "\n"
        "Exit status: 0 when the run executed something and nothing failed, 1 when an\n"
        "item failed, the document ran nothing or cannot be read, 2 for a wrong\n"
        "command line.\n",
        qorrun::kMaxAddress, qortool::kScaleKinds, ftp::kDefaultPort, ftp::kDefaultUser);
}

std::string Utf8(const char* cp1251, size_t len)
{
    return qor::Cp1251ToUtf8(cp1251, len);
}

} // namespace

int main(int argc, char** argv)
{
    qorrun::Options o;
    std::string error;
    if (!qorrun::ParseOptions(argc, argv, &o, &error)) {
        std::fprintf(stderr, "qor_run: %s\n", error.c_str());
        Usage();
        return 2;
    }
    if (o.help) {
        Help();
        return 0;
    }
    const std::string& address = o.address;
    const int port = o.port;
    // The terminal's text is UTF-8; the library's paths are cp1251. A path
    // that cp1251 cannot hold is refused, never changed into another one.
    std::string document;
    if (o.document != "-" && !qor::Utf8ToCp1251(o.document, document, false)) {
        std::fprintf(stderr, "qor_run: the path %s has characters that cp1251 lacks\n", o.document.c_str());
        return 2;
    }
    // A document that cannot be read is refused before anything connects:
    // detecting a binary-frame scale writes to it.
    if (o.document != "-") {
        int err = 0;
        if (FILE* f = qor::OpenRegularFile(document.c_str(), nullptr, &err)) {
            std::fclose(f);
        } else {
            const std::string reason = err == EINVAL ? "not a regular file" : qor::SystemErrorText(err);
            std::fprintf(stderr, "qor_run: the document %s cannot be read: %s\n", o.document.c_str(), reason.c_str());
            return 1;
        }
    }

    std::unique_ptr<CQorScaleMk> device(new CQorScaleMk);
    CQorScaleMk& d = *device;
    CQorScaleMk::SetupAttrsTAG setup;
    std::memset(&setup, 0, sizeof setup);
    std::snprintf(setup.ScaleIP, sizeof setup.ScaleIP, "%s", address.c_str());
    setup.ScalePort = port;
    setup.Timeout = 200;
    setup.Model = o.model;
    setup.DeptWeight = o.deptWeight;
    setup.DeptPiece = o.deptPiece;
    setup.RttPort = 20305;
    d.SetSetupAttrs(setup);
    std::snprintf(d.m_ScaleConn.Address, sizeof d.m_ScaleConn.Address, "%s", address.c_str());
    d.m_ScaleConn.Port = port;
    d.ModelSet(static_cast<eModels>(o.model));
    if (o.ftpPort > 0)
        d.m_Ftp.SetPort(o.ftpPort);
    if (!o.ftpUser.empty() || std::getenv("QOR_FTP_PASSWORD")) {
        const char* password = std::getenv("QOR_FTP_PASSWORD");
        d.m_Ftp.SetLogin(o.ftpUser.empty() ? ftp::kDefaultUser : o.ftpUser.c_str(),
                         password ? password : ftp::kDefaultPassword);
    }

    if (!address.empty()) {
        if (!d.OpenDevice(address.c_str(), port))
            std::fprintf(stderr, "qor_run: no link to %s:%d\n", address.c_str(), port);
        d.ModelDetect();
    }

    CQorScaleMk::ResultDataTAG result;
    std::memset(&result, 0, sizeof result);
    if (o.document == "-") {
        // Standard input takes the road of a named file: the same reading,
        // the same conversion and the same run. Its copy has no name in the
        // temporary folder, so nothing stays there however the run ends.
        std::string copy;
        int copyFd = -1;
        int err = 0;
        if (!qor::CopyToUnnamedFile(0, &copyFd, copy, &err)) {
            std::fprintf(stderr, "qor_run: standard input cannot be kept in a temporary file: %s\n",
                         qor::SystemErrorText(err).c_str());
            return 1;
        }
        d.XML_Load(copy.c_str(), &result);
        qor::CloseFile(copyFd);
    } else {
        d.XML_Load(document.c_str(), &result);
    }

    char name[32] = {};
    d.ModelName(d.m_eModel, name);
    std::printf("Executed: %s\n", result.Executed ? "yes" : "no");
    std::printf("Done: %u\n", static_cast<unsigned>(result.Good));
    std::printf("Failed: %u\n", static_cast<unsigned>(result.Bad));
    std::printf("Model in use: %d (%s)\n", static_cast<int>(d.m_eModel), Utf8(name, std::strlen(name)).c_str());
    char errText[1024] = {};
    int code = d.ErrorGet(errText);
    std::printf("Error: %d %s\n", code, Utf8(errText, strnlen(errText, sizeof errText)).c_str());
    static char accum[2049];
    std::memset(accum, 0, sizeof accum);
    d.ErrorAccumGet(2048, accum);
    std::printf("Error accumulator: %s\n", Utf8(accum, std::strlen(accum)).c_str());
    std::memset(accum, 0, sizeof accum);
    d.AccumDataGet(2048, accum);
    std::printf("Data accumulator: %s\n", Utf8(accum, std::strlen(accum)).c_str());
    std::fflush(stdout);

    d.CloseDevice();
    if (result.Bad > 0)
        return 1;
    if (!result.Executed || result.Good == 0) {
        std::fprintf(stderr, "qor_run: the document ran nothing\n");
        return 1;
    }
    return 0;
}
