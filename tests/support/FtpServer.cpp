/*
 * Runs an FTP server for tests as a child Python process, with its files, command log and error
 * output in a new temporary folder. Start makes the folder, spawns the script, reads the port it
 * prints and accepts it only after a greeting; a failure is left as text in m_error, not thrown.
 * The file helpers work on the served folder directly, not by FTP, while Commands and HasCommand
 * read the server's log. The destructor ends the child and then removes the folder.
 */
#include "support/FtpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "download/ftp.h"

extern char** environ;

namespace qortest {

namespace {

const char kPython[] = "/usr/bin/python3";
const char kScript[] = QOR_SOURCE_DIR "/tests/support/ftp_server.py";

// nftw calls this for each entry; remove takes files and empty folders alike, and a nonzero result
// stops the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

uint64_t NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Reads one line from fd within the deadline.
bool ReadLine(int fd, std::string& line, uint64_t deadline)
{
    line.clear();
    for (;;) {
        uint64_t now = NowMs();
        if (now >= deadline)
            return false;
        struct pollfd p{fd, POLLIN, 0};
        // The wait is worked out anew in each pass, so slow bytes or interrupted calls do not
        // stretch the deadline.
        int r = poll(&p, 1, static_cast<int>(deadline - now));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        char c;
        // One byte per read, so nothing after the newline is consumed. End of input before a
        // newline is a failure, which reveals a server that died without waiting out the deadline.
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

// Connects to the server and reads its greeting.
bool Greets(int port, uint64_t deadline)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    struct sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (connect(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0) {
        std::string line;
        // Closing without a command leaves the command log empty.
        ok = ReadLine(s, line, deadline) && line.compare(0, 3, "220") == 0;
    }
    close(s);
    return ok;
}

void MakeDirs(const std::string& path)
{
    // Starting at 1 skips the leading slash: "/tmp/a/b" makes /tmp, /tmp/a and /tmp/a/b. For a
    // folder that exists mkdir fails, and that is ignored.
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
}

} // namespace

FtpServer::Options::Options() : user(ftp::kDefaultUser), password(ftp::kDefaultPassword) {}

FtpServer::FtpServer()
{
    Start(Options());
}

FtpServer::FtpServer(const Options& options)
{
    Start(options);
}

void FtpServer::Start(const Options& options)
{
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/qorftp.XXXXXX";
    if (!mkdtemp(&tmpl[0])) {
        m_error = "mkdtemp failed";
        return;
    }
    // Set only once the folder exists, because the destructor deletes whatever m_base names.
    m_base = tmpl;
    m_root = m_base + "/root";
    m_log = m_base + "/commands.log";
    std::string err = m_base + "/server.err";
    MakeDirs(m_root + "/image");

    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        m_error = "pipe failed";
        return;
    }
    // The server's standard input: it ends when this end closes, also when
    // the test process dies.
    int lifeline[2];
    if (pipe2(lifeline, O_CLOEXEC) != 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        m_error = "pipe failed";
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The copies made by dup2 lack the close-on-exec flag of the pipe ends, so they survive into
    // the server as its standard streams. Errors go to a file, which cannot fill up and stall the
    // server as an unread pipe could.
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, lifeline[0], 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // The tests' own sockets (fake scales, listeners) stay out of the server.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif

    // Isolated (-I): no PYTHON* variable, user site-packages or the
    // script's folder changes which packages serve; -B writes no bytecode.
    std::vector<std::string> args = {kPython, "-I", "-B", kScript, "--root", m_root, "--user", options.user,
                                     "--log", m_log};
    if (!options.mlsd)
        args.push_back("--no-mlsd");
    for (const std::string& name : options.refuseDelete) {
        args.push_back("--refuse-dele");
        args.push_back(name);
    }
    // The pointers lead into the strings of args, as those of envp do into env, so neither vector
    // may change once its pointers are taken.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    // The password goes by the environment, never on the command line.
    std::vector<std::string> env;
    // An inherited QOR_FTP_PASSWORD is left out so that the child gets a single value; 17 is the
    // length of the name with its '='.
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "QOR_FTP_PASSWORD=", 17) != 0)
            env.emplace_back(*e);
    env.push_back("QOR_FTP_PASSWORD=" + options.password);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, kPython, &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent must close its copy of the writing end, or ReadLine would see no end of input
    // when the server exits early.
    close(pipefd[1]);
    close(lifeline[0]);
    if (rc != 0) {
        close(pipefd[0]);
        close(lifeline[1]);
        m_error = std::string("cannot start ") + kPython + ": " + std::strerror(rc);
        return;
    }
    // Stored before the server has proved to work, so that the destructor also ends one that never
    // greets.
    m_pid = pid;
    m_lifeline = lifeline[1];

    uint64_t deadline = NowMs() + 15000;
    std::string line;
    int port = 0;
    if (ReadLine(pipefd[0], line, deadline) && std::sscanf(line.c_str(), "PORT %d", &port) == 1 && port > 0 &&
        Greets(port, deadline)) {
        m_port = port;
    } else {
        std::string text;
        if (FILE* f = std::fopen(err.c_str(), "rb")) {
            char buf[2048];
            size_t n = std::fread(buf, 1, sizeof buf, f);
            text.assign(buf, n);
            std::fclose(f);
        }
        m_error = "the FTP server did not start: " + text;
    }
    close(pipefd[0]);
}

FtpServer::~FtpServer()
{
    if (m_lifeline >= 0)
        close(m_lifeline);
    if (m_pid > 0) {
        // The child is killed and reaped before the folder goes, so it cannot add files during the
        // removal.
        kill(m_pid, SIGKILL);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // FTW_DEPTH visits the contents before their folder, which must be empty to be removed;
    // FTW_PHYS keeps the walk from following symbolic links out of the folder.
    if (!m_base.empty())
        nftw(m_base.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string FtpServer::Path(const std::string& remote) const
{
    return m_root + "/" + remote;
}

bool FtpServer::HasFile(const std::string& remote) const
{
    struct stat st{};
    return stat(Path(remote).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file that cannot be opened reads as empty; HasFile tells a missing file from an empty one.
std::string FtpServer::ReadFile(const std::string& remote) const
{
    std::string out;
    if (FILE* f = std::fopen(Path(remote).c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

void FtpServer::PutFile(const std::string& remote, const std::string& content) const
{
    std::string path = Path(remote);
    // Path puts a '/' before the remote name, so a slash is always found: "image/a.png" creates
    // the image folder first.
    size_t slash = path.rfind('/');
    MakeDirs(path.substr(0, slash));
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
}

void FtpServer::MakeDir(const std::string& remote) const
{
    MakeDirs(Path(remote));
}

std::vector<std::string> FtpServer::List(const std::string& folder) const
{
    std::vector<std::string> names;
    std::string path = folder.empty() ? m_root : Path(folder);
    if (DIR* d = opendir(path.c_str())) {
        while (struct dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat st{};
            if (stat((path + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                name += '/';
            names.push_back(name);
        }
        closedir(d);
    }
    // readdir gives no set order, so the names are sorted. The added '/' takes part: "a.txt" comes
    // before "a/".
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> FtpServer::Commands() const
{
    std::vector<std::string> out;
    std::string text;
    if (FILE* f = std::fopen(m_log.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // A last line without its newline still counts: "A\nB" gives A and B.
        if (nl == std::string::npos)
            nl = text.size();
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

bool FtpServer::HasCommand(const std::string& prefix) const
{
    // The log is read afresh on each call, and the match is case-sensitive from the start of a
    // line.
    for (const std::string& c : Commands())
        if (c.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

} // namespace qortest
