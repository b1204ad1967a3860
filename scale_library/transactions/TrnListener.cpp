// The transaction listener: a thread with a TCP server socket on the
// transaction port. It accepts one scale at a time, receives each sale
// message, answers it in the scale's protocol and collects the records;
// after 2048 ms without a message, at 255 records, or when another scale
// takes over, it publishes them into the transaction store for the
// processor thread or the host. A published batch holds the sales of one
// connection and one kind.
//
// The thread blocks in poll() on the listening socket, the scale's
// connection and a wake pipe (written on stop and when a consumer has
// accepted a batch), with the remaining time of its timers.
#include "transactions/TrnStore.h"

#include <arpa/inet.h>
#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Socket.h"
#include "platform/Ticks.h"

namespace {

constexpr uint64_t kSilenceMs = 2048; // publication after the last message
constexpr uint64_t kIdleMs = 34000;   // a connection without messages is closed
constexpr uint64_t kByteGapMs = 80;   // a message ends after this silence
constexpr uint64_t kFirstByteMs = 256;
constexpr unsigned kMessageArea = 1024;
constexpr int kBatchMax = TrnData::kBatchSize;
// A waiting batch is looked at again after this long even without a wake.
constexpr int kWaitingRecheckMs = 256;
// At stop, how long the listener waits for the processor to accept the
// batch ahead of the records it still holds.
constexpr uint64_t kDrainMs = 10000;

// The message parsers and acknowledgement builders of the device class.
struct Codec {
    bool (*parse40)(const uint8_t* message, unsigned len, TrnData::Trans40TAG* out);
    bool (*parse20)(const uint8_t* message, unsigned len, TrnData::Trans20TAG* out);
    void (*ack40)(CDataBuff& ack, const TrnData::Trans40TAG& record);
    void (*ack20)(CDataBuff& ack, const TrnData::Trans20TAG& record);
};

uint64_t Now()
{
    return qor::TickCount64();
}

int Remaining(uint64_t since, uint64_t span)
{
    uint64_t now = Now();
    uint64_t end = since + span;
    return end > now ? static_cast<int>(end - now) : 0;
}

class ListenLoop {
public:
    ListenLoop(const TrnListenParam& param, const Codec& codec)
        : m_store(param.Store), m_listen(param.Listen), m_wake(param.Wake), m_codec(codec), m_ack(128),
          m_local40(new TrnData::Data40TAG()), m_local20(new TrnData::Data20TAG())
    {
    }

    ~ListenLoop()
    {
        CloseClient();
        if (m_listen >= 0)
            close(m_listen);
    }

    void Run();

private:
    bool Stopped() const { return m_store->Stop.load(std::memory_order_acquire); }
    // Nothing is read while a publication is due: the batch of the
    // records collected has to go out first.
    bool CanRead() const { return m_clientLive && m_count < kBatchMax && !m_publishDue; }
    bool ClientReadable() const;
    void DrainWake() const;
    void Accept();
    bool HandOver();
    int ReadMessage(uint8_t* message);
    void Handle(const uint8_t* message, unsigned len);
    bool Publish();
    void SetModel(int32_t kind);
    void CloseClient();
    void Finish();

    TrnStore* m_store;
    int m_listen;
    int m_wake;
    Codec m_codec;
    CDataBuff m_ack;
    std::unique_ptr<TrnData::Data40TAG> m_local40;
    std::unique_ptr<TrnData::Data20TAG> m_local20;

    int m_client = -1;
    bool m_clientLive = false;     // the peer may still send
    bool m_clientReadable = false; // to be read: just accepted, or seen readable by the last poll
    int32_t m_connKind = 0;        // kind recognised on this connection
    uint32_t m_connAddr = 0;       // address of the scale on this connection
    int32_t m_batchKind = 0;       // kind of the records collected
    uint32_t m_batchAddr = 0;      // address of the scale they came from
    int32_t m_count = 0;           // records collected
    bool m_publishDue = false;
    bool m_silenceOn = false;
    uint64_t m_silenceAt = 0;
    bool m_idleOn = false;
    uint64_t m_idleAt = 0;
};

void ListenLoop::DrainWake() const
{
    char buf[64];
    while (read(m_wake, buf, sizeof buf) > 0) {
    }
}

// Whether a message already waits in the connection.
bool ListenLoop::ClientReadable() const
{
    pollfd fd{m_client, POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
}

void ListenLoop::CloseClient()
{
    if (m_client >= 0)
        close(m_client);
    m_client = -1;
    m_clientLive = false;
    m_clientReadable = false;
}

// One pending connection, if any, replaces the current one. The sales
// collected from the connection before go out on their own, and that
// connection's silence ends with it: a timer of the scale before never
// closes the new one before its first message has been read.
void ListenLoop::Accept()
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int fd = accept4(m_listen, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    CloseClient();
    m_client = fd;
    m_clientLive = true;
    m_store->PeerAddr.store(addr.sin_addr.s_addr, std::memory_order_release);
    m_store->PeerPort.store(static_cast<int32_t>(addr.sin_port), std::memory_order_release);
    m_connKind = 0;
    m_connAddr = addr.sin_addr.s_addr;
    if (m_count > 0)
        m_publishDue = true;
    m_silenceOn = false;
    // An idle timer that ran out and was not yet judged has fired: the
    // connection it would have closed is gone.
    uint64_t now = Now();
    if (!m_idleOn || now - m_idleAt >= kIdleMs) {
        m_idleOn = true;
        m_idleAt = now;
    }
    // A scale sends as soon as it has connected: the first read awaits the
    // first byte.
    m_clientReadable = true;
}

// Clears the store once its batch was accepted. True while a published
// batch still waits for acceptance.
bool ListenLoop::HandOver()
{
    bool waiting = false;
    if (TrnFlagGet(m_store->Data40.Ready)) {
        if (TrnFlagGet(m_store->Data40.Accepted))
            TrnStoreClear(m_store);
        else
            waiting = true;
    }
    if (TrnFlagGet(m_store->Data20.Ready)) {
        if (TrnFlagGet(m_store->Data20.Accepted))
            TrnStoreClear(m_store);
        else
            waiting = true;
    }
    return waiting;
}

// Receives one message into message (1024 bytes): it ends 80 ms after its
// last byte, when the peer closes or fails, or at the 1024th byte (then it
// is the first 1023). Returns its length, or -1 when a stop came first.
int ListenLoop::ReadMessage(uint8_t* message)
{
    unsigned n = 0;
    uint64_t start = Now();
    uint64_t last = start;
    for (;;) {
        int timeout = n == 0 ? Remaining(start, kFirstByteMs) : Remaining(last, kByteGapMs);
        if (timeout == 0)
            break;
        pollfd fds[2] = {{m_client, POLLIN, 0}, {m_wake, POLLIN, 0}};
        int rc = poll(fds, 2, timeout);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            break;
        if (fds[1].revents) {
            DrainWake();
            if (Stopped())
                return -1;
        }
        if (!fds[0].revents)
            continue;
        ssize_t got = recv(m_client, message + n, kMessageArea - n, MSG_DONTWAIT);
        if (got > 0) {
            n += static_cast<unsigned>(got);
            last = Now();
            if (n >= kMessageArea) {
                n = kMessageArea - 1;
                break;
            }
            continue;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // The peer closed or the connection failed: the connection stays
        // until a timer or a new connection ends it, but is read no more.
        m_clientLive = false;
        break;
    }
    return static_cast<int>(n);
}

// Model follows the last message, but while a published batch waits it
// keeps naming that batch, so that its consumer finds it.
void ListenLoop::SetModel(int32_t kind)
{
    if (TrnStoreIsClear(m_store))
        m_store->Model.store(kind, std::memory_order_release);
}

// A sale is answered and kept. A message of another length on a
// connection of known kind (noise, or the rest of a message cut off by a
// closed connection) is answered as an all-zero sale, which the scale
// needs to go on, but nothing is kept: it was no sale.
void ListenLoop::Handle(const uint8_t* message, unsigned len)
{
    TrnData::Trans40TAG record40{};
    TrnData::Trans20TAG record20{};
    int32_t kind = m_connKind;
    bool sale = true;
    if (m_codec.parse40(message, len, &record40))
        kind = 3;
    else if (m_codec.parse20(message, len, &record20))
        kind = 4;
    else
        sale = false;
    m_connKind = kind;

    bool answer = kind != 0;
    if (answer && sale && m_count > 0 && m_batchKind != kind) {
        // The records collected are of the other kind: they go out first,
        // so that no batch mixes kinds. Messages are read only while the
        // store is clear, so this publication always finds room; if it did
        // not, the message stays unanswered and the scale sends it again.
        answer = Publish();
    }
    SetModel(kind);

    if (answer) {
        m_ack.Clear();
        if (kind == 3)
            m_codec.ack40(m_ack, record40);
        else
            m_codec.ack20(m_ack, record20);
        bool sent = false;
        if (!m_ack.Broken() && m_ack.Length() > 0 && m_client >= 0) {
            ssize_t n = send(m_client, m_ack.Data(), m_ack.Length(), MSG_NOSIGNAL | MSG_DONTWAIT);
            sent = n == static_cast<ssize_t>(m_ack.Length());
        }
        if (sent && sale) {
            if (kind == 3)
                m_local40->Records[m_count] = record40;
            else
                m_local20->Records[m_count] = record20;
            ++m_count;
            m_batchKind = kind;
            m_batchAddr = m_connAddr;
        }
    }
    uint64_t now = Now();
    m_silenceOn = true;
    m_silenceAt = now;
    m_idleOn = true;
    m_idleAt = now;
}

// Publishes the records collected (an empty batch of the connection's kind
// when there are none) with their scale's address into a clear store.
// False when the store is not clear; nothing then changes.
bool ListenLoop::Publish()
{
    if (!TrnStoreIsClear(m_store))
        return false;
    int32_t kind = m_count > 0 ? m_batchKind : m_connKind;
    uint32_t addr = m_count > 0 ? m_batchAddr : m_connAddr;
    if (kind == 3) {
        m_local40->Count = m_count;
        TrnStorePublish40(m_store, *m_local40, m_count, addr);
    } else if (kind == 4) {
        m_local20->Count = m_count;
        TrnStorePublish20(m_store, *m_local20, m_count, addr);
    }
    if (m_count > 0) {
        std::memset(m_local40.get(), 0, sizeof *m_local40);
        std::memset(m_local20.get(), 0, sizeof *m_local20);
    }
    m_count = 0;
    m_batchKind = 0;
    m_batchAddr = 0;
    return true;
}

// At stop: the records acknowledged but not yet published are handed on.
// When a processor runs, the listener waits for it to accept the batch
// ahead of them; without one, or while the processor cannot write, they
// are published only when the store has room.
void ListenLoop::Finish()
{
    if (m_count == 0)
        return;
    bool drain = m_store->Drain.load(std::memory_order_acquire);
    uint64_t start = Now();
    for (;;) {
        HandOver();
        if (Publish())
            return;
        int timeout = Remaining(start, kDrainMs);
        if (!drain || timeout == 0 || m_store->Stalled.load(std::memory_order_acquire))
            return;
        pollfd fd{m_wake, POLLIN, 0};
        if (poll(&fd, 1, timeout < kWaitingRecheckMs ? timeout : kWaitingRecheckMs) > 0)
            DrainWake();
    }
}

void ListenLoop::Run()
{
    {
        pollfd fd{m_wake, POLLIN, 0};
        poll(&fd, 1, 16);
    }
    uint8_t message[kMessageArea];
    while (!Stopped()) {
        Accept();
        bool waiting = HandOver();
        // What is due goes out before anything new is read: a full batch,
        // or the sales of a connection that was replaced.
        if (!waiting && m_publishDue && Publish()) {
            m_publishDue = false;
            waiting = !TrnStoreIsClear(m_store);
        }
        if (!waiting) {
            // A message that came while the scale was held is read before
            // the timers are judged.
            if (CanRead() && (m_clientReadable || ClientReadable())) {
                m_clientReadable = false;
                int n = ReadMessage(message);
                if (n < 0)
                    break;
                if (n > 0)
                    Handle(message, static_cast<unsigned>(n));
            }
            uint64_t now = Now();
            if (m_silenceOn && now - m_silenceAt >= kSilenceMs) {
                CloseClient();
                m_silenceOn = false;
                m_publishDue = true;
            } else if (m_count >= kBatchMax) {
                m_publishDue = true;
            }
            if (m_publishDue && Publish())
                m_publishDue = false;
            if (m_idleOn && now - m_idleAt >= kIdleMs) {
                CloseClient();
                m_idleOn = false;
            }
            waiting = !TrnStoreIsClear(m_store);
        }

        // Block until something can be done.
        pollfd fds[3];
        nfds_t nfds = 0;
        fds[nfds++] = {m_wake, POLLIN, 0};
        fds[nfds++] = {m_listen, POLLIN, 0};
        int clientAt = -1;
        if (!waiting && CanRead()) {
            clientAt = static_cast<int>(nfds);
            fds[nfds++] = {m_client, POLLIN, 0};
        }
        int timeout = -1;
        if (waiting || m_publishDue) {
            timeout = kWaitingRecheckMs;
        } else {
            if (m_silenceOn)
                timeout = Remaining(m_silenceAt, kSilenceMs);
            if (m_idleOn) {
                int idle = Remaining(m_idleAt, kIdleMs);
                timeout = timeout < 0 || idle < timeout ? idle : timeout;
            }
        }
        int rc = poll(fds, nfds, timeout);
        if (rc < 0)
            continue;
        if (fds[0].revents)
            DrainWake();
        if (clientAt >= 0 && fds[clientAt].revents)
            m_clientReadable = true;
    }
    Finish();
}

} // namespace

bool CQorScaleMk::TrnListenStart(TrnListener* listener, int32_t port)
{
    if (!listener)
        return false;
    listener->Port = port;
    std::unique_ptr<TrnStore> store(new (std::nothrow) TrnStore());
    if (!store)
        return false;
    int fd = static_cast<int>(qor::ListenTcp(port, nullptr, SOMAXCONN));
    if (fd < 0)
        return false;
    if (!listener->Wake.Open()) {
        close(fd);
        return false;
    }
    TrnListenParam param{port, store.get(), fd, listener->Wake.Read};
    try {
        listener->Thread = std::thread([param]() mutable { TrnListenThread(&param); });
    } catch (...) {
        close(fd);
        listener->Wake.Close();
        return false;
    }
    listener->Listen = fd;
    listener->Store = store.release();
    return true;
}

unsigned CQorScaleMk::TrnListenThread(TrnListenParam* param)
{
    Codec codec;
    codec.parse40 = &TrnParse40;
    codec.parse20 = &TrnParse20;
    codec.ack40 = [](CDataBuff& ack, const TrnData::Trans40TAG& record) {
        uint8_t data[4];
        for (int i = 0; i < 4; ++i)
            data[i] = static_cast<uint8_t>(record.TransNum >> (8 * i));
        FrameBinary(ack, 'G', 'r', 0, data, 4);
    };
    codec.ack20 = [](CDataBuff& ack, const TrnData::Trans20TAG& record) {
        // Header "." clerk ".#=XX." tail ".", each text up to its NUL.
        uint8_t payload[64];
        unsigned n = 0;
        auto put = [&](const char* text, size_t width) {
            size_t len = strnlen(text, width);
            std::memcpy(payload + n, text, len);
            n += static_cast<unsigned>(len);
        };
        put(record.Header, 35);
        put(".", 1);
        put(record.ClerkText, 4);
        put(".#=XX.", 6);
        put(record.Tail, 6);
        put(".", 1);
        FrameTextWrite(ack, "i00F070,02L035", payload, n);
    };
    ListenLoop loop(*param, codec);
    loop.Run();
    return 0;
}

int CQorScaleMk::TrnPeerAddr(const TrnListener* listener, char* out)
{
    if (!listener || !listener->Store || !out)
        return 0;
    uint32_t addr = listener->Store->PeerAddr.load(std::memory_order_acquire);
    int32_t port = listener->Store->PeerPort.load(std::memory_order_acquire);
    if (port <= 0)
        return 0;
    return TrnAddrText(addr, out);
}
