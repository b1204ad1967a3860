// TCP sockets for the scale link and the transaction listener.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qor {

// Socket handle as the device records keep it: pointer-wide, -1 for none.
typedef intptr_t SocketHandle;
constexpr SocketHandle kNoSocket = -1;

// A TCP port is 1 to 65535. Any other number names no port: it is refused,
// never cut to its low 16 bits.
constexpr long long kPortFirst = 1;
constexpr long long kPortLast = 65535;
constexpr bool PortInRange(long long port)
{
    return port >= kPortFirst && port <= kPortLast;
}

// Resolved address list (owned; release with FreeAddresses).
struct AddressList;

// getaddrinfo for IPv4, stream, TCP. Returns 0 or the EAI_* code (a port
// out of range is EAI_SERVICE); *out is null on failure.
int ResolveIPv4(const char* host, int port, AddressList** out);
void FreeAddresses(AddressList* list);

// Creates a socket for the first address. Returns kNoSocket on failure (errno set).
SocketHandle CreateSocketFor(const AddressList* list);
bool SetNonBlocking(SocketHandle s);
// Starts a connection to the first address; true when it completed or is in progress.
bool StartConnect(SocketHandle s, const AddressList* list);
// Waits until the socket turns writable or timeoutMs passes. Returns 1 when
// writable, 0 on time-out, -1 on error.
int WaitWritable(SocketHandle s, int timeoutMs);
// The pending error of a socket (SO_ERROR); 0 when the connection is made.
int SocketError(SocketHandle s);
// Waits until the socket is readable (data, close or error) or timeoutMs
// passes. Returns 1 readable, 0 time-out, -1 error.
int WaitReadable(SocketHandle s, int timeoutMs);
// Sends every byte (without SIGPIPE). Returns the number of bytes sent, or
// -1 when the first send failed (errno set).
long SendAll(SocketHandle s, const void* data, size_t len);
// One receive of up to len bytes without blocking. >0 bytes, 0 peer closed,
// -1 error (errno set), -2 nothing ready.
long RecvSome(SocketHandle s, void* data, size_t len);
// Holds back partial segments while a frame is written in pieces, so it
// leaves as one burst when released.
void HoldSegments(SocketHandle s, bool hold);
void ShutdownBoth(SocketHandle s);
void CloseSocket(SocketHandle s);
int LastSocketError();

// Server side: a listening IPv4 socket on all addresses (or the given
// address when not null). Returns kNoSocket on failure (errno set; EINVAL
// for a port out of range).
SocketHandle ListenTcp(int port, const char* bindAddress, int backlog);
// Accepts one connection without blocking; returns kNoSocket when none is
// waiting. The peer's dotted address goes into peer (at least 16 bytes).
SocketHandle AcceptTcp(SocketHandle listener, char* peer, size_t peerSize);

} // namespace qor
