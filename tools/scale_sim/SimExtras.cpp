// The simulated scale's image folder server and its sales push.
#include "SimExtras.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "download/ftp.h"

namespace sim {

std::string Stamp()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    std::tm t;
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000));
    return buf;
}

// ---------------------------------------------------------------- FTP server

namespace {

const char kPython[] = "/usr/bin/python3";

// Reads what fd holds now into text (at most limit bytes in all); false at
// its end or on an error.
bool Drain(int fd, std::string& text, size_t limit)
{
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0)
        return false;
    text.append(buf, std::min(static_cast<size_t>(n), limit - std::min(limit, text.size())));
    return true;
}

// The scale's FTP server takes names in cp1251, as the driver sends them:
// commands, replies and listings are cp1251 on the wire, and a picture
// "яблоко.png" lies on disk under its own name (in UTF-8).
const char kFtpScript[] =
    "import logging, os, sys\n"
    "from pyftpdlib.authorizers import DummyAuthorizer\n"
    "from pyftpdlib.filesystems import AbstractedFS\n"
    "from pyftpdlib.handlers import FTPHandler\n"
    "from pyftpdlib.servers import FTPServer\n"
    "logging.basicConfig(level=logging.CRITICAL)\n"
    "W = 'cp1251'\n"
    "class FS(AbstractedFS):\n"
    "    def format_list(self, *a, **k):\n"
    "        for l in AbstractedFS.format_list(self, *a, **k):\n"
    "            yield l.decode('utf8', 'replace').encode(W, 'replace')\n"
    "    def format_mlsx(self, *a, **k):\n"
    "        for l in AbstractedFS.format_mlsx(self, *a, **k):\n"
    "            yield l.decode('utf8', 'replace').encode(W, 'replace')\n"
    "class Handler(FTPHandler):\n"
    "    abstracted_fs = FS\n"
    "    def decode(self, data):\n"
    "        return data.decode(W, self.unicode_errors)\n"
    "    def push(self, s):\n"
    "        super(FTPHandler, self).push(s.encode(W, 'replace'))\n"
    "a = DummyAuthorizer()\n"
    "a.add_user(os.environ['SIM_FTP_USER'], os.environ.get('SIM_FTP_PASSWORD', ''), sys.argv[1],"
    " perm='elradfmwMT')\n"
    "h = Handler\n"
    "h.authorizer = a\n"
    "h.banner = 'scale image folder'\n"
    "s = FTPServer((sys.argv[2], 0), h)\n"
    "os.dup2(int(sys.argv[3]), 2)\n"
    "os.close(int(sys.argv[3]))\n"
    "sys.stdout.write('PORT %d\\n' % s.socket.getsockname()[1])\n"
    "sys.stdout.flush()\n"
    "s.serve_forever(handle_exit=True)\n";

// Marks every descriptor above standard error except keep (none when it
// is below 3) close-on-exec. Only system calls: it runs between fork and
// exec.
void CloseOnExecAllBut(int keep)
{
    const unsigned k = static_cast<unsigned>(keep);
    const bool marked = keep < 3 ? close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0
                                 : (k == 3 || close_range(3, k - 1, CLOSE_RANGE_CLOEXEC) == 0) &&
                                       close_range(k + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0;
    if (marked)
        return;
    // A kernel without that call: every number up to the limit.
    long limit = sysconf(_SC_OPEN_MAX);
    if (limit < 0 || limit > 65536)
        limit = 65536;
    for (int fd = 3; fd < limit; ++fd)
        if (fd != keep)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
}

} // namespace

bool FtpServer::MakeRoot(const std::string& root, std::string* error)
{
    for (const std::string& folder : {root, root + "/image"}) {
        if (mkdir(folder.c_str(), 0755) == 0)
            continue;
        const int err = errno;
        struct stat st;
        if (err == EEXIST && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        *error = "the folder " + folder + " cannot be made: " +
                 (err == EEXIST ? std::string("something else has its name") : std::strerror(err));
        return false;
    }
    return true;
}

int FtpServer::Start(const std::string& address, const std::string& root, std::string* error)
{
    // The helper's standard output gives its port; its standard error goes
    // through errs until it serves (to say why it did not), then back to
    // the simulator's own.
    int out[2];
    int errs[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = std::strerror(errno);
        return 0;
    }
    if (pipe2(errs, O_CLOEXEC) != 0) {
        *error = std::strerror(errno);
        close(out[0]);
        close(out[1]);
        return 0;
    }
    const char* password = std::getenv("QOR_FTP_PASSWORD");
    std::string user = ftp::kDefaultUser;
    std::string pass = password ? password : ftp::kDefaultPassword;
    pid_t pid = fork();
    if (pid < 0) {
        *error = std::strerror(errno);
        for (int fd : {out[0], out[1], errs[0], errs[1]})
            close(fd);
        return 0;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int ownErrors = fcntl(2, F_DUPFD, 10);
        dup2(out[1], 1);
        dup2(errs[1], 2);
        for (int fd : {out[0], out[1], errs[0], errs[1]})
            close(fd);
        // The helper gets its standard descriptors and the simulator's
        // standard error, nothing else: whatever else is open here (the
        // command port's socket among them) is closed on exec.
        CloseOnExecAllBut(ownErrors);
        setenv("SIM_FTP_USER", user.c_str(), 1);
        setenv("SIM_FTP_PASSWORD", pass.c_str(), 1);
        const std::string ownErrorsFd = std::to_string(ownErrors);
        // The interpreter's full name as argv[0], so that it never looks
        // itself up on PATH (and finds a virtualenv's pyvenv.cfg there),
        // and -I: PYTHON* variables, user site-packages and the current
        // folder count for nothing.
        execl(kPython, kPython, "-I", "-c", kFtpScript, root.c_str(), address.c_str(), ownErrorsFd.c_str(),
              static_cast<char*>(nullptr));
        std::fprintf(stderr, "cannot run %s: %s\n", kPython, std::strerror(errno));
        _exit(127);
    }
    close(out[1]);
    close(errs[1]);
    m_pid = pid;
    std::string line;
    std::string said;
    bool outOpen = true;
    bool errsOpen = true;
    const size_t kSaidLimit = 4096;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (line.find('\n') == std::string::npos && (outOpen || errsOpen) &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errsOpen ? errs[0] : -1, POLLIN, 0}};
        if (poll(p, 2, 200) <= 0)
            continue;
        if (outOpen && (p[0].revents & (POLLIN | POLLHUP | POLLERR)))
            outOpen = Drain(out[0], line, kSaidLimit);
        if (errsOpen && (p[1].revents & (POLLIN | POLLHUP | POLLERR)))
            errsOpen = Drain(errs[0], said, kSaidLimit);
    }
    close(out[0]);
    close(errs[0]);
    int port = 0;
    if (std::sscanf(line.c_str(), "PORT %d", &port) == 1 && port > 0)
        return port;

    const bool running = outOpen || errsOpen;
    int status = 0;
    if (running)
        kill(m_pid, SIGTERM);
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
        said.pop_back();
    *error = std::string(kPython) + " with pyftpdlib ";
    if (running)
        *error += "did not answer within 15 s";
    else if (WIFEXITED(status))
        *error += "ended with exit status " + std::to_string(WEXITSTATUS(status));
    else
        *error += "ended by signal " + std::to_string(WTERMSIG(status));
    *error += said.empty() ? ", printing nothing" : ", printing:\n" + said;
    return 0;
}

void FtpServer::Stop()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
}

// ------------------------------------------------------------------- sales

namespace {

void Put(std::string& m, size_t at, uint32_t value, unsigned width)
{
    for (unsigned k = 0; k < width; ++k)
        m[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
}

void PutText(std::string& m, size_t at, const std::string& text, size_t width, char pad)
{
    for (size_t k = 0; k < width; ++k)
        m[at + k] = k < text.size() ? text[k] : pad;
}

// A 127-byte sale of the binary-frame scales.
std::string Sale40(uint32_t number, const Product& p, uint32_t weight)
{
    std::string m(127, '\0');
    m[0] = 'W';
    m[1] = 'T';
    Put(m, 2, number, 4);
    m[6] = ',';
    Put(m, 7, 114, 2);
    m[9] = ':';
    Put(m, 10, number, 4);
    m[14] = 1; // store
    Put(m, 15, p.dept, 2);
    Put(m, 17, p.group, 2);
    m[19] = 1; // scale number
    m[20] = 3;
    m[21] = static_cast<char>(p.type);
    m[22] = 1; // clerk
    Put(m, 23, p.plu, 4);
    uint32_t price = p.priceFix ? p.priceFix : p.price;
    uint32_t cost = p.type == 2 || p.priceFix ? price : static_cast<uint32_t>(uint64_t(price) * weight / 1000);
    Put(m, 27, p.type == 2 ? 0 : weight, 4);
    Put(m, 31, 1, 4);
    Put(m, 35, p.type == 2 ? 1 : 0, 2);
    Put(m, 37, p.tare, 4);
    Put(m, 41, price, 4);
    Put(m, 45, cost, 4);
    Put(m, 49, p.code, 4);
    time_t now = time(nullptr);
    std::tm t;
    localtime_r(&now, &t);
    m[53] = static_cast<char>(t.tm_year % 100);
    m[54] = static_cast<char>(t.tm_mon + 1);
    m[55] = static_cast<char>(t.tm_mday);
    m[56] = static_cast<char>(t.tm_hour);
    m[57] = static_cast<char>(t.tm_min);
    char barcode[32];
    std::snprintf(barcode, sizeof barcode, "22%05u%05u00000000", p.plu % 100000, cost % 100000);
    PutText(m, 59, barcode, 20, '0');
    Put(m, 79, number, 4);
    PutText(m, 92, p.name1, 32, '\0');
    m[124] = ':';
    m[125] = static_cast<char>(Sum8(m, 2, 125));
    m[126] = '\r';
    return m;
}

// A 124-byte sale of the text-frame scales.
std::string Sale20(uint32_t number, const Product& p, uint32_t weight)
{
    std::string m(124, '\0');
    PutText(m, 0, "T00F070,02L06D:", 15, ' ');
    char header[40];
    std::snprintf(header, sizeof header, "SIM-SCALE-01 SALE %06u", number);
    PutText(m, 15, header, 35, ' ');
    PutText(m, 51, "0001", 4, ' ');
    char tail[8];
    std::snprintf(tail, sizeof tail, "%06u", number % 1000000);
    PutText(m, 56, tail, 6, ' ');
    m[63] = 1; // sale
    m[64] = 1; // scale id
    m[65] = static_cast<char>(number & 0xFF);
    m[67] = static_cast<char>(p.type);
    m[68] = static_cast<char>(p.dept);
    Put(m, 69, p.plu, 4);
    m[73] = static_cast<char>(p.group);
    m[74] = 1;
    Put(m, 75, p.code, 4);
    uint32_t price = p.priceFix ? p.priceFix : p.price;
    uint32_t cost = p.type == 2 || p.priceFix ? price : static_cast<uint32_t>(uint64_t(price) * weight / 1000);
    Put(m, 79, p.type == 2 ? 0 : weight, 4);
    Put(m, 83, 1, 2);
    Put(m, 85, p.type == 2 ? 1 : 0, 2);
    Put(m, 87, price, 4);
    Put(m, 91, cost, 4);
    Put(m, 99, 1, 2);
    Put(m, 101, number, 4);
    Put(m, 111, number, 4);
    Put(m, 119, p.tare, 4);
    return m;
}

int Connect(const std::string& address, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &sin.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The pause before a sale that was not acknowledged goes again.
const int kAgainMs = 250;

// Waits ms, or less when stop is set; false when it is.
bool Pause(int ms, const std::atomic<bool>& stop)
{
    for (int waited = 0; waited < ms && !stop; waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, ms - waited)));
    return !stop;
}

// Whether a connection is done with before a sale goes on it: the peer
// closed it, it failed, or it holds bytes that no sale asked for.
bool Spent(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// Whether the answer acknowledges the sale with the number: the binary
// acknowledgement carries its transaction number, the text one its tail.
bool Acknowledges(const std::string& ack, int model, uint32_t number)
{
    if (model <= 3)
        return ack.size() == 17 && ack[0] == 'G' && ack[1] == 'r' && GetLE(ack, 10, 4) == number;
    char tail[16];
    std::snprintf(tail, sizeof tail, ".%06u.", number % 1000000);
    return ack.compare(0, 15, "i00F070,02L035:") == 0 && ack.find(tail, 15) != std::string::npos;
}

// Reads an acknowledgement: bytes until 80 ms of silence, at most 1 s.
std::string ReadAck(int fd, bool* closed)
{
    std::string ack;
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        int wait = ack.empty() ? 1000 : 80;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, wait) <= 0)
            break;
        char buf[256];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            *closed = true;
            break;
        }
        ack.append(buf, static_cast<size_t>(n));
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(1))
            break;
    }
    return ack;
}

} // namespace

PushCounts PushSales(const std::string& address, int port, int model, int count, int intervalMs,
                     const Protocol& protocol, std::mutex& lock, const std::atomic<bool>& stop)
{
    PushCounts counts;
    int fd = -1;
    for (int i = 1; i <= count && Pause(intervalMs, stop); ++i) {
        Product p;
        {
            std::lock_guard<std::mutex> hold(lock);
            const auto& products = protocol.Products();
            if (products.empty()) {
                p.dept = 1;
                p.plu = 1;
                p.type = 1;
                p.price = 12000;
                p.name1 = "Test product";
            } else {
                auto it = products.begin();
                std::advance(it, static_cast<long>(static_cast<size_t>(i - 1) % products.size()));
                p = it->second;
            }
        }
        const uint32_t number = static_cast<uint32_t>(i);
        uint32_t weight = 500 + number * 37;
        const std::string message = model <= 3 ? Sale40(number, p, weight) : Sale20(number, p, weight);
        // The scale keeps the sale until it is acknowledged: after a
        // connection that the receiver closed (it closes one after 2048 ms
        // without a message), a refused connection or an answer that is no
        // acknowledgement of it, the sale goes again on a new connection.
        int sends = 0;
        bool acknowledged = false;
        bool refusedSaid = false;
        for (bool first = true; !acknowledged && (first || Pause(kAgainMs, stop)); first = false) {
            if (fd >= 0 && Spent(fd)) {
                close(fd);
                fd = -1;
            }
            if (fd < 0)
                fd = Connect(address, port);
            if (fd < 0) {
                if (!refusedSaid)
                    std::printf("%s sale %d: transaction port %s:%d takes no connection (%s); trying again\n",
                                Stamp().c_str(), i, address.c_str(), port, std::strerror(errno));
                refusedSaid = true;
                continue;
            }
            std::string shown;
            if (send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size())) {
                ++(sends == 0 ? counts.sent : counts.sentAgain);
                ++sends;
                bool closed = false;
                const std::string ack = ReadAck(fd, &closed);
                acknowledged = Acknowledges(ack, model, number);
                if (acknowledged)
                    shown = "acknowledged";
                else if (ack.empty())
                    shown = closed ? "no acknowledgement, the connection was closed" : "no acknowledgement";
                else
                    shown = "unexpected answer of " + std::to_string(ack.size()) + " bytes";
            } else {
                shown = std::string("not sent: ") + std::strerror(errno);
            }
            if (acknowledged && sends > 1)
                shown += " (sent " + std::to_string(sends) + " times)";
            else if (!acknowledged)
                shown += "; sending it again";
            std::printf("%s sale %d PLU %u, %zu-byte message => %s\n", Stamp().c_str(), i, p.plu, message.size(),
                        shown.c_str());
            if (!acknowledged) {
                close(fd);
                fd = -1;
            }
        }
        if (acknowledged)
            ++counts.acknowledged;
    }
    if (fd >= 0)
        close(fd);
    return counts;
}

} // namespace sim
