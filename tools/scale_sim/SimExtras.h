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

// A loopback FTP server (pyftpdlib) that serves root as the scale's
// account; the folder "image" is created in it.
class FtpServer {
public:
    FtpServer() = default;
    ~FtpServer() { Stop(); }
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    // Starts the server on address and a free port; returns the port, or 0
    // with *error set.
    int Start(const std::string& address, const std::string& root, std::string* error);
    void Stop();

private:
    pid_t m_pid = -1;
};

// Sends count sales (one every intervalMs) to address:port in the message
// form of model, prints each acknowledgement, and ends early when stop is
// set. The sold products are those the scale keeps (read under lock).
void PushSales(const std::string& address, int port, int model, int count, int intervalMs, const Protocol& protocol,
               std::mutex& lock, const std::atomic<bool>& stop);

} // namespace sim
