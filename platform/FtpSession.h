// A thin FTP client session on libcurl: connect and log in, list a remote
// pattern, put a local file, delete a remote file, and the error of the
// last failure. Passive mode, binary transfers, never a proxy.
//
// One session holds at most one connection. Connect opens it (and logs in),
// every other call runs on it, Disconnect (or the destructor) ends it.
// Remote paths are relative to the login folder unless they begin with
// '/'; '/' separates their parts.
//
// The password is kept only to log in; it never appears in an error text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qor {

// One entry of a remote listing.
struct FtpEntry {
    std::string name;
    bool directory;
    // The size in bytes that the listing gives; -1 when it gives none.
    long long size = -1;
};

// The FTP wildcard match: '*' any run of characters, '?' one character,
// everything else itself (case-sensitive). An empty pattern matches every
// name.
bool FtpWildcardMatch(const char* pattern, const char* name);

class FtpSession {
public:
    // Error codes: libcurl's (CURLcode) for the network and the server,
    // errno values for the local file of Put (LastErrorIsLocal()).
    enum { kOk = 0, kOutOfMemory = 27 };

    FtpSession();
    ~FtpSession();
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    // Whether the transfer library is ready; false leaves the reason in
    // LastError.
    bool Ready() const { return m_ready; }

    // Time-outs: to connect (per address, DNS included) and to wait for any
    // server reply or transfer progress. Defaults 10 s and 20 s.
    void SetTimeouts(long connectMs, long responseMs);

    // Connects to host:port and logs in. The host is a name or an address
    // (IPv6 without brackets); a host with characters that could change the
    // request ('/', '@', blanks...) is refused as a malformed address. Any
    // connection already open is closed first.
    bool Connect(const char* host, int port, const char* user, const char* password);
    void Disconnect();
    bool Connected() const { return m_curl != nullptr; }

    // Lists the folder part of pattern (up to its last '/'; the login
    // folder when there is none) and returns the entries whose name matches
    // the rest by FtpWildcardMatch ("." and ".." never). False when the
    // folder cannot be listed.
    bool List(const char* pattern, std::vector<FtpEntry>& entries);
    // Sends the local file to the remote path (overwriting it). The local
    // path is the library's text (cp1251, see Files.h) and must name a
    // regular file; its failures are local ones (errno). Remote paths and
    // names go to the server as their bytes.
    bool Put(const char* localPath, const char* remotePath);
    // Deletes a remote file.
    bool Remove(const char* remotePath);

    int LastError() const { return m_lastError; }
    bool LastErrorIsLocal() const { return m_lastLocal; }
    // The platform's text of the last failure in UTF-8, empty when none.
    const std::string& LastErrorText() const { return m_lastText; }

private:
    struct Request;
    bool Perform(Request& request);
    void Fail(int code, const char* text);
    void FailLocal(int err);
    void ClearError();
    std::string Url(const std::string& path) const;

    void* m_curl;  // CURL easy handle of the open connection
    bool m_ready;
    bool m_noMlsd; // the server refused MLSD: list with LIST
    long m_connectMs;
    long m_responseMs;
    std::string m_host; // as used in URLs (IPv6 in brackets)
    int m_port;
    std::string m_user;
    std::string m_password;
    int m_lastError;
    bool m_lastLocal;
    std::string m_lastText;
    char m_errorBuffer[256]; // libcurl's detail text (CURL_ERROR_SIZE)
};

} // namespace qor
