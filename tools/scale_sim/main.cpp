// scale_sim: a simulated label-printing scale on loopback, for trying the
// driver by hand and for end-to-end tests.
//
//   scale_sim [--model 2|3|4|5] [--address 127.0.0.1] [--port 20304]
//             [--ftp-root DIR] [--push PORT] [--push-count N]
//             [--push-interval MS] [--weight GRAMS] [--state FILE] [--quiet]
//   scale_sim --help
//
// It listens for the driver on the command port, answers every frame as a
// scale of the chosen model does (writes are accepted and kept; status,
// version, category and setup reads get plausible values) and prints one
// decoded line per frame. The first line of its output is
// "LISTEN <address> <port>" (port 0 picks a free one). With --ftp-root it
// also serves that folder as the scale's image folder over FTP and prints
// "FTP <address> <port>"; with --push it sends sales to the driver's
// transaction port, each until it is acknowledged. Frames of the other
// protocol than the model's keep nothing and get no answer. SIGINT,
// SIGTERM or SIGHUP end it with a summary (and the state file, when asked
// for; exit status 1 when that cannot be written). Every number option is
// a whole decimal number in its range, and the state file and the FTP root
// are tried before anything listens: a wrong command line is refused with
// its reason and exit status 2. The scale's texts are escaped in the
// decoded lines and the state file ("\n", "\t", "\r", "\\", "\xHH"). It
// keeps speed-key tables as a scale of its model does; the state file is
// written by its path when it ends.
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "SimExtras.h"
#include "SimProtocol.h"
#include "tools/CommandLine.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

uint64_t NowMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

struct Client {
    int fd;
    int number;
    std::string buffer;
    uint64_t lastByte;
};

const char kSynopsis[] =
    "usage: scale_sim [--model 2|3|4|5] [--address 127.0.0.1] [--port 20304]\n"
    "                 [--ftp-root DIR] [--push PORT] [--push-count N] [--push-interval MS]\n"
    "                 [--weight GRAMS] [--state FILE] [--quiet]\n"
    "       scale_sim --help\n";

void Usage()
{
    std::fputs(kSynopsis, stderr);
}

// The whole usage, for --help.
void Help()
{
    std::fputs(kSynopsis, stdout);
    std::fputs("\n"
               "A simulated label-printing scale on loopback. It answers the driver's frames as\n"
               "a scale of the chosen model does, keeps what is written to it and prints one\n"
               "decoded line per frame; its first line is \"LISTEN <address> <port>\". Like a\n"
               "scale, it takes the frames of its own protocol only: a frame of the other one\n"
               "(binary for models 4 and 5, text for 2 and 3) keeps nothing and gets no answer.\n"
               "\n"
               "  --model N           the scale's kind (default 4):\n",
               stdout);
    std::fputs(qortool::kScaleKinds, stdout);
    std::fputs("  --address ADDRESS   the loopback address to listen on, 127.0.0.0/8\n"
               "                      (default 127.0.0.1)\n"
               "  --port N            the command port, 0 to 65535; 0 picks a free one\n"
               "                      (default 20304)\n"
               "  --ftp-root DIR      also serve DIR as the scale's FTP image folder (made\n"
               "                      when missing, with \"image\" in it; its parent must\n"
               "                      exist) on a free port, printed as \"FTP <address> <port>\".\n"
               "                      The account is the scales' own; QOR_FTP_PASSWORD, when\n"
               "                      set, is its password. Needs /usr/bin/python3 with\n"
               "                      Debian's pyftpdlib.\n"
               "  --push PORT         send sales to the driver's transaction port PORT on the\n"
               "                      same address, 0 to 65535; 0 sends none (default 0). A\n"
               "                      sale is kept until it is acknowledged: one that is not\n"
               "                      (its connection was closed, say) goes again on a new\n"
               "                      connection after a short pause\n"
               "  --push-count N      how many sales to send, 0 to 1000000 (default 3)\n"
               "  --push-interval MS  milliseconds before each sale, 0 to 3600000\n"
               "                      (default 3000)\n"
               "  --weight GRAMS      the weight on the platform, 0 to 999999 (default 1250)\n"
               "  --state FILE        write what the scale keeps to FILE, by its path, when it\n"
               "                      ends; FILE must be writable, or the scale does not start\n"
               "  --quiet             print no line per connection and frame\n"
               "  -h, --help          this text\n"
               "\n"
               "In the decoded lines and the state file the scale's texts (names, pictures,\n"
               "setup values) are escaped so that each stays on its line: a backslash, line\n"
               "feed, tab and carriage return are written \\\\, \\n, \\t and \\r, any other\n"
               "control character \\xHH.\n"
               "\n"
               "It keeps speed-key tables as a scale of its model does: models 2 and 3 one\n"
               "table of 144 keys for each number and type the driver names, model 4 one table\n"
               "of 160 keys and its key layout; reads answer what was written (0 for a key never\n"
               "set). The state file lists each table's keys that hold a value, \"keys 1=101\"\n"
               "(\"keys 2/1 1=101\" with its number and type), and the layout's function codes\n"
               "by byte, \"key layout 28=22\". Model 5 has no speed keys.\n"
               "\n"
               "SIGINT, SIGTERM or SIGHUP end it with a \"SUMMARY\" line, which counts the sales\n"
               "sent, acknowledged and sent again, and the state file.\n"
               "Exit status: 0 when it ended so, 1 when it could not listen or serve FTP or the\n"
               "state file could not be written at the end, 2 for a wrong command line.\n",
               stdout);
}

// Opens the state file by its path to write it, without waiting on a
// named pipe that nobody reads; -1 with the system's reason in errno.
int OpenState(const std::string& path)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
}

// Writes text as the whole content of the state file fd, or says what
// went wrong in *error ("cannot be written: No space left on device").
bool WriteState(int fd, const std::string& text, std::string* error)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        *error = std::string("cannot be emptied: ") + std::strerror(errno);
        return false;
    }
    fcntl(fd, F_SETFL, 0);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = std::string("cannot be written: ") + std::strerror(n < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A wrong command line: the reason and the usage, exit status 2.
int Wrong(const std::string& reason)
{
    std::fprintf(stderr, "scale_sim: %s\n", reason.c_str());
    Usage();
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int model = 4;
    std::string address = "127.0.0.1";
    int port = 20304;
    std::string ftpRoot;
    int pushPort = 0;
    int pushCount = 3;
    int pushInterval = 3000;
    int weight = 1250;
    std::string statePath;
    bool quiet = false;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (qortool::AsksForHelp(a)) {
            Help();
            return 0;
        }
        if (a == "--quiet") {
            quiet = true;
            continue;
        }
        const bool takesValue = a == "--model" || a == "--address" || a == "--port" || a == "--ftp-root" ||
                                a == "--push" || a == "--push-count" || a == "--push-interval" || a == "--weight" ||
                                a == "--state";
        if (!takesValue)
            return Wrong("unknown option " + a);
        if (i + 1 >= argc)
            return Wrong(a + " needs a value");
        const char* v = argv[++i];
        const qortool::NumberOption numbers[] = {
            {"--model", &model, 2, 5},
            {"--port", &port, 0, 65535},
            {"--push", &pushPort, 0, 65535},
            {"--push-count", &pushCount, 0, 1000000},
            {"--push-interval", &pushInterval, 0, 3600000},
            {"--weight", &weight, 0, 999999},
        };
        std::string error;
        const qortool::NumberRead taken = qortool::TakeNumber(numbers, a, v, &error);
        if (taken == qortool::NumberRead::Wrong)
            return Wrong(error);
        if (taken == qortool::NumberRead::Taken)
            continue;
        if (a == "--address")
            address = v;
        else if (a == "--ftp-root")
            ftpRoot = v;
        else
            statePath = v;
    }
    in_addr bindAddr{};
    if (inet_pton(AF_INET, address.c_str(), &bindAddr) != 1 || (ntohl(bindAddr.s_addr) >> 24) != 127) {
        std::fprintf(stderr, "scale_sim: %s is not a loopback address (127.0.0.0/8)\n", address.c_str());
        return 2;
    }
    // The paths are tried before anything listens: a state file that could
    // not be written at the end would lose the run's outcome unseen. It is
    // written by its path at the end, so that a file or a folder put in its
    // place meanwhile gets the state, or the end says why it cannot.
    if (!statePath.empty()) {
        const int stateFd = OpenState(statePath);
        if (stateFd < 0) {
            std::fprintf(stderr, "scale_sim: the state file %s cannot be written: %s\n", statePath.c_str(),
                         std::strerror(errno));
            return 2;
        }
        close(stateFd);
    }
    if (!ftpRoot.empty()) {
        std::string error;
        if (!sim::FtpServer::MakeRoot(ftpRoot, &error)) {
            std::fprintf(stderr, "scale_sim: --ftp-root: %s\n", error.c_str());
            return 2;
        }
    }

    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);

    // Every descriptor of its own is closed on exec: the FTP helper gets
    // none of them (a helper that outlived a simulator killed hard would
    // otherwise hold its command port).
    int listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr = bindAddr;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    if (listenFd < 0 || bind(listenFd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
        listen(listenFd, 8) != 0) {
        std::fprintf(stderr, "scale_sim: cannot listen on %s:%d: %s\n", address.c_str(), port, std::strerror(errno));
        return 1;
    }
    socklen_t sl = sizeof sin;
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&sin), &sl);
    port = ntohs(sin.sin_port);
    std::printf("LISTEN %s %d\n", address.c_str(), port);

    sim::FtpServer ftpServer;
    if (!ftpRoot.empty()) {
        std::string error;
        int ftpPort = ftpServer.Start(address, ftpRoot, &error);
        if (ftpPort <= 0) {
            std::fprintf(stderr, "scale_sim: FTP server: %s\n", error.c_str());
            return 1;
        }
        std::printf("FTP %s %d\n", address.c_str(), ftpPort);
    }

    sim::Protocol protocol(model);
    protocol.SetWeight(weight);
    std::printf("scale model %d (%s frames) ready\n", model, model <= 3 ? "binary" : "text");

    std::mutex protocolLock;
    std::atomic<bool> pushStop{false};
    sim::PushCounts pushed;
    std::thread pusher;
    if (pushPort > 0) {
        pusher = std::thread([&] {
            pushed =
                sim::PushSales(address, pushPort, model, pushCount, pushInterval, protocol, protocolLock, pushStop);
        });
    }

    std::vector<Client> clients;
    int connections = 0;
    while (!g_stop) {
        std::vector<pollfd> fds;
        fds.push_back({listenFd, POLLIN, 0});
        for (const Client& c : clients)
            fds.push_back({c.fd, POLLIN, 0});
        int timeout = 500;
        for (const Client& c : clients)
            if (!c.buffer.empty())
                timeout = 2;
        int ready = poll(fds.data(), fds.size(), timeout);
        const size_t polled = clients.size(); // clients in this poll set
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                clients.push_back({fd, ++connections, std::string(), 0});
                if (!quiet)
                    std::printf("%s #%d connected\n", sim::Stamp().c_str(), connections);
            }
        }
        for (size_t k = 0; k < clients.size(); ++k) {
            Client& c = clients[k];
            short ev = ready > 0 && k < polled ? fds[k + 1].revents : 0;
            bool closed = false;
            if (ev & (POLLIN | POLLHUP | POLLERR)) {
                char buf[4096];
                ssize_t n = recv(c.fd, buf, sizeof buf, 0);
                if (n > 0) {
                    c.buffer.append(buf, static_cast<size_t>(n));
                    c.lastByte = NowMs();
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    closed = true;
                }
            }
            // Whole requests are answered at once; a request that never
            // completes is taken as it is after a short silence.
            for (;;) {
                size_t whole = protocol.Complete(c.buffer);
                if (!whole && !c.buffer.empty() && NowMs() - c.lastByte >= 20)
                    whole = c.buffer.size();
                if (!whole)
                    break;
                std::string request = c.buffer.substr(0, whole);
                c.buffer.erase(0, whole);
                std::string line;
                std::string answer;
                {
                    std::lock_guard<std::mutex> hold(protocolLock);
                    answer = protocol.Handle(request, line);
                }
                if (!answer.empty())
                    send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                if (!quiet)
                    std::printf("%s #%d %s\n", sim::Stamp().c_str(), c.number, line.c_str());
            }
            if (closed) {
                if (!quiet)
                    std::printf("%s #%d closed\n", sim::Stamp().c_str(), c.number);
                close(c.fd);
                clients.erase(clients.begin() + static_cast<long>(k));
                break; // the poll set no longer matches
            }
        }
    }

    pushStop = true;
    if (pusher.joinable())
        pusher.join();
    for (const Client& c : clients)
        close(c.fd);
    close(listenFd);
    ftpServer.Stop();
    std::printf("SUMMARY %s; sales %u sent, %u acknowledged, %u sent again\n", protocol.Summary().c_str(),
                pushed.sent, pushed.acknowledged, pushed.sentAgain);
    if (!statePath.empty()) {
        std::string error;
        const int stateFd = OpenState(statePath);
        if (stateFd < 0) {
            error = std::string("cannot be written: ") + std::strerror(errno);
        } else {
            const bool written = WriteState(stateFd, protocol.StateText(), &error);
            if (close(stateFd) != 0 && written)
                error = std::string("cannot be written: ") + std::strerror(errno);
        }
        if (!error.empty()) {
            std::fprintf(stderr, "scale_sim: the state file %s %s\n", statePath.c_str(), error.c_str());
            return 1;
        }
    }
    return 0;
}
