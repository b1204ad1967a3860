// FTP client of the scale's image folder.
#pragma once
#include <cstdint>

#if !defined(QOR_API)
#define QOR_API __attribute__((visibility("default")))
#endif

namespace qor {
class FtpSession;
}

class QOR_API ftp {
public:
    // Result of Upload and Delete.
    struct ResultDataTAG {
        int32_t Good;
        int32_t Bad;
        char Text[1024];
    };

    ftp();
    ~ftp();
    ftp(const ftp&) = delete;
    ftp& operator=(const ftp&) = delete;

    bool SetHost(const char* host);
    bool FileExists(const char* name);
    bool Upload(const char* host, const char* path, const char* folder, ResultDataTAG* result);
    bool Delete(const char* folder, const char* mask, ResultDataTAG* result);
    // Ends the session, if one is open.
    void CloseSession();

    // Login and port settings of the scale's FTP server.
    void SetLogin(const char* user, const char* password);
    void SetPort(int port);
    int GetPort() const { return m_iPort; }

    qor::FtpSession* m_hSession;
    char m_achHost[16];
    uint32_t m_uiLastError;

private:
    char m_achUser[64];
    char m_achPassword[64];
    int32_t m_iPort;
};

static_assert(sizeof(ftp::ResultDataTAG) == 1032, "ftp::ResultDataTAG is 1032 bytes");
