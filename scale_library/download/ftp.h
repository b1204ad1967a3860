// FTP client of the scale's image folder: tests whether a picture is on the
// scale, uploads one file, a folder's files or the files a wildcard matches,
// and deletes remote files by name or mask. Passive mode, binary transfers,
// the scale server's account (a setting of the class).
//
// The session (m_hSession) is opened by the first operation that needs one
// and survives FileExists, so that the upload that usually follows reuses
// it; Upload and Delete end with no session. Connections live for one
// operation. Local paths are cp1251 text, like every text of the library,
// and take '/' and '\' alike as separators; a local file whose name cp1251
// cannot hold is left out of a folder or wildcard upload, with its line.
// Remote names are cp1251 too, as the scale's server takes them.
#pragma once
#include <cstdint>
#include <vector>

#if !defined(QOR_API)
#define QOR_API __attribute__((visibility("default")))
#endif

namespace qor {
class FtpSession;
struct FtpEntry;
}

class QOR_API ftp {
public:
    // Result of Upload and Delete: files done, files failed, and the error
    // lines of the failed files (NUL-terminated, at most 1023 characters).
    struct ResultDataTAG {
        int32_t Good;
        int32_t Bad;
        char Text[1024];
    };

    // The scale server's account, the default login.
    static constexpr const char* kDefaultUser = "qor";
    static constexpr const char* kDefaultPassword = "tvrmq5816";
    static constexpr int kDefaultPort = 21;
    // The scale's image folder.
    static constexpr const char* kImageFolder = "image/";

    ftp();
    ~ftp();
    ftp(const ftp&) = delete;
    ftp& operator=(const ftp&) = delete;

    // Stores the server's address (at most 15 characters); false when null
    // or longer, the stored address unchanged.
    bool SetHost(const char* host);
    // Whether "image/" + name lists an entry on the stored address. Every
    // failure is "not there".
    bool FileExists(const char* name);
    // Whether "image/" holds a file of exactly that name and that size in
    // bytes on the stored address: a file of another size, or one whose
    // size the listing does not give, is not that file. Every failure is
    // "not there".
    bool FileExists(const char* name, long long size);
    // Uploads a local file, every file of a local folder, or every file a
    // wildcard path matches, to the remote folder ("image/" when null or
    // empty), on host (the stored address when null or empty). True when at
    // least one file was uploaded.
    bool Upload(const char* host, const char* path, const char* folder, ResultDataTAG* result);
    // Deletes the files of the remote folder ("image/" when empty) that
    // mask names or matches. True when at least one file was deleted and
    // none failed.
    bool Delete(const char* folder, const char* mask, ResultDataTAG* result);
    // Ends the session, if one is open.
    void CloseSession();
    // Why the last FileExists, Upload or Delete reached no file, as 8-bit
    // text (empty when it did, or when there is no text): the server's or
    // the transfer library's text of a failed connection or listing, or the
    // system's text for an argument refused or a name that matched nothing.
    // The lines of files that failed one by one are in the result instead.
    const char* LastFailureText() const { return m_achFailText; }

    // Login of the scale's FTP server (each at most 63 characters); false
    // when either is null or too long, the login unchanged.
    bool SetLogin(const char* user, const char* password);
    const char* GetUser() const { return m_achUser; }
    // Port of the scale's FTP server (1 to 65535); false otherwise.
    bool SetPort(int port);
    int GetPort() const { return m_iPort; }
    // Time-outs of every connection: to connect, and to wait for a server
    // reply or for transfer progress. Values of 0 or less keep the current.
    void SetTimeouts(int connectMs, int responseMs);

    qor::FtpSession* m_hSession;
    char m_achHost[16];
    uint32_t m_uiLastError;

private:
    bool OpenConnection(const char* host, bool keepError);
    // Lists what pattern names in the image folder over a connection of
    // its own; false, the session's reason kept, when it cannot be listed.
    bool ListOnce(const char* pattern, std::vector<qor::FtpEntry>& entries);
    // Counts a failed file with the reason (UTF-8 system text, or null).
    void AddFailure(ResultDataTAG& result, const char* name, bool bare, const char* reason);
    // Keeps the reason of an operation that reached no file: the session's
    // text of its last failure, or the system's text of an errno value.
    void SessionFailed();
    void Failed(int err);
    void KeepFailure(const char* utf8);

    char m_achUser[64];
    char m_achPassword[64];
    int32_t m_iPort;
    int32_t m_iConnectMs;
    int32_t m_iResponseMs;
    char m_achFailText[256];
};

static_assert(sizeof(ftp::ResultDataTAG) == 1032, "ftp::ResultDataTAG is 1032 bytes");
