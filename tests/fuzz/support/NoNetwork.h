// The fuzz programs' stand-ins of connect(), bind() and getaddrinfo()
// (NoNetwork.cpp); the harness itself reaches the real connect() here.
#pragma once

#include <sys/socket.h>

namespace qorfuzz {

int RealConnect(int fd, const sockaddr* addr, socklen_t len);

} // namespace qorfuzz
