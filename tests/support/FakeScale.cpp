/*
 * One background thread, Run, serves a TCP client through poll: it gathers bytes into a request,
 * takes a quiet gap as its end and hands it to Answer, which plays the next scripted reply or asks
 * the handler. Test threads queue replies and read copies of what arrived under m_mutex, while the
 * stop, drop and gap settings are atomics. A byte in the m_wake pipe makes poll return, so
 * stopping or dropping needs no network traffic. The free functions build and convert the byte
 * strings used in such exchanges.
 */
#include "support/FakeScale.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/TextCodec.h"
#include "platform/Ticks.h"

namespace qortest {

Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

std::string ToString(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::string Hex(const Bytes& bytes)
{
    std::string out;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        out += buf;
    }
    return out;
}

// Whatever is not a hex digit separates bytes, and a lone digit before a separator or the end is a
// byte of its own: "5 4E0D" gives 05 4E 0D, while "0x52" gives 00 52.
Bytes FromHex(const std::string& hex)
{
    Bytes out;
    unsigned value = 0;
    int digits = 0;
    for (char c : hex) {
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0) {
            if (digits)
                out.push_back(static_cast<uint8_t>(value));
            value = 0;
            digits = 0;
            continue;
        }
        value = value * 16 + static_cast<unsigned>(d);
        if (++digits == 2) {
            out.push_back(static_cast<uint8_t>(value));
            value = 0;
            digits = 0;
        }
    }
    if (digits)
        out.push_back(static_cast<uint8_t>(value));
    return out;
}

Reply Reply::Send(const Bytes& bytes, int delayMs)
{
    Reply r;
    r.pieces.push_back({bytes, delayMs});
    return r;
}

Reply Reply::Text(const std::string& text, int delayMs)
{
    return Send(ToBytes(text), delayMs);
}

// No pieces and no flags: Answer sends nothing and the connection stays open, just as with an
// empty script and no handler.
Reply Reply::Silence()
{
    return Reply();
}

Reply Reply::CloseNow()
{
    Reply r;
    r.close = true;
    return r;
}

Reply Reply::ResetNow()
{
    Reply r;
    r.reset = true;
    return r;
}

// Delays add up, since Answer sleeps before each piece in turn: Send(a, 10).Then(b, 20) sends b
// about 30 ms after the request's end was noticed.
Reply& Reply::Then(const Bytes& bytes, int delayMs)
{
    pieces.push_back({bytes, delayMs});
    return *this;
}

Reply& Reply::ThenText(const std::string& text, int delayMs)
{
    return Then(ToBytes(text), delayMs);
}

Reply& Reply::AndClose()
{
    close = true;
    return *this;
}

Reply& Reply::AndReset()
{
    reset = true;
    return *this;
}

FakeScale::FakeScale(const char* address) : m_address(address)
{
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        throw std::runtime_error("fake scale: socket");
    int one = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    if (inet_pton(AF_INET, address, &addr.sin_addr) != 1)
        throw std::runtime_error("fake scale: address");
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listen, 8) != 0)
        throw std::runtime_error("fake scale: bind");
    socklen_t len = sizeof addr;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("fake scale: pipe");
    // Started last, because Run uses the listening socket and the wake pipe from its first pass.
    m_thread = std::thread([this] { Run(); });
}

FakeScale::~FakeScale()
{
    // The flag goes up before the wake byte, so the loop sees it once poll returns. An answer in
    // progress runs to its end first, delays included, and the descriptors close only after the
    // join because Run still uses them.
    m_stop = true;
    if (write(m_wake[1], "x", 1) < 0) {
    }
    if (m_thread.joinable())
        m_thread.join();
    close(m_listen);
    close(m_wake[0]);
    close(m_wake[1]);
}

void FakeScale::Push(const Reply& reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.push_back(reply);
}

void FakeScale::SetHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

std::vector<Received> FakeScale::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

size_t FakeScale::RequestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received.size();
}

Bytes FakeScale::AllBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_all;
}

// Answer does the notifying, once a request has ended; the count already includes a request whose
// later bytes are still arriving, because Run records it with its first piece.
bool FakeScale::WaitRequests(size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_received.size() >= n; });
}

void FakeScale::ClearReceived()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
    m_all.clear();
}

// Only asks for the drop; Run closes the socket when it reads the wake byte. Answer, which runs on
// Run's own thread, can therefore use it without leaving Run a closed descriptor.
void FakeScale::DropClient()
{
    m_drop = true;
    if (write(m_wake[1], "d", 1) < 0) {
    }
}

void FakeScale::Run()
{
    int client = -1;
    Bytes pending;
    uint64_t firstByte = 0;
    while (!m_stop) {
        pollfd fds[3];
        int n = 0;
        fds[n++] = {m_wake[0], POLLIN, 0};
        fds[n++] = {m_listen, POLLIN, 0};
        if (client >= 0)
            fds[n++] = {client, POLLIN, 0};
        // With nothing pending poll waits without limit; with part of a request in hand it waits
        // only the gap, so a timeout then means the request has ended.
        int timeout = pending.empty() ? -1 : m_gapMs.load();
        int rc = poll(fds, static_cast<nfds_t>(n), timeout);
        if (rc < 0 && errno == EINTR)
            continue;
        if (fds[0].revents & POLLIN) {
            char buf[16];
            while (read(m_wake[0], buf, sizeof buf) > 0) {
            }
            // The exchange comes first so that the flag is cleared even with no client; otherwise
            // an early drop would hit the next connection.
            if (m_drop.exchange(false) && client >= 0) {
                close(client);
                client = -1;
                pending.clear();
            }
            continue;
        }
        if (rc == 0 && !pending.empty()) {
            Bytes request;
            request.swap(pending);
            Answer(client, request);
            continue;
        }
        if (fds[1].revents & POLLIN) {
            int c = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                if (client >= 0)
                    close(client);
                client = c;
                pending.clear();
                ++m_connections;
                // What poll said of the connection it replaced (its hang-up,
                // say) is no news of this one: reading it now would block.
                continue;
            }
        }
        // n is 3 only if fds[2] was filled in this pass. poll reports hang-ups and errors unasked,
        // and without the read that closes such a client the loop would spin.
        if (client >= 0 && n == 3 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            uint8_t buf[4096];
            ssize_t got = recv(client, buf, sizeof buf, 0);
            if (got <= 0) {
                close(client);
                client = -1;
                pending.clear();
                continue;
            }
            uint64_t now = qor::TickCount64();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_all.insert(m_all.end(), buf, buf + got);
            }
            if (pending.empty())
                firstByte = now;
            pending.insert(pending.end(), buf, buf + got);
            {
                // Record at once; the answer waits for the request's end.
                std::lock_guard<std::mutex> lock(m_mutex);
                // Equal sizes mean pending was empty before this piece: 10 bytes give 10 == 10 and
                // a new record, 5 more give 15 against 5 and update that record.
                if (pending.size() == static_cast<size_t>(got))
                    m_received.push_back({pending, firstByte, m_connections.load()});
                else
                    m_received.back().bytes = pending;
            }
        }
    }
    if (client >= 0)
        close(client);
}

void FakeScale::Answer(int fd, const Bytes& request)
{
    Reply reply;
    {
        // The handler runs with m_mutex held, so it must not call Push, Requests or any other
        // method of this object that locks it.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_script.empty()) {
            reply = m_script.front();
            m_script.pop_front();
        } else if (m_handler) {
            Handler h = m_handler;
            reply = h(request);
        }
    }
    m_cv.notify_all();
    if (fd < 0)
        return;
    for (const Reply::Piece& piece : reply.pieces) {
        if (piece.delayMs > 0)
            qor::SleepMs(static_cast<uint32_t>(piece.delayMs));
        size_t sent = 0;
        while (sent < piece.bytes.size()) {
            // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
            // SIGPIPE, which would end the test process.
            ssize_t w = send(fd, piece.bytes.data() + sent, piece.bytes.size() - sent, MSG_NOSIGNAL);
            if (w <= 0)
                break;
            sent += static_cast<size_t>(w);
        }
    }
    if (reply.reset) {
        // A zero linger time makes the close a reset.
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    if (reply.close || reply.reset)
        DropClient();
}

Bytes BinaryFrame(uint8_t command, uint8_t table, uint32_t record, const Bytes& data)
{
    Bytes f;
    f.push_back(command);
    f.push_back(table);
    // Record and length go low byte first: record 0x01020304 is sent as 04 03 02 01, and 300 data
    // bytes give the length 2C 01. Two length bytes limit the data to 65535 bytes.
    for (int i = 0; i < 4; ++i)
        f.push_back(static_cast<uint8_t>(record >> (8 * i)));
    f.push_back(',');
    f.push_back(static_cast<uint8_t>(data.size()));
    f.push_back(static_cast<uint8_t>(data.size() >> 8));
    f.push_back(':');
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(':');
    uint8_t sum = 0;
    // The sum skips the two letters and runs through the closing ':', modulo 256. For BinaryAccept
    // it is 2C + 04 + 3A + 01 + 3A = A5, whatever the table.
    for (size_t i = 2; i < f.size(); ++i)
        sum = static_cast<uint8_t>(sum + f[i]);
    f.push_back(sum);
    f.push_back('\r');
    return f;
}

Bytes BinaryAccept(uint8_t table)
{
    return BinaryFrame('G', table, 0, Bytes{1, 0, 0, 0});
}

Bytes BinaryRefuse(uint8_t table, uint8_t letter)
{
    Bytes f = BinaryFrame('N', table, 0, Bytes{letter});
    return f;
}

Bytes TextAccept()
{
    return ToBytes("R:O\r\n");
}

Bytes TextRefuse(uint8_t code)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "R:E%02X\r\n", code);
    return ToBytes(buf);
}

std::string Cp(const std::string& utf8)
{
    std::string out;
    // Characters that cp1251 lacks become '?'; text that is not valid UTF-8 gives an empty string.
    qor::Utf8ToCp1251(utf8, out, true);
    return out;
}

std::string Utf(const std::string& cp1251)
{
    return qor::Cp1251ToUtf8(cp1251);
}

} // namespace qortest
