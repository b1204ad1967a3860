/*
 * Acts as a scale that pushes sale messages over TCP. Free functions build the messages and the
 * exact acknowledgements expected for them; the client sends a message and compares the reply byte
 * for byte. The socket is non-blocking, so waiting is done with poll, against steady-clock
 * deadlines where a wait can repeat. Push is one exchange on the current connection, and
 * PushUntilAcked repeats it over new connections. An m_fd of -1 means there is no connection.
 */
#include "support/TrnScaleClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qortest {

namespace {

// Bytes that no field covers keep this value, so a reader using a wrong offset gets garbage
// instead of plausible zeros.
constexpr uint8_t kFiller = 0xA5;

uint64_t NowMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Milliseconds left of span since start. It is never negative, which poll would take as waiting
// forever: start 1000 and span 500 give 300 at time 1200, and 0 from 1500 on.
int Left(uint64_t start, int span)
{
    uint64_t now = NowMs();
    uint64_t end = start + static_cast<uint64_t>(span < 0 ? 0 : span);
    return end > now ? static_cast<int>(end - now) : 0;
}

// Low byte first: 0x1234 at offset 10 stores 0x34 at 10 and 0x12 at 11. The caller must make sure
// that the bytes exist.
void Put16(Bytes& m, size_t at, uint16_t v)
{
    m[at] = static_cast<uint8_t>(v);
    m[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(Bytes& m, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        m[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Fills the whole field: longer text is cut and shorter text padded with zeros. Text of exactly
// width bytes gets no terminator.
void PutText(Bytes& m, size_t at, const std::string& text, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        m[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

// Gives the text as it would be read back from a field written by PutText: cut to the width, then
// at the first NUL.
std::string Upto(const std::string& text, size_t width)
{
    std::string s = text.substr(0, width);
    size_t nul = s.find('\0');
    return nul == std::string::npos ? s : s.substr(0, nul);
}

} // namespace

// The last field covers bytes 92 to 123, so the final three of the 127 bytes stay filler, as do
// the gaps between fields.
Bytes Message40(const Sale40& s)
{
    Bytes m(127, kFiller);
    Put32(m, 10, s.transNum);
    m[14] = s.store;
    Put16(m, 15, s.dept);
    Put16(m, 17, s.group);
    m[19] = s.scaleNum;
    m[20] = s.scaleType;
    m[21] = s.pluType;
    m[22] = s.clerk;
    Put32(m, 23, s.plu);
    Put32(m, 27, s.weight);
    Put32(m, 31, s.qty);
    Put16(m, 35, s.pcs);
    Put32(m, 37, s.tare);
    Put32(m, 41, s.price);
    Put32(m, 45, s.cost);
    Put32(m, 49, s.itemCode);
    std::memcpy(&m[53], s.date, 6);
    PutText(m, 59, s.barcode, 20);
    Put32(m, 79, s.labelTranNo);
    PutText(m, 92, s.pluName, 32);
    return m;
}

Bytes Message20(const Sale20& s, size_t length)
{
    Bytes m(length, kFiller);
    // The fields written unconditionally reach up to byte 118; a shorter message is returned as
    // pure filler, so nothing is written past its end.
    if (length < 120)
        return m;
    PutText(m, 15, s.header, 35);
    PutText(m, 51, s.clerkText, 4);
    PutText(m, 56, s.tail, 6);
    m[63] = s.transType;
    m[64] = s.scaleId;
    m[65] = s.serNum;
    m[66] = s.status;
    m[67] = s.pluType;
    m[68] = s.deptNum;
    Put32(m, 69, s.plu);
    m[73] = s.group;
    m[74] = s.clerk;
    Put32(m, 75, s.code);
    Put32(m, 79, s.weight);
    Put16(m, 83, s.qty);
    Put16(m, 85, s.pcs);
    Put32(m, 87, s.price);
    Put32(m, 91, s.cost);
    Put32(m, 95, s.discount);
    Put16(m, 99, s.unit);
    Put32(m, 101, s.transCount);
    m[105] = s.taxType;
    m[106] = s.taxNum;
    Put32(m, 107, s.tax);
    Put32(m, 111, s.ticketNum);
    m[115] = s.status2;
    m[116] = s.individNoIndex;
    Put16(m, 117, s.creditCustNum);
    // The tare takes bytes 119 to 122, so a 120-byte message goes without it.
    if (length >= 124)
        Put32(m, 119, s.tare);
    return m;
}

Bytes Ack40(uint32_t transNum)
{
    Bytes a = {'G', 'r', 0, 0, 0, 0, ',', 4, 0, ':', 0, 0, 0, 0, ':'};
    Put32(a, 10, transNum);
    uint8_t sum = 0;
    // The sum runs modulo 256 over everything after "Gr", so the number must be in place first.
    // For transNum 1 it is 44 + 4 + 58 + 1 + 58 = 165.
    for (size_t i = 2; i < a.size(); ++i)
        sum = static_cast<uint8_t>(sum + a[i]);
    a.push_back(sum);
    a.push_back('\r');
    return a;
}

Bytes Ack20(const std::string& header, const std::string& clerkText, const std::string& tail)
{
    // The check byte is the XOR of this payload alone, without the head. With three empty texts
    // the payload is "..#=XX..": the dots and the X's cancel out, leaving 0x23 ^ 0x3D = 0x1E.
    std::string payload = Upto(header, 35) + "." + Upto(clerkText, 4) + ".#=XX." + Upto(tail, 6) + ".";
    std::string head = "i00F070,02L035:";
    Bytes a(head.begin(), head.end());
    uint8_t x = 0;
    for (char c : payload) {
        a.push_back(static_cast<uint8_t>(c));
        x ^= static_cast<uint8_t>(c);
    }
    a.push_back(x);
    return a;
}

TrnScaleClient::TrnScaleClient(int port, const char* address) : m_address(address ? address : "127.0.0.1"), m_port(port)
{
}

TrnScaleClient::~TrnScaleClient()
{
    Close();
}

bool TrnScaleClient::Connect(int timeoutMs)
{
    Close();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(m_port));
    if (inet_pton(AF_INET, m_address.c_str(), &addr.sin_addr) != 1) {
        close(fd);
        return false;
    }
    int one = 1;
    // Sends small writes at once, so the first part from SendPieces is not held back to be merged
    // with the second.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The local port stays 0, so the system picks one and only the source address is fixed.
    if (!m_source.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, m_source.c_str(), &local.sin_addr) != 1 ||
            bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(fd);
            return false;
        }
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
        close(fd);
        return false;
    }
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // A failed connect also makes the socket writable; SO_ERROR tells the two outcomes apart.
    if (poll(&p, 1, timeoutMs) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        close(fd);
        return false;
    }
    // Stored only now, so a failed attempt leaves the client unconnected.
    m_fd = fd;
    return true;
}

void TrnScaleClient::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

bool TrnScaleClient::EndSending()
{
    // Closes one direction only: the peer sees the end of the stream, while its replies can still
    // be read.
    return m_fd >= 0 && shutdown(m_fd, SHUT_WR) == 0;
}

int TrnScaleClient::LocalPort() const
{
    if (m_fd < 0)
        return 0;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

bool TrnScaleClient::Send(const Bytes& bytes)
{
    if (m_fd < 0)
        return false;
    size_t sent = 0;
    uint64_t start = NowMs();
    while (sent < bytes.size()) {
        // May take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
        // connection into an error instead of a SIGPIPE that would kill the test program.
        ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR))
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{m_fd, POLLOUT, 0};
            // The 2000 ms count from the start of Send and cover the whole message, not each wait.
            if (poll(&p, 1, Left(start, 2000)) == 1)
                continue;
        }
        return false;
    }
    return true;
}

bool TrnScaleClient::SendPieces(const Bytes& bytes, size_t firstLength, int pauseMs)
{
    if (firstLength > bytes.size())
        firstLength = bytes.size();
    if (!Send(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(firstLength))))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    return Send(Bytes(bytes.begin() + static_cast<long>(firstLength), bytes.end()));
}

Bytes TrnScaleClient::Read(size_t expected, int timeoutMs, int quietMs)
{
    Bytes got;
    if (m_fd < 0)
        return got;
    uint64_t start = NowMs();
    uint64_t last = 0;
    while (got.size() < expected) {
        // Up to timeoutMs for the first byte, then up to quietMs after the latest one, so a short
        // reply is returned soon after it stops.
        int wait = got.empty() ? Left(start, timeoutMs) : Left(last, quietMs);
        if (wait == 0)
            break;
        pollfd p{m_fd, POLLIN, 0};
        int rc = poll(&p, 1, wait);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            break;
        uint8_t buf[1024];
        // Takes no more than expected; further bytes stay in the socket for the next Read.
        size_t want = expected - got.size() < sizeof buf ? expected - got.size() : sizeof buf;
        ssize_t n = recv(m_fd, buf, want, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        got.insert(got.end(), buf, buf + n);
        last = NowMs();
    }
    return got;
}

// Data arriving meanwhile is discarded. A reset counts as closed, and so does having no
// connection.
bool TrnScaleClient::WaitClosed(int timeoutMs)
{
    if (m_fd < 0)
        return true;
    uint64_t start = NowMs();
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        int rc = poll(&p, 1, Left(start, timeoutMs));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return false;
        uint8_t buf[256];
        ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return true;
    }
}

bool TrnScaleClient::Silent(int waitMs)
{
    if (m_fd < 0)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    // The end of the stream wakes poll too, so a closed peer is not silent. Nothing is consumed
    // here.
    return poll(&p, 1, waitMs) == 0;
}

bool TrnScaleClient::Push(const Bytes& message, const Bytes& ack, int timeoutMs)
{
    if (!Send(message))
        return false;
    // A timeout or an early close gives fewer bytes, which compare unequal.
    return Read(ack.size(), timeoutMs) == ack;
}

bool TrnScaleClient::PushUntilAcked(const Bytes& message, const Bytes& ack, int tries, int timeoutMs)
{
    for (int i = 0; i < tries; ++i) {
        // The first try uses an existing connection. Later ones always reconnect, so a late reply
        // to an earlier try cannot be taken for this one's; a failed Connect uses up a try.
        if (!Connected() || i > 0) {
            if (i > 0)
                ++m_reconnects;
            if (!Connect())
                continue;
        }
        if (Push(message, ack, timeoutMs))
            return true;
    }
    return false;
}

} // namespace qortest
