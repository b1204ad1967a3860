// A loopback fake scale for the tests: a TCP server on an ephemeral port of
// 127.0.0.1 that records every byte it receives, with its arrival time, and
// answers each request by a script with real timing.
//
// A request is what arrives until 5 ms pass without a byte (the driver
// writes each frame in one piece and awaits its answer before the next).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qortest {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& text);
std::string ToString(const Bytes& bytes);
// "52 4E 00" style dump, for failure messages.
std::string Hex(const Bytes& bytes);
// Parses "52 4E 00 ..." into bytes.
Bytes FromHex(const std::string& hex);

// One answer to one request.
struct Reply {
    struct Piece {
        Bytes bytes;
        int delayMs; // before this piece is sent
    };
    std::vector<Piece> pieces;
    bool close = false; // close the connection after the pieces
    bool reset = false; // reset it (RST) after the pieces

    Reply() = default;
    static Reply Send(const Bytes& bytes, int delayMs = 0);
    static Reply Text(const std::string& text, int delayMs = 0);
    static Reply Silence();
    static Reply CloseNow();
    static Reply ResetNow();
    Reply& Then(const Bytes& bytes, int delayMs);
    Reply& ThenText(const std::string& text, int delayMs);
    Reply& AndClose();
    Reply& AndReset();
};

struct Received {
    Bytes bytes;
    uint64_t timeMs;  // arrival of the request's first byte, monotonic ms
    int connection;   // 1 for the first accepted connection, and so on
};

class FakeScale {
public:
    using Handler = std::function<Reply(const Bytes& request)>;

    // Listens on 127.0.0.1 (or the given loopback address) on an ephemeral port.
    explicit FakeScale(const char* address = "127.0.0.1");
    ~FakeScale();
    FakeScale(const FakeScale&) = delete;
    FakeScale& operator=(const FakeScale&) = delete;

    int Port() const { return m_port; }
    const char* Address() const { return m_address.c_str(); }

    // Scripted answers, one per request, in order.
    void Push(const Reply& reply);
    // Answer used when the script is empty (default: silence).
    void SetHandler(Handler handler);

    std::vector<Received> Requests() const;
    size_t RequestCount() const;
    // Every byte received, in order.
    Bytes AllBytes() const;
    int Connections() const { return m_connections.load(); }
    // Silence that ends a request (default 5 ms); 0 answers every received
    // piece at once, for a driver that writes each frame in one send.
    void SetRequestGapMs(int ms) { m_gapMs = ms; }
    // Waits until at least n requests have arrived or timeoutMs passes.
    bool WaitRequests(size_t n, int timeoutMs) const;
    // Forgets what was received (the script stays).
    void ClearReceived();
    // Closes the current connection, if any.
    void DropClient();

private:
    void Run();
    void Answer(int fd, const Bytes& request);

    std::string m_address;
    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<int> m_connections{0};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_drop{false};
    std::atomic<int> m_gapMs{5};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::deque<Reply> m_script;
    Handler m_handler;
    std::vector<Received> m_received;
    Bytes m_all;
    std::thread m_thread;
};

// Frame helpers of the scale's answers.
// A binary frame: letters, record, ',', length, ':', data, ':', sum, CR.
Bytes BinaryFrame(uint8_t command, uint8_t table, uint32_t record, const Bytes& data);
// The binary "accepted" answer ('G' and the table letter).
Bytes BinaryAccept(uint8_t table = 'L');
// The binary "refused" answer with a result letter.
Bytes BinaryRefuse(uint8_t table, uint8_t letter);
// A text-protocol "accepted" answer (":O" form) and refusal (":E" and hex code).
Bytes TextAccept();
Bytes TextRefuse(uint8_t code);

// cp1251 form of UTF-8 text (the library's texts are cp1251).
std::string Cp(const std::string& utf8);
// UTF-8 form of cp1251 text.
std::string Utf(const std::string& cp1251);

} // namespace qortest
