// qor_run: runs a command document against a scale through the scale
// library, the way the host's goods upload does, and prints the outcome.
//
//   qor_run [--address 127.0.0.1 --port 20304] [--model 0..5]
//           [--ftp-port N] [--ftp-user NAME] [--dept-weight N] [--dept-piece N]
//           DOCUMENT
//
// DOCUMENT is a UTF-8 command file, or "-" for a document on standard input.
// With --address the device connects and settles the scale's model first
// (as the host's driver does before an upload); a document's own setup
// element connects as well. The FTP password of the scale's image folder
// comes from the environment variable QOR_FTP_PASSWORD when it is set.
// The result record and both accumulators are printed in UTF-8; the exit
// status is 0 when the run was executed and nothing failed, 1 when it
// failed, 2 for wrong arguments.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "link/QorScaleMk.h"
#include "platform/TextCodec.h"

namespace {

void Usage()
{
    std::fprintf(stderr,
                 "usage: qor_run [--address 127.0.0.1 --port 20304] [--model 0..5] [--ftp-port N]\n"
                 "               [--ftp-user NAME] [--dept-weight N] [--dept-piece N] DOCUMENT|-\n");
}

bool Loopback(const std::string& address)
{
    in_addr v4;
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6;
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string Utf8(const char* cp1251, size_t len)
{
    return qor::Cp1251ToUtf8(cp1251, len);
}

} // namespace

int main(int argc, char** argv)
{
    std::string address;
    int port = 20304;
    int model = 0;
    int ftpPort = 0;
    std::string ftpUser;
    int deptWeight = 1;
    int deptPiece = 2;
    std::string document;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--address")
            address = value();
        else if (a == "--port")
            port = std::atoi(value());
        else if (a == "--model")
            model = std::atoi(value());
        else if (a == "--ftp-port")
            ftpPort = std::atoi(value());
        else if (a == "--ftp-user")
            ftpUser = value();
        else if (a == "--dept-weight")
            deptWeight = std::atoi(value());
        else if (a == "--dept-piece")
            deptPiece = std::atoi(value());
        else if (!a.empty() && a[0] == '-' && a != "-") {
            Usage();
            return 2;
        } else if (document.empty())
            document = a;
        else {
            Usage();
            return 2;
        }
    }
    if (document.empty() || model < 0 || model > 5 || port <= 0 || port > 65535) {
        Usage();
        return 2;
    }
    if (!address.empty() && (!Loopback(address) || address.size() > 23)) {
        std::fprintf(stderr, "qor_run: %s is not a loopback address (127.0.0.0/8, ::1)\n", address.c_str());
        return 2;
    }

    std::unique_ptr<CQorScaleMk> device(new CQorScaleMk);
    CQorScaleMk& d = *device;
    CQorScaleMk::SetupAttrsTAG setup;
    std::memset(&setup, 0, sizeof setup);
    std::snprintf(setup.ScaleIP, sizeof setup.ScaleIP, "%s", address.c_str());
    setup.ScalePort = port;
    setup.Timeout = 200;
    setup.Model = model;
    setup.DeptWeight = deptWeight;
    setup.DeptPiece = deptPiece;
    setup.RttPort = 20305;
    d.SetSetupAttrs(setup);
    std::snprintf(d.m_ScaleConn.Address, sizeof d.m_ScaleConn.Address, "%s", address.c_str());
    d.m_ScaleConn.Port = port;
    d.ModelSet(static_cast<eModels>(model));
    if (ftpPort > 0)
        d.m_Ftp.SetPort(ftpPort);
    if (!ftpUser.empty() || std::getenv("QOR_FTP_PASSWORD")) {
        const char* password = std::getenv("QOR_FTP_PASSWORD");
        d.m_Ftp.SetLogin(ftpUser.empty() ? ftp::kDefaultUser : ftpUser.c_str(),
                         password ? password : ftp::kDefaultPassword);
    }

    if (!address.empty()) {
        if (!d.OpenDevice(address.c_str(), port))
            std::fprintf(stderr, "qor_run: no link to %s:%d\n", address.c_str(), port);
        d.ModelDetect();
    }

    CQorScaleMk::ResultDataTAG result;
    std::memset(&result, 0, sizeof result);
    if (document == "-") {
        std::string utf8((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        if (utf8.size() >= 3 && utf8.compare(0, 3, "\xEF\xBB\xBF") == 0)
            utf8.erase(0, 3);
        std::string text;
        qor::Utf8ToCp1251(utf8, text, true);
        d.XML_Launcher(text.c_str(), &result);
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
    return result.Executed && result.Bad == 0 ? 0 : 1;
}
