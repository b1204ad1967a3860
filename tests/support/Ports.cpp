#include "support/Ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <random>

namespace qortest {

namespace {

// The lowest port the system hands out for its own picks (bind to port 0,
// the local end of a connect); the Linux default when it cannot be read.
int EphemeralLow()
{
    int low = 32768, high = 60999;
    if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d %d", &low, &high) != 2)
            low = 32768;
        std::fclose(f);
    }
    return low;
}

bool Bindable(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(s);
    return ok;
}

} // namespace

int FreeLoopbackPort()
{
    // Ports below the system's own range: no connection a parallel test
    // makes can take one as its local end between this pick and the
    // caller's bind, as a port the system picked and freed again could.
    static thread_local std::mt19937 pick{std::random_device{}()};
    const int low = 10000;
    const int high = EphemeralLow() - 1;
    if (high > low) {
        std::uniform_int_distribution<int> in(low, high);
        for (int tries = 0; tries < 200; ++tries) {
            int port = in(pick);
            if (Bindable(port))
                return port;
        }
    }
    return 0;
}

SilentListener::SilentListener()
{
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(m_fd, 4) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        m_port = ntohs(addr.sin_port);
}

SilentListener::~SilentListener()
{
    if (m_fd >= 0)
        close(m_fd);
}

} // namespace qortest
