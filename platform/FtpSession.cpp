#include "platform/FtpSession.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>

#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/SysText.h"

namespace qor {

static_assert(static_cast<int>(FtpSession::kOutOfMemory) == static_cast<int>(CURLE_OUT_OF_MEMORY), "libcurl's out-of-memory code");

namespace {

// A listing larger than this is refused rather than held in memory.
constexpr size_t kMaxListing = 8u * 1024u * 1024u;

CURL* Handle(void* p)
{
    return static_cast<CURL*>(p);
}

size_t Collect(char* data, size_t size, size_t count, void* user)
{
    std::string* sink = static_cast<std::string*>(user);
    size_t n = size * count;
    if (sink->size() + n > kMaxListing)
        return 0; // ends the transfer with a write error
    sink->append(data, n);
    return n;
}

size_t Supply(char* data, size_t size, size_t count, void* user)
{
    return std::fread(data, size, count, static_cast<FILE*>(user));
}

bool HostValid(const char* host)
{
    if (!host || !*host)
        return false;
    for (const char* p = host; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                  c == '-' || c == '_' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}

bool HasControl(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

bool IsMonth(const std::string& t)
{
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    if (t.size() != 3)
        return false;
    char low[4];
    for (int i = 0; i < 3; ++i) {
        char c = t[static_cast<size_t>(i)];
        low[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    low[3] = 0;
    for (const char* m : months)
        if (std::strcmp(low, m) == 0)
            return true;
    return false;
}

bool AllDigits(const std::string& t)
{
    if (t.empty())
        return false;
    for (char c : t)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A size as a listing writes it: decimal digits only; -1 for anything
// else, or a number too large to be a file's.
long long SizeOf(const std::string& t)
{
    if (!AllDigits(t) || t.size() > 18)
        return -1;
    long long n = 0;
    for (char c : t)
        n = n * 10 + (c - '0');
    return n;
}

struct Token {
    std::string text;
    size_t end; // position just past the token in the line
};

std::vector<Token> Tokens(const std::string& line, size_t most)
{
    std::vector<Token> out;
    size_t i = 0;
    while (i < line.size() && out.size() < most) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        size_t b = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        out.push_back(Token{line.substr(b, i - b), i});
    }
    return out;
}

// One line of an MLSD listing: "fact=value;fact=value; name".
bool ParseMlsd(const std::string& line, FtpEntry& entry, bool& skip)
{
    skip = false;
    size_t space = line.find(' ');
    if (space == std::string::npos)
        return false;
    std::string facts = line.substr(0, space);
    entry.name = line.substr(space + 1);
    entry.directory = false;
    entry.size = -1;
    size_t pos = 0;
    while (pos < facts.size()) {
        size_t semi = facts.find(';', pos);
        if (semi == std::string::npos)
            semi = facts.size();
        std::string fact = facts.substr(pos, semi - pos);
        pos = semi + 1;
        size_t eq = fact.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = fact.substr(0, eq);
        std::string value = fact.substr(eq + 1);
        for (char& c : key)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        for (char& c : value)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        if (key == "type") {
            if (value == "cdir" || value == "pdir")
                skip = true;
            else if (value == "dir")
                entry.directory = true;
        } else if (key == "size") {
            entry.size = SizeOf(value);
        }
    }
    return !entry.name.empty();
}

// One line of a LIST listing, in the Unix form ("drwxr-xr-x 2 u g 4096 Jan
// 1 10:00 name") or the DOS form ("01-02-23  10:00AM  <DIR>  name").
bool ParseList(const std::string& line, FtpEntry& entry)
{
    std::vector<Token> t = Tokens(line, 12);
    if (t.size() < 4)
        return false;
    const std::string& first = t[0].text;
    // DOS form.
    if (first.size() >= 8 && first[0] >= '0' && first[0] <= '9' && first.find('-') != std::string::npos) {
        size_t b = t[2].end;
        while (b < line.size() && (line[b] == ' ' || line[b] == '\t'))
            ++b;
        if (b >= line.size())
            return false;
        entry.name = line.substr(b);
        entry.directory = t[2].text == "<DIR>";
        entry.size = entry.directory ? -1 : SizeOf(t[2].text);
        return true;
    }
    // Unix form: the name follows the month, the day and the time or year.
    if (first.size() < 10 || std::strchr("-dlcbps", first[0]) == nullptr)
        return false;
    for (size_t i = 1; i + 2 < t.size(); ++i) {
        if (!IsMonth(t[i].text) || !AllDigits(t[i + 1].text))
            continue;
        size_t b = t[i + 2].end;
        if (b >= line.size())
            return false;
        entry.name = line.substr(b + 1);
        entry.directory = first[0] == 'd';
        // The size stands before the month.
        entry.size = i >= 2 && first[0] == '-' ? SizeOf(t[i - 1].text) : -1;
        if (first[0] == 'l') {
            size_t arrow = entry.name.find(" -> ");
            if (arrow != std::string::npos)
                entry.name.resize(arrow);
        }
        return !entry.name.empty();
    }
    return false;
}

bool WildMatch(const char* p, const char* n)
{
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*n) {
        if (*p == '*') {
            star = p++;
            resume = n;
        } else if (*p == '?' || *p == *n) {
            ++p;
            ++n;
        } else if (star) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*')
        ++p;
    return *p == 0;
}

} // namespace

bool FtpWildcardMatch(const char* pattern, const char* name)
{
    if (!pattern || !*pattern)
        return true;
    return WildMatch(pattern, name ? name : "");
}

struct FtpSession::Request {
    enum Kind { kLogin, kList, kPut, kRemove } kind = kLogin;
    std::string url;
    const char* listCommand = nullptr; // null: LIST
    std::string* sink = nullptr;
    FILE* source = nullptr;
    curl_off_t size = 0;
    curl_slist* postQuote = nullptr;
};

FtpSession::FtpSession()
    : m_curl(nullptr), m_ready(false), m_noMlsd(false), m_connectMs(10000), m_responseMs(20000), m_port(21),
      m_lastError(0), m_lastLocal(false), m_errorBuffer{}
{
    CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    m_ready = rc == CURLE_OK;
    if (!m_ready)
        Fail(rc, nullptr);
}

FtpSession::~FtpSession()
{
    Disconnect();
    if (m_ready)
        curl_global_cleanup();
}

void FtpSession::SetTimeouts(long connectMs, long responseMs)
{
    if (connectMs > 0)
        m_connectMs = connectMs;
    if (responseMs > 0)
        m_responseMs = responseMs;
}

void FtpSession::ClearError()
{
    m_lastError = 0;
    m_lastLocal = false;
    m_lastText.clear();
}

void FtpSession::Fail(int code, const char* text)
{
    m_lastError = code;
    m_lastLocal = false;
    if (text && *text) {
        m_lastText = text;
        while (!m_lastText.empty() && (m_lastText.back() == '\n' || m_lastText.back() == '\r'))
            m_lastText.pop_back();
    } else {
        m_lastText = curl_easy_strerror(static_cast<CURLcode>(code));
    }
}

void FtpSession::FailLocal(int err)
{
    m_lastError = err;
    m_lastLocal = true;
    m_lastText = SystemErrorText(err);
}

bool FtpSession::Connect(const char* host, int port, const char* user, const char* password)
{
    Disconnect();
    ClearError();
    if (!m_ready) {
        Fail(CURLE_FAILED_INIT, nullptr);
        return false;
    }
    if (!HostValid(host) || !PortInRange(port)) {
        Fail(CURLE_URL_MALFORMAT, nullptr);
        return false;
    }
    m_host = std::strchr(host, ':') ? std::string("[") + host + "]" : std::string(host);
    m_port = port;
    m_user = user ? user : "";
    m_password = password ? password : "";
    m_curl = curl_easy_init();
    if (!m_curl) {
        Fail(CURLE_FAILED_INIT, nullptr);
        return false;
    }
    Request r;
    r.kind = Request::kLogin;
    r.url = Url("");
    if (!Perform(r)) {
        int code = m_lastError;
        std::string text = m_lastText;
        Disconnect();
        m_lastError = code;
        m_lastText = text;
        return false;
    }
    return true;
}

void FtpSession::Disconnect()
{
    if (m_curl) {
        curl_easy_cleanup(Handle(m_curl));
        m_curl = nullptr;
    }
    // Forget the secret as soon as the connection ends.
    if (!m_password.empty()) {
        std::memset(&m_password[0], 0, m_password.size());
        m_password.clear();
    }
}

std::string FtpSession::Url(const std::string& path) const
{
    std::string url = "ftp://" + m_host + ":" + std::to_string(m_port) + "/";
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > pos) {
            char* part = curl_easy_escape(Handle(m_curl), path.data() + pos, static_cast<int>(end - pos));
            if (part) {
                url += part;
                curl_free(part);
            }
        }
        if (slash == std::string::npos)
            break;
        url += '/';
        pos = slash + 1;
    }
    return url;
}

bool FtpSession::Perform(Request& r)
{
    CURL* h = Handle(m_curl);
    if (!h) {
        Fail(CURLE_FAILED_INIT, nullptr);
        return false;
    }
    // Options are set anew for every request; the connection stays.
    curl_easy_reset(h);
    m_errorBuffer[0] = 0;
    long responseS = (m_responseMs + 999) / 1000;
    curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
#if CURL_AT_LEAST_VERSION(7, 85, 0)
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
#else
    curl_easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_FTP));
#endif
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_USERNAME, m_user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, m_password.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, m_connectMs);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, responseS);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, responseS);
    // Passive mode, data connections only to the server's own address.
    curl_easy_setopt(h, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    curl_easy_setopt(h, CURLOPT_FTPPORT, static_cast<char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);

    switch (r.kind) {
    case Request::kLogin:
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, m_connectMs + 2 * m_responseMs);
        break;
    case Request::kList:
        if (r.listCommand)
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.listCommand);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, r.sink);
        break;
    case Request::kPut:
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, Supply);
        curl_easy_setopt(h, CURLOPT_READDATA, r.source);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, r.size);
        break;
    case Request::kRemove:
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(h, CURLOPT_POSTQUOTE, r.postQuote);
        break;
    }
    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        Fail(rc, m_errorBuffer);
        return false;
    }
    ClearError();
    return true;
}

bool FtpSession::List(const char* pattern, std::vector<FtpEntry>& entries)
{
    entries.clear();
    std::string pat = pattern ? pattern : "";
    size_t slash = pat.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : pat.substr(0, slash + 1);
    std::string mask = slash == std::string::npos ? pat : pat.substr(slash + 1);
    if (!m_curl) {
        Fail(CURLE_FAILED_INIT, nullptr);
        return false;
    }
    if (HasControl(pat)) {
        Fail(CURLE_URL_MALFORMAT, nullptr);
        return false;
    }
    std::string listing;
    Request r;
    r.kind = Request::kList;
    r.url = Url(folder);
    r.sink = &listing;
    bool mlsd = !m_noMlsd;
    r.listCommand = mlsd ? "MLSD" : nullptr;
    bool ok = Perform(r);
    if (!ok && mlsd && m_lastError == CURLE_FTP_COULDNT_RETR_FILE) {
        long reply = 0;
        curl_easy_getinfo(Handle(m_curl), CURLINFO_RESPONSE_CODE, &reply);
        if (reply >= 500 && reply <= 504) {
            // The server does not know MLSD: its LIST will do.
            m_noMlsd = true;
            mlsd = false;
            listing.clear();
            r.listCommand = nullptr;
            ok = Perform(r);
        }
    }
    if (!ok)
        return false;

    size_t pos = 0;
    while (pos < listing.size()) {
        size_t nl = listing.find('\n', pos);
        if (nl == std::string::npos)
            nl = listing.size();
        std::string line = listing.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        FtpEntry e;
        bool skip = false;
        bool parsed = mlsd ? ParseMlsd(line, e, skip) : ParseList(line, e);
        if (!parsed || skip || e.name == "." || e.name == "..")
            continue;
        if (FtpWildcardMatch(mask.c_str(), e.name.c_str()))
            entries.push_back(e);
    }
    return true;
}

bool FtpSession::Put(const char* localPath, const char* remotePath)
{
    if (!m_curl) {
        Fail(CURLE_FAILED_INIT, nullptr);
        return false;
    }
    if (!localPath || !*localPath) {
        FailLocal(ENOENT);
        return false;
    }
    std::string remote = remotePath ? remotePath : "";
    if (remote.empty() || remote.back() == '/' || HasControl(remote)) {
        Fail(CURLE_URL_MALFORMAT, nullptr);
        return false;
    }
    // A special file must not stall the caller: only regular files are sent.
    long long size = 0;
    int err = 0;
    FILE* f = OpenRegularFile(localPath, &size, &err);
    if (!f) {
        FailLocal(err);
        return false;
    }
    Request r;
    r.kind = Request::kPut;
    r.url = Url(remote);
    r.source = f;
    r.size = static_cast<curl_off_t>(size);
    bool ok = Perform(r);
    std::fclose(f);
    return ok;
}

bool FtpSession::Remove(const char* remotePath)
{
    if (!m_curl) {
        Fail(CURLE_FAILED_INIT, nullptr);
        return false;
    }
    std::string remote = remotePath ? remotePath : "";
    size_t slash = remote.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : remote.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? remote : remote.substr(slash + 1);
    // The name goes into a command line of its own: no line breaks.
    if (name.empty() || HasControl(remote)) {
        Fail(CURLE_URL_MALFORMAT, nullptr);
        return false;
    }
    std::string command = "DELE " + name;
    curl_slist* list = curl_slist_append(nullptr, command.c_str());
    if (!list) {
        Fail(CURLE_OUT_OF_MEMORY, nullptr);
        return false;
    }
    Request r;
    r.kind = Request::kRemove;
    r.url = Url(folder);
    r.postQuote = list;
    bool ok = Perform(r);
    curl_slist_free_all(list);
    return ok;
}

} // namespace qor
