// FTP client of the scale's image folder.
#include "download/ftp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/FtpSession.h"
#include "platform/Socket.h"
#include "platform/SysText.h"
#include "platform/TextCodec.h"

namespace {

// Limits of the texts and paths the client builds.
constexpr size_t kMaxHost = 15;
constexpr size_t kMaxName = 63;         // a file name, local or remote
// A folder of 127 bytes and a name of 63 make 190, below kMaxPath, so a single-file upload and a
// deletion build remote paths that need no cutting.
constexpr size_t kMaxRemoteFolder = 127; // with its closing '/'
constexpr size_t kMaxPath = 259;        // a pattern or a combined path
constexpr size_t kMaxSystemText = 511;
constexpr size_t kMaxLine = 255;
// One byte of the 1024 is kept for the NUL, which leaves 1023 for text.
constexpr size_t kMaxText = sizeof(ftp::ResultDataTAG::Text) - 1;

// The remote folder as the server takes it: '/' separators, ending in one;
// the image folder when none is given.
std::string RemoteFolder(const char* folder)
{
    if (!folder || !*folder)
        return ftp::kImageFolder;
    std::string out = folder;
    std::replace(out.begin(), out.end(), '\\', '/');
    // The early return for an empty folder guarantees that out has a last character here.
    // "image\new" comes out as "image/new/".
    if (out.back() != '/')
        out += '/';
    return out;
}

// Shortens in place to at most that many bytes; a text within the limit is left as it is.
void Cut(std::string& text, size_t most)
{
    if (text.size() > most)
        text.resize(most);
}

bool HasWildcard(const std::string& name)
{
    return name.find_first_of("*?") != std::string::npos;
}

// Joins a local folder and an entry name with exactly one separator; the
// name alone for the current folder.
std::string LocalJoin(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    // The root folder takes this branch: "/" and "a.bmp" give "/a.bmp", not "//a.bmp".
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

} // namespace

// Only settings are prepared here. The session object is created by the first OpenConnection, so
// constructing an ftp opens no connection.
ftp::ftp()
    : m_hSession(nullptr), m_achHost{}, m_uiLastError(0), m_achUser{}, m_achPassword{}, m_iPort(kDefaultPort),
      m_iConnectMs(10000), m_iResponseMs(20000), m_achFailText{}
{
    // The arrays start zero-filled and at most 63 bytes are copied, so the last byte stays NUL.
    std::strncpy(m_achUser, kDefaultUser, sizeof m_achUser - 1);
    std::strncpy(m_achPassword, kDefaultPassword, sizeof m_achPassword - 1);
}

ftp::~ftp()
{
    CloseSession();
    std::memset(m_achPassword, 0, sizeof m_achPassword);
}

// Deleting a null pointer does nothing, so repeated calls are harmless. The pointer must be reset,
// because OpenConnection creates a new session only when it finds null.
void ftp::CloseSession()
{
    delete m_hSession;
    m_hSession = nullptr;
}

bool ftp::SetLogin(const char* user, const char* password)
{
    // Both texts are checked before either array changes, so a refused password cannot leave a new
    // user name beside the old password. A text of 63 bytes passes and one of 64 is refused, as
    // the NUL would not fit.
    if (!user || !password || strnlen(user, sizeof m_achUser) >= sizeof m_achUser ||
        strnlen(password, sizeof m_achPassword) >= sizeof m_achPassword)
        return false;
    std::memset(m_achUser, 0, sizeof m_achUser);
    std::memset(m_achPassword, 0, sizeof m_achPassword);
    std::strncpy(m_achUser, user, sizeof m_achUser - 1);
    std::strncpy(m_achPassword, password, sizeof m_achPassword - 1);
    return true;
}

bool ftp::SetPort(int port)
{
    if (!qor::PortInRange(port))
        return false;
    m_iPort = port;
    return true;
}

void ftp::SetTimeouts(int connectMs, int responseMs)
{
    // Each value is judged on its own, so one can be changed while the other is kept. The new
    // values reach the session at the next OpenConnection.
    if (connectMs > 0)
        m_iConnectMs = connectMs;
    if (responseMs > 0)
        m_iResponseMs = responseMs;
}

bool ftp::SetHost(const char* host)
{
    // Looking at 16 bytes is enough to tell an address of 15 characters from a longer one. An
    // empty address is accepted and clears the stored one.
    if (!host || strnlen(host, kMaxHost + 1) > kMaxHost)
        return false;
    // The copy below leaves out the NUL; this zero fill provides it.
    std::memset(m_achHost, 0, sizeof m_achHost);
    std::memcpy(m_achHost, host, std::strlen(host));
    return true;
}

// Opens the session when there is none, then connects and logs in. A
// failed session open always leaves its code in m_uiLastError; a failed
// connection only when keepError is set.
bool ftp::OpenConnection(const char* host, bool keepError)
{
    if (!m_hSession) {
        // The non-throwing form gives null when memory runs out, so the failure is reported as a
        // code instead of an exception.
        m_hSession = new (std::nothrow) qor::FtpSession();
        if (!m_hSession) {
            m_uiLastError = qor::FtpSession::kOutOfMemory;
            return false;
        }
        // The code and the text must be taken before CloseSession deletes the object that holds
        // them. With the pointer null again, the next operation starts from a fresh session.
        if (!m_hSession->Ready()) {
            m_uiLastError = static_cast<uint32_t>(m_hSession->LastError());
            SessionFailed();
            CloseSession();
            return false;
        }
    }
    // Set before every connection and not just at creation, so a session kept by FileExists also
    // follows a later SetTimeouts.
    m_hSession->SetTimeouts(m_iConnectMs, m_iResponseMs);
    if (!m_hSession->Connect(host, m_iPort, m_achUser, m_achPassword)) {
        if (keepError)
            m_uiLastError = static_cast<uint32_t>(m_hSession->LastError());
        SessionFailed();
        return false;
    }
    return true;
}

// Null or empty text simply clears the kept reason, which is how the operations start. Text that
// cannot be converted also leaves it empty, so an old reason is never taken for the new one.
void ftp::KeepFailure(const char* utf8)
{
    std::memset(m_achFailText, 0, sizeof m_achFailText);
    std::string text;
    if (!utf8 || !*utf8 || !qor::ModuleLocale().Narrow(utf8, text))
        return;
    Cut(text, sizeof m_achFailText - 1);
    std::memcpy(m_achFailText, text.data(), text.size());
}

void ftp::SessionFailed()
{
    // The session's text must be read while the session exists; without one the kept reason is
    // cleared.
    KeepFailure(m_hSession ? m_hSession->LastErrorText().c_str() : nullptr);
}

void ftp::Failed(int err)
{
    KeepFailure(qor::SystemErrorText(err).c_str());
}

// Counts a failed file and keeps the system's text of its failure (UTF-8):
// bare in Text (a single file), or as the file's line when it fits.
void ftp::AddFailure(ResultDataTAG& result, const char* name, bool bare, const char* reason)
{
    // Counted before the text is looked at, so Bad is right even when the failure has no text or
    // its line finds no room.
    ++result.Bad;
    std::string text;
    if (reason && *reason && qor::ModuleLocale().Narrow(reason, text) && !text.empty()) {
        // The system's texts end in a line break, which separates the lines.
        Cut(text, kMaxSystemText - 2);
        text += "\r\n";
    } else {
        return;
    }
    if (bare) {
        // A single file has one reason, so it replaces the whole of Text and carries no file name.
        Cut(text, kMaxText);
        std::memset(result.Text, 0, sizeof result.Text);
        std::memcpy(result.Text, text.data(), text.size());
        return;
    }
    std::string line = "Файл: ";
    line += name;
    line += "; Ошибка: ";
    line += text;
    Cut(line, kMaxLine);
    size_t used = strnlen(result.Text, sizeof result.Text - 1);
    // A line that does not fit whole is dropped, though a shorter one may still follow. Four lines
    // of 255 bytes take 1020 of the 1023; a fifth would need 1275 and is left out, but still
    // counted.
    if (used + line.size() > kMaxText)
        return;
    std::memcpy(result.Text + used, line.data(), line.size());
    result.Text[used + line.size()] = 0;
}

// The name goes into the listing pattern, so the answer is whether the server lists anything for
// it, a directory included. The overload with a size compares entries itself.
bool ftp::FileExists(const char* name)
{
    KeepFailure(nullptr);
    std::string pattern = kImageFolder;
    pattern += name ? name : "";
    if (pattern.size() > kMaxPath) {
        Failed(ENAMETOOLONG);
        return false;
    }
    std::vector<qor::FtpEntry> entries;
    // ListOnce has already kept the reason of its failure; the ENOENT text below is for a listing
    // that worked and came back empty.
    if (!ListOnce(pattern.c_str(), entries))
        return false;
    if (entries.empty())
        Failed(ENOENT);
    return !entries.empty();
}

bool ftp::FileExists(const char* name, long long size)
{
    KeepFailure(nullptr);
    const std::string wanted = name ? name : "";
    std::string pattern = kImageFolder + wanted;
    // Arguments are refused before a connection is spent on them.
    if (wanted.empty() || pattern.size() > kMaxPath) {
        Failed(wanted.empty() ? ENOENT : ENAMETOOLONG);
        return false;
    }
    // The whole folder is listed: a name is the file's own, never a
    // pattern that other files match.
    std::vector<qor::FtpEntry> entries;
    if (!ListOnce(kImageFolder, entries))
        return false;
    bool found = false;
    // The name must match byte for byte, letter case included, and a directory never counts.
    for (const qor::FtpEntry& e : entries)
        found = found || (!e.directory && e.name == wanted && e.size == size);
    if (!found)
        Failed(ENOENT);
    return found;
}

// Disconnects on both outcomes but keeps the session object for the next operation. The reason is
// read before Disconnect, while the listing is still the session's last action.
bool ftp::ListOnce(const char* pattern, std::vector<qor::FtpEntry>& entries)
{
    if (!OpenConnection(m_achHost, true))
        return false;
    const bool listed = m_hSession->List(pattern, entries);
    if (!listed)
        SessionFailed();
    m_hSession->Disconnect();
    return listed;
}

// Works out the mode from the local path, checks every argument, then connects once for all the
// files. A file that fails is noted in the result and does not stop the others; a reason that
// prevents any attempt goes to the failure text.
bool ftp::Upload(const char* host, const char* path, const char* folder, ResultDataTAG* result)
{
    ResultDataTAG res;
    std::memset(&res, 0, sizeof res);
    KeepFailure(nullptr);

    // Runs once; the loop exists so that break can leave from any check and still reach the
    // closing of the session and the filling of result.
    do {
        if (!path || !*path) {
            Failed(ENOENT);
            break;
        }
        std::string local = path;
        std::replace(local.begin(), local.end(), '\\', '/');

        // Folder, wildcard or single-file mode.
        enum { kSingle, kFolder, kWildcard } mode = kSingle;
        std::string localFolder;
        std::string name;
        // In folder mode name stays empty, so its length check and the wildcard test apply only to
        // the last part of a path that is not a directory.
        if (qor::IsDirectory(local.c_str())) {
            mode = kFolder;
            localFolder = local;
        } else {
            size_t sep = local.rfind('/');
            name = sep == std::string::npos ? local : local.substr(sep + 1);
            if (name.size() > kMaxName) {
                Failed(ENAMETOOLONG);
                break;
            }
            if (HasWildcard(name)) {
                mode = kWildcard;
                if (sep == std::string::npos)
                    localFolder.clear(); // the current folder
                else if (sep == 0)
                    localFolder = "/";
                else
                    localFolder = local.substr(0, sep);
            }
        }

        std::string remoteFolder = RemoteFolder(folder);
        if (remoteFolder.size() > kMaxRemoteFolder) {
            Failed(ENAMETOOLONG);
            break;
        }

        // A host given here serves this upload only; the stored address is not changed.
        const char* server = host && *host ? host : m_achHost;
        if (strnlen(server, kMaxHost + 1) > kMaxHost) {
            Failed(EINVAL);
            break;
        }
        char serverCopy[kMaxHost + 1] = {};
        std::memcpy(serverCopy, server, strnlen(server, kMaxHost));

        if (!OpenConnection(serverCopy, true))
            break;

        if (mode == kSingle) {
            std::string remote = remoteFolder + name;
            // Whether the local file exists is not tested beforehand, so a failure of Put is
            // reported through result and not through LastFailureText.
            if (m_hSession->Put(local.c_str(), remote.c_str()))
                res.Good = 1;
            else
                AddFailure(res, name.c_str(), true, m_hSession->LastErrorText().c_str());
        } else {
            // A folder that cannot be read, or one where nothing matches,
            // sends nothing: that is the reason when no file was tried.
            std::vector<qor::FolderEntry> entries;
            // ENOENT stands for a folder that was read but holds nothing to send; ListFolder gets
            // the address to report its own reason.
            int searchError = ENOENT;
            if (!qor::ListFolder(localFolder.empty() ? "." : localFolder.c_str(), entries, &searchError))
                entries.clear();
            for (const qor::FolderEntry& entry : entries) {
                // Subfolders are skipped, so an upload goes one level deep.
                if (entry.folder)
                    continue;
                if (mode == kWildcard && !qor::FtpWildcardMatch(name.c_str(), entry.name.c_str()))
                    continue;
                // Tested after the wildcard, so a file the mask does not match is not counted as
                // failed.
                if (!entry.named) {
                    // No path of the library can name this file: it is
                    // left out, with the reason.
                    AddFailure(res, entry.name.c_str(), false, qor::SystemErrorText(EILSEQ).c_str());
                    continue;
                }
                std::string localPath = LocalJoin(localFolder, entry.name);
                std::string remote = remoteFolder + entry.name;
                Cut(localPath, kMaxPath);
                Cut(remote, kMaxPath);
                if (m_hSession->Put(localPath.c_str(), remote.c_str()))
                    ++res.Good;
                else
                    AddFailure(res, entry.name.c_str(), false, m_hSession->LastErrorText().c_str());
            }
            // Files that were tried have their reasons in result, so the general reason is set
            // only when both counts are zero.
            if (res.Good == 0 && res.Bad == 0)
                Failed(searchError);
        }
        m_hSession->Disconnect();
    } while (false);

    // Reached on every path, also after a refused argument, so a session left by FileExists ends
    // here too.
    CloseSession();
    if (result)
        *result = res;
    // Partial success is enough: 3 sent and 2 failed returns true, where Delete with the same
    // counts returns false.
    return res.Good >= 1;
}

// Lists the files the mask matches, then removes them one by one over the same connection, going
// on after a failure.
bool ftp::Delete(const char* folder, const char* mask, ResultDataTAG* result)
{
    ResultDataTAG res;
    std::memset(&res, 0, sizeof res);

    KeepFailure(nullptr);

    do {
        std::string remoteFolder = RemoteFolder(folder);
        if (remoteFolder.size() > kMaxRemoteFolder) {
            Failed(ENAMETOOLONG);
            break;
        }
        // With an empty mask the pattern would be the bare folder, which lists everything in it,
        // and every file would be deleted.
        if (!mask || !*mask) {
            Failed(ENOENT);
            break;
        }
        std::string pattern = remoteFolder + mask;
        if (pattern.size() > kMaxPath) {
            Failed(ENAMETOOLONG);
            break;
        }
        // A failed connection leaves its text but not its code: m_uiLastError keeps its earlier
        // value.
        if (!OpenConnection(m_achHost, false))
            break;
        std::vector<qor::FtpEntry> entries;
        if (!m_hSession->List(pattern.c_str(), entries)) {
            SessionFailed();
        } else {
            for (const qor::FtpEntry& e : entries) {
                if (e.directory)
                    continue;
                std::string name = e.name;
                Cut(name, kMaxName);
                std::string remote = remoteFolder + name;
                if (m_hSession->Remove(remote.c_str()))
                    ++res.Good;
                else
                    AddFailure(res, name.c_str(), false, m_hSession->LastErrorText().c_str());
            }
            if (res.Good == 0 && res.Bad == 0)
                Failed(ENOENT); // no file matched
        }
        m_hSession->Disconnect();
    } while (false);

    CloseSession();
    if (result)
        *result = res;
    // Only a deletion that removed something and failed nowhere succeeds.
    return res.Good > 0 && res.Bad == 0;
}
