// The simulated scale's extras: the FTP server of its image folder and the
// sales it pushes to the driver's transaction port.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <sys/types.h>

#include "SimProtocol.h"

namespace sim {

// "hh:mm:ss.mmm" of the local time, for the decoded lines.
std::string Stamp();

// A loopback FTP server (Debian's pyftpdlib under /usr/bin/python3, in
// isolated mode: no PATH, virtualenv, PYTHON* variable or user
// site-packages changes which interpreter and packages serve) that serves
// root as the scale's account.
class FtpServer {
public:
    // Makes the folder root (its parent must exist) and "image" in it, or
    // says why not in *error.
    static bool MakeRoot(const std::string& root, std::string* error);

    FtpServer() = default;
    ~FtpServer() { Stop(); }
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    // Starts the server on address and a free port, serving root (made by
    // MakeRoot); returns the port, or 0 with *error set: what the helper
    // printed on its standard error before it gave up.
    int Start(const std::string& address, const std::string& root, std::string* error);
    void Stop();

private:
    pid_t m_pid = -1;
};

// What a push did: sales sent, sales acknowledged, and sends of a sale
// that had gone before without an acknowledgement.
struct PushCounts {
    unsigned sent = 0;
    unsigned acknowledged = 0;
    unsigned sentAgain = 0;
};

// Sends count sales (one every intervalMs) to address:port in the message
// form of model and prints each answer. A sale is kept until it is
// acknowledged: one whose connection was closed, refused or answered with
// anything else goes again on a new connection after a short pause. Ends
// early when stop is set. The sold products are those the scale keeps
// (read under lock).
PushCounts PushSales(const std::string& address, int port, int model, int count, int intervalMs,
                     const Protocol& protocol, std::mutex& lock, const std::atomic<bool>& stop);

} // namespace sim
