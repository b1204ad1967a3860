// qor_run's command line.
#pragma once

#include <string>

#include "platform/Socket.h"
#include "tools/CommandLine.h"

namespace qorrun {

struct Options {
    std::string address; // the scale's address or host name; empty: none
    int port = 20304;
    int model = 0;
    int ftpPort = 0; // 0: not given, the FTP client's own
    std::string ftpUser;
    int deptWeight = 1;
    int deptPiece = 2;
    std::string document; // a path, or "-" for standard input
    bool help = false;    // --help or -h: the usage, and nothing runs
};

// The device's address record holds this many characters.
constexpr size_t kMaxAddress = 23;

// Reads the arguments (argv[1] on) into *out. False with the reason in
// *error for a wrong command line. --help or -h ends the reading: *out has
// help set and needs no document. Any address is taken as the user gives
// it: the scale is wherever the shop's network has it.
inline bool ParseOptions(int argc, const char* const* argv, Options* out, std::string* error)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool takesValue = a == "--address" || a == "--port" || a == "--model" || a == "--ftp-port" ||
                                a == "--ftp-user" || a == "--dept-weight" || a == "--dept-piece";
        if (takesValue) {
            if (i + 1 >= argc) {
                *error = a + " needs a value";
                return false;
            }
            const char* v = argv[++i];
            // Every number is whole and in its range, or the run is refused.
            const qortool::NumberOption numbers[] = {
                {"--port", &o.port, qor::kPortFirst, qor::kPortLast},
                {"--model", &o.model, 0, 5},
                {"--ftp-port", &o.ftpPort, qor::kPortFirst, qor::kPortLast},
                {"--dept-weight", &o.deptWeight, 0, 2147483647},
                {"--dept-piece", &o.deptPiece, 0, 2147483647},
            };
            const qortool::NumberRead taken = qortool::TakeNumber(numbers, a, v, error);
            if (taken == qortool::NumberRead::Wrong)
                return false;
            if (taken == qortool::NumberRead::Taken)
                continue;
            if (a == "--address")
                o.address = v;
            else
                o.ftpUser = v;
        } else if (qortool::AsksForHelp(a)) {
            o.help = true;
            *out = o;
            return true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            *error = "unknown option " + a;
            return false;
        } else if (o.document.empty()) {
            o.document = a;
        } else {
            *error = "one document only";
            return false;
        }
    }
    if (o.document.empty()) {
        *error = "no document";
        return false;
    }
    if (o.address.size() > kMaxAddress) {
        *error = "the address " + o.address + " is longer than 23 characters";
        return false;
    }
    *out = o;
    return true;
}

} // namespace qorrun
