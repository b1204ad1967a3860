// Keeps every fuzz run off the network, whatever address or host name an
// input names: these definitions take the place of the C library's for the
// whole process (the scale library and libcurl included).
//
// - connect() to an IPv4 or IPv6 address reaches the in-process scale
//   (FuzzScale.h): the socket is replaced by the near end of a new
//   socketpair and counts as connected at once. The FTP port 21 is refused
//   instead, by a real connection attempt to a loopback port that nothing
//   listens on, so the image client fails as it would without a server.
// - getaddrinfo() resolves numeric addresses only: no name is looked up
//   (tests/support/NoNameLookup.cpp, as in the test programs).
// - bind() of an IPv4 or IPv6 socket binds 127.0.0.1 (or ::1) on a port the
//   system picks, so a transaction listener neither faces the network nor
//   takes a fixed port.
#include "fuzz/support/NoNetwork.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz/support/FuzzScale.h"

namespace {

template <class F>
F Real(const char* name)
{
    void* f = dlsym(RTLD_NEXT, name);
    if (!f) {
        std::fprintf(stderr, "no %s in the C library\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(f);
}

using ConnectFn = int (*)(int, const sockaddr*, socklen_t);
using BindFn = int (*)(int, const sockaddr*, socklen_t);

ConnectFn RealConnectFn()
{
    static ConnectFn f = Real<ConnectFn>("connect");
    return f;
}

BindFn RealBindFn()
{
    static BindFn f = Real<BindFn>("bind");
    return f;
}

// A loopback port bound but never listened on: connections are refused.
int RefusingPort()
{
    static int port = [] {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (s < 0 || RealBindFn()(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            std::perror("refusing port");
            std::abort();
        }
        return static_cast<int>(ntohs(a.sin_port)); // s stays open
    }();
    return port;
}

int PortOf(const sockaddr* addr)
{
    if (addr->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(addr)->sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6*>(addr)->sin6_port);
}

} // namespace

namespace qorfuzz {

int RealConnect(int fd, const sockaddr* addr, socklen_t len)
{
    return RealConnectFn()(fd, addr, len);
}

} // namespace qorfuzz

extern "C" int connect(int fd, const sockaddr* addr, socklen_t len)
{
    if (!addr || (addr->sa_family != AF_INET && addr->sa_family != AF_INET6))
        return RealConnectFn()(fd, addr, len);

    if (PortOf(addr) == 21) {
        // Only to the refusing port, and only by IPv4.
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return -1;
        int flags = fcntl(fd, F_GETFL);
        fcntl(s, F_SETFL, flags);
        if (dup2(s, fd) < 0) {
            close(s);
            return -1;
        }
        close(s);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(RefusingPort()));
        return RealConnectFn()(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }

    int flags = fcntl(fd, F_GETFL);
    int fdFlags = fcntl(fd, F_GETFD);
    int near = qorfuzz::Scale::Get().Connect();
    if (near < 0)
        return -1;
    if (dup2(near, fd) < 0) {
        close(near);
        return -1;
    }
    close(near);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags);
    if (fdFlags >= 0)
        fcntl(fd, F_SETFD, fdFlags);
    return 0;
}

extern "C" int bind(int fd, const sockaddr* addr, socklen_t len)
{
    if (addr && addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return RealBindFn()(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (addr && addr->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        return RealBindFn()(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    return RealBindFn()(fd, addr, len);
}
