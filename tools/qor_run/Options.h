// qor_run's command line.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/Socket.h"

namespace qorrun {

struct Options {
    std::string address; // the scale's address or host name; empty: none
    int port = 20304;
    int model = 0;
    int ftpPort = 0;
    std::string ftpUser;
    int deptWeight = 1;
    int deptPiece = 2;
    std::string document; // a path, or "-" for standard input
};

// The device's address record holds this many characters.
constexpr size_t kMaxAddress = 23;

// Reads the arguments (argv[1] on) into *out. False with the reason in
// *error for a wrong command line. Any address is taken as the user gives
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
            if (a == "--address")
                o.address = v;
            else if (a == "--port")
                o.port = std::atoi(v);
            else if (a == "--model")
                o.model = std::atoi(v);
            else if (a == "--ftp-port")
                o.ftpPort = std::atoi(v);
            else if (a == "--ftp-user")
                o.ftpUser = v;
            else if (a == "--dept-weight")
                o.deptWeight = std::atoi(v);
            else
                o.deptPiece = std::atoi(v);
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
    if (o.model < 0 || o.model > 5) {
        *error = "the model is 0 to 5";
        return false;
    }
    if (!qor::PortInRange(o.port)) {
        *error = "the port is 1 to 65535";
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
