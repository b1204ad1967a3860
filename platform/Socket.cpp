#include "platform/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qor {

struct AddressList {
    addrinfo* info;
};

int ResolveIPv4(const char* host, int port, AddressList** out)
{
    *out = nullptr;
    if (!PortInRange(port))
        return EAI_SERVICE;
    char service[16];
    std::snprintf(service, sizeof service, "%d", port);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* result = nullptr;
    int rc = getaddrinfo(host, service, &hints, &result);
    if (rc != 0) {
        if (result)
            freeaddrinfo(result);
        return rc;
    }
    if (!result)
        return EAI_NONAME;
    *out = new AddressList{result};
    return 0;
}

void FreeAddresses(AddressList* list)
{
    if (!list)
        return;
    if (list->info)
        freeaddrinfo(list->info);
    delete list;
}

SocketHandle CreateSocketFor(const AddressList* list)
{
    if (!list || !list->info)
        return kNoSocket;
    int fd = socket(list->info->ai_family, list->info->ai_socktype | SOCK_CLOEXEC, list->info->ai_protocol);
    return fd < 0 ? kNoSocket : static_cast<SocketHandle>(fd);
}

bool SetNonBlocking(SocketHandle s)
{
    int fd = static_cast<int>(s);
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool StartConnect(SocketHandle s, const AddressList* list)
{
    if (!list || !list->info)
        return false;
    int rc = connect(static_cast<int>(s), list->info->ai_addr, list->info->ai_addrlen);
    return rc == 0 || errno == EINPROGRESS || errno == EINTR;
}

static int WaitEvents(SocketHandle s, short events, int timeoutMs)
{
    pollfd p{static_cast<int>(s), events, 0};
    for (;;) {
        int rc = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            return -1;
        return rc > 0 ? 1 : 0;
    }
}

int WaitWritable(SocketHandle s, int timeoutMs)
{
    return WaitEvents(s, POLLOUT, timeoutMs);
}

int SocketError(SocketHandle s)
{
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return errno;
    return err;
}

int WaitReadable(SocketHandle s, int timeoutMs)
{
    return WaitEvents(s, POLLIN, timeoutMs);
}

long SendAll(SocketHandle s, const void* data, size_t len)
{
    const char* p = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < len) {
        ssize_t n = send(static_cast<int>(s), p + sent, len - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The send buffer is full: wait for room, but not forever.
            if (WaitWritable(s, 1000) == 1)
                continue;
            return static_cast<long>(sent);
        }
        return sent == 0 ? -1 : static_cast<long>(sent);
    }
    return static_cast<long>(sent);
}

long RecvSome(SocketHandle s, void* data, size_t len)
{
    for (;;) {
        ssize_t n = recv(static_cast<int>(s), data, len, MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return -2;
        return -1;
    }
}

void HoldSegments(SocketHandle s, bool hold)
{
    if (s == kNoSocket)
        return;
    int on = hold ? 1 : 0;
    setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

void ShutdownBoth(SocketHandle s)
{
    if (s != kNoSocket)
        shutdown(static_cast<int>(s), SHUT_RDWR);
}

void CloseSocket(SocketHandle s)
{
    if (s != kNoSocket)
        close(static_cast<int>(s));
}

int LastSocketError()
{
    return errno;
}

SocketHandle ListenTcp(int port, const char* bindAddress, int backlog)
{
    if (!PortInRange(port)) {
        errno = EINVAL;
        return kNoSocket;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return kNoSocket;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bindAddress && *bindAddress && inet_pton(AF_INET, bindAddress, &addr.sin_addr) != 1) {
        close(fd);
        errno = EINVAL;
        return kNoSocket;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return kNoSocket;
    }
    SetNonBlocking(fd);
    return fd;
}

SocketHandle AcceptTcp(SocketHandle listener, char* peer, size_t peerSize)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int fd = accept4(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return kNoSocket;
    if (peer && peerSize) {
        if (!inet_ntop(AF_INET, &addr.sin_addr, peer, static_cast<socklen_t>(peerSize)))
            peer[0] = 0;
    }
    return fd;
}

} // namespace qor
