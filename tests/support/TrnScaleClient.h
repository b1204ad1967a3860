// A test scale of the transaction push: connects to the driver's
// transaction port on loopback, pushes sale messages of 127 bytes (VX40E)
// or 120 and 124 bytes (VX20 generation) with real timing, and reads the
// acknowledgements the driver answers with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qortest {

using Bytes = std::vector<uint8_t>;

// Field values of a 127-byte sale message.
struct Sale40 {
    uint32_t transNum = 0;
    uint8_t store = 0;
    uint16_t dept = 0;
    uint16_t group = 0;
    uint8_t scaleNum = 0;
    uint8_t scaleType = 0;
    uint8_t pluType = 0;
    uint8_t clerk = 0;
    uint32_t plu = 0;
    uint32_t weight = 0;
    uint32_t qty = 0;
    uint16_t pcs = 0;
    uint32_t tare = 0;
    uint32_t price = 0;
    uint32_t cost = 0;
    uint32_t itemCode = 0;
    uint8_t date[6] = {}; // year, month, day, hour, minute, unused
    std::string barcode;  // up to 20 bytes, zero-padded
    uint32_t labelTranNo = 0;
    std::string pluName; // up to 32 bytes, zero-padded
};

// Field values of a 120- or 124-byte sale message.
struct Sale20 {
    std::string header;    // up to 35 bytes, zero-padded
    std::string clerkText; // up to 4 bytes
    std::string tail;      // up to 6 bytes
    uint8_t transType = 0;
    uint8_t scaleId = 0;
    uint8_t serNum = 0;
    uint8_t status = 0;
    uint8_t pluType = 0;
    uint8_t deptNum = 0;
    uint32_t plu = 0;
    uint8_t group = 0;
    uint8_t clerk = 0;
    uint32_t code = 0;
    uint32_t weight = 0;
    uint16_t qty = 0;
    uint16_t pcs = 0;
    uint32_t price = 0;
    uint32_t cost = 0;
    uint32_t discount = 0;
    uint16_t unit = 0;
    uint32_t transCount = 0;
    uint8_t taxType = 0;
    uint8_t taxNum = 0;
    uint32_t tax = 0;
    uint32_t ticketNum = 0;
    uint8_t status2 = 0;
    uint8_t individNoIndex = 0;
    uint16_t creditCustNum = 0;
    uint32_t tare = 0; // sent in 124-byte messages only
};

// The message bytes; the bytes no field occupies carry a filler (0xA5), so
// that a field read from the wrong place shows.
Bytes Message40(const Sale40& sale);
Bytes Message20(const Sale20& sale, size_t length = 124);

// The acknowledgements the driver must answer with.
Bytes Ack40(uint32_t transNum);
Bytes Ack20(const std::string& header, const std::string& clerkText, const std::string& tail);
inline Bytes Ack20(const Sale20& sale)
{
    return Ack20(sale.header, sale.clerkText, sale.tail);
}

class TrnScaleClient {
public:
    explicit TrnScaleClient(int port, const char* address = "127.0.0.1");
    ~TrnScaleClient();
    TrnScaleClient(const TrnScaleClient&) = delete;
    TrnScaleClient& operator=(const TrnScaleClient&) = delete;

    // The loopback address this end connects from (default: the system's
    // choice), so that a test can stand for scales at several addresses.
    void SetSource(const char* address) { m_source = address ? address : ""; }
    // Connects (closing a previous connection first).
    bool Connect(int timeoutMs = 2000);
    bool Connected() const { return m_fd >= 0; }
    void Close();
    // Ends this end's sending (the driver sees the connection closed) and
    // keeps reading.
    bool EndSending();
    // This end's port of the connection (0 without one).
    int LocalPort() const;

    // Writes the bytes in one piece, or in two with a pause between.
    bool Send(const Bytes& bytes);
    bool SendPieces(const Bytes& bytes, size_t firstLength, int pauseMs);

    // Reads the driver's answer: up to `expected` bytes, waiting at most
    // timeoutMs for the first and quietMs between bytes. Fewer bytes when
    // the answer stops short or the driver closes the connection.
    Bytes Read(size_t expected, int timeoutMs, int quietMs = 40);
    // Whether the driver closed the connection within timeoutMs.
    bool WaitClosed(int timeoutMs);
    // Whether the connection is still open and nothing was answered, over
    // waitMs.
    bool Silent(int waitMs);

    // Sends a message and reads an answer of ack.size() bytes; true when it
    // is ack byte for byte.
    bool Push(const Bytes& message, const Bytes& ack, int timeoutMs = 3000);
    // As a scale does: pushes until the message is acknowledged, with a new
    // connection whenever the driver closed the old one or did not answer.
    // False when no acknowledgement came in `tries` attempts.
    bool PushUntilAcked(const Bytes& message, const Bytes& ack, int tries = 5, int timeoutMs = 5000);

    // Attempts of PushUntilAcked that had to reconnect.
    int Reconnects() const { return m_reconnects; }

private:
    std::string m_address;
    std::string m_source;
    int m_port;
    int m_fd = -1;
    int m_reconnects = 0;
};

} // namespace qortest
