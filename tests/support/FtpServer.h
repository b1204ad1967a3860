// A real FTP server for the tests: Debian's pyftpdlib (/usr/bin/python3,
// tests/support/ftp_server.py) on 127.0.0.1 on a free port, serving a
// temporary root folder that holds an empty "image/" folder, with one
// account (by default the scale server's: ftp::kDefaultUser and
// ftp::kDefaultPassword). Passive transfers, every command logged.
//
//     qortest::FtpServer server;             // starts and waits until ready
//     ASSERT_TRUE(server.Ok()) << server.Error();
//     ftp client;
//     server.Aim(client);                    // SetHost(127.0.0.1), SetPort
//     ... client.Upload(nullptr, path, nullptr, &result) ...
//     EXPECT_EQ(server.ReadFile("image/a.png"), "...");
//
// For a device object: server.Aim(device.m_Ftp), and give the device the
// address "127.0.0.1" (its image uploads connect to the scale's address).
// A refused login: a server with another password,
//     qortest::FtpServer::Options o; o.password = "other";
//     qortest::FtpServer server(o);
//
// The destructor kills and reaps the server and removes the folder.
// Remote paths in this API are relative to Root() with '/' separators.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

namespace qortest {

class FtpServer {
public:
    struct Options {
        Options();
        std::string user;     // the account; default the scale server's
        std::string password;
        bool mlsd = true;     // false: the server knows no MLSD/MLST (LIST only)
        // File names whose deletion the server refuses ("550"), in any folder.
        std::vector<std::string> refuseDelete;
    };

    FtpServer();
    explicit FtpServer(const Options& options);
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    // True once the server accepts connections; else Error() says why.
    bool Ok() const { return m_port > 0; }
    const std::string& Error() const { return m_error; }

    const char* Host() const { return "127.0.0.1"; }
    int Port() const { return m_port; }
    // The server's root folder (the account's home); holds "image/".
    const std::string& Root() const { return m_root; }
    // Root() + "/" + remote.
    std::string Path(const std::string& remote) const;

    // Points an FTP client (ftp, or a device's m_Ftp) at this server.
    template <class Client>
    void Aim(Client& client) const
    {
        client.SetHost(Host());
        client.SetPort(Port());
    }

    // Files as the server keeps them.
    bool HasFile(const std::string& remote) const;
    // Reads a file; empty when it is missing.
    std::string ReadFile(const std::string& remote) const;
    // Puts a file on the server directly, creating its folders.
    void PutFile(const std::string& remote, const std::string& content) const;
    void MakeDir(const std::string& remote) const;
    // Sorted names in a folder ("" the root); folders end in '/'.
    std::vector<std::string> List(const std::string& folder) const;

    // Every command the server has received, in order ("STOR a.png",
    // "TYPE I"; PASS without its argument).
    std::vector<std::string> Commands() const;
    // Whether some command begins with prefix.
    bool HasCommand(const std::string& prefix) const;

private:
    void Start(const Options& options);

    std::string m_base; // temporary folder: root/, commands.log, server.err
    std::string m_root;
    std::string m_log;
    std::string m_error;
    pid_t m_pid = -1;
    int m_lifeline = -1; // write end of the server's standard input
    int m_port = 0;
};

} // namespace qortest
