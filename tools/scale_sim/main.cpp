// scale_sim: a simulated label-printing scale on loopback, for trying the
// driver by hand and for end-to-end tests.
//
//   scale_sim [--model 2|3|4|5] [--address 127.0.0.1] [--port 20304]
//             [--ftp-root DIR] [--push PORT] [--push-count N]
//             [--push-interval MS] [--weight GRAMS] [--state FILE] [--quiet]
//
// It listens for the driver on the command port, answers every frame as a
// scale of the chosen model does (writes are accepted and kept; status,
// version, category and setup reads get plausible values) and prints one
// decoded line per frame. The first line of its output is
// "LISTEN <address> <port>" (port 0 picks a free one). With --ftp-root it
// also serves that folder as the scale's image folder over FTP and prints
// "FTP <address> <port>"; with --push it sends sales to the driver's
// transaction port. SIGINT or SIGTERM end it with a summary (and the state
// file, when asked for).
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
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "SimExtras.h"
#include "SimProtocol.h"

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

void Usage()
{
    std::fprintf(stderr,
                 "usage: scale_sim [--model 2|3|4|5] [--address 127.0.0.1] [--port 20304]\n"
                 "                 [--ftp-root DIR] [--push PORT] [--push-count N] [--push-interval MS]\n"
                 "                 [--weight GRAMS] [--state FILE] [--quiet]\n");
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
        std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "scale_sim: %s needs a value\n", name);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--model")
            model = std::atoi(value("--model"));
        else if (a == "--address")
            address = value("--address");
        else if (a == "--port")
            port = std::atoi(value("--port"));
        else if (a == "--ftp-root")
            ftpRoot = value("--ftp-root");
        else if (a == "--push")
            pushPort = std::atoi(value("--push"));
        else if (a == "--push-count")
            pushCount = std::atoi(value("--push-count"));
        else if (a == "--push-interval")
            pushInterval = std::atoi(value("--push-interval"));
        else if (a == "--weight")
            weight = std::atoi(value("--weight"));
        else if (a == "--state")
            statePath = value("--state");
        else if (a == "--quiet")
            quiet = true;
        else {
            Usage();
            return 2;
        }
    }
    if (model < 2 || model > 5 || port < 0 || port > 65535) {
        Usage();
        return 2;
    }
    in_addr bindAddr{};
    if (inet_pton(AF_INET, address.c_str(), &bindAddr) != 1 || (ntohl(bindAddr.s_addr) >> 24) != 127) {
        std::fprintf(stderr, "scale_sim: %s is not a loopback address (127.0.0.0/8)\n", address.c_str());
        return 2;
    }

    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    int listenFd = socket(AF_INET, SOCK_STREAM, 0);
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
    std::thread pusher;
    if (pushPort > 0) {
        pusher = std::thread([&] {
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
            int fd = accept(listenFd, nullptr, nullptr);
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
    std::printf("SUMMARY %s\n", protocol.Summary().c_str());
    if (!statePath.empty()) {
        FILE* f = std::fopen(statePath.c_str(), "w");
        if (f) {
            std::string s = protocol.StateText();
            std::fwrite(s.data(), 1, s.size(), f);
            std::fclose(f);
        }
    }
    return 0;
}
