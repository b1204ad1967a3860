// Sale messages of every length: the input is one message as the listener
// receives it. Both parsers judge it directly; a message they recognise
// also goes to a running listener, over loopback, as a scale sends it (a
// connection, the message, the end of sending), and must come back
// acknowledged in its protocol: a recognised sale left unanswered would be
// sent again and again by the scale, or lost.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz/FuzzAccess.h"
#include "fuzz/support/FuzzScale.h"
#include "fuzz/support/NoNetwork.h"
#include "platform/Ticks.h"
#include "transactions/TrnStore.h"

using qorfuzz::Check;

namespace {

// The listener's message area: from the 1024th byte on it keeps 1023.
const size_t kMessageArea = 1024;

CQorScaleMk& Service(int* port)
{
    static int s_port = 0;
    static CQorScaleMk* device = [] {
        CQorScaleMk* d = new CQorScaleMk();
        // NoNetwork.cpp binds the listener to 127.0.0.1 on a port of the
        // system's choice.
        if (!d->TrnBegin(modelUnknown, 20305)) {
            std::fprintf(stderr, "no transaction listener\n");
            std::abort();
        }
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(FuzzAccess::Listener(*d)->Listen, reinterpret_cast<sockaddr*>(&a), &len);
        s_port = ntohs(a.sin_port);
        return d;
    }();
    *port = s_port;
    return *device;
}

// Takes over every batch the listener has published, as the host does.
void AcceptBatches(CQorScaleMk& d)
{
    static CQorScaleMk::TransactionData::Data40TAG batch40;
    static CQorScaleMk::TransactionData::Data20TAG batch20;
    for (int i = 0; i < 2; ++i) {
        if (d.TrnGetData(&batch40) || d.TrnGetData(&batch20)) {
            Check(batch40.Count <= 255 && batch20.Count <= 255, "a batch holds at most 255 records");
            d.TrnGetDataAccept();
        }
    }
}

// Sends the message as a scale does; returns the answer, which ends 3 ms
// after its last byte (empty when none came within 2 s). While it waits,
// published batches are taken over, as the processor does: the listener
// reads no message while one waits.
qorfuzz::Bytes Exchange(CQorScaleMk& d, int port, const uint8_t* message, size_t size)
{
    qorfuzz::Bytes answer;
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    int rc = s < 0 ? -1 : qorfuzz::RealConnect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (rc != 0 && errno == EINTR) {
        // The connection goes on being made: wait for its outcome.
        pollfd p{s, POLLOUT, 0};
        while ((rc = poll(&p, 1, 2000)) < 0 && errno == EINTR) {
        }
        int err = 0;
        socklen_t len = sizeof err;
        rc = rc == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 ? 0 : -1;
    }
    if (rc != 0) {
        std::perror("connect to the listener");
        std::abort();
    }
    // libFuzzer's timer signal interrupts the calls now and then: an
    // interrupted call is made again, never taken for the end.
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = send(s, message + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    shutdown(s, SHUT_WR);
    uint8_t buf[256];
    const uint64_t start = qor::TickCount64();
    for (;;) {
        pollfd p{s, POLLIN, 0};
        int rc = poll(&p, 1, answer.empty() ? 2 : 3);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            break;
        if (rc == 0) {
            if (!answer.empty() || qor::TickCount64() - start >= 2000)
                break;
            AcceptBatches(d);
            continue;
        }
        ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.insert(answer.end(), buf, buf + n);
    }
    close(s);
    return answer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The message alone on the heap, as long as the listener would pass it.
    const size_t len = size >= kMessageArea ? kMessageArea - 1 : size;
    uint8_t* message = static_cast<uint8_t*>(std::malloc(len ? len : 1));
    if (len)
        std::memcpy(message, data, len);

    FuzzAccess::T40 r40;
    FuzzAccess::T20 r20;
    std::memset(&r40, 0xA5, sizeof r40);
    std::memset(&r20, 0xA5, sizeof r20);
    bool is40 = FuzzAccess::TrnParse40(message, static_cast<unsigned>(len), &r40);
    bool is20 = FuzzAccess::TrnParse20(message, static_cast<unsigned>(len), &r20);
    Check(!(is40 && is20), "a message is of one kind");
    Check(strnlen(r40.Barcode, sizeof r40.Barcode) < sizeof r40.Barcode &&
              strnlen(r40.PluName, sizeof r40.PluName) < sizeof r40.PluName,
          "record texts of kind 3 are terminated");
    Check(strnlen(r20.ClerkText, sizeof r20.ClerkText) < sizeof r20.ClerkText &&
              strnlen(r20.Header, sizeof r20.Header) < sizeof r20.Header &&
              strnlen(r20.Tail, sizeof r20.Tail) < sizeof r20.Tail,
          "record texts of kind 4 are terminated");
    if (!is40) {
        static const FuzzAccess::T40 zero40{};
        Check(std::memcmp(&r40, &zero40, sizeof r40) == 0, "a refused message gives an all-zero record");
    }

    if (is40 || is20) {
        int port = 0;
        CQorScaleMk& d = Service(&port);
        AcceptBatches(d);
        qorfuzz::Bytes ack = Exchange(d, port, data, size);
        Check(!ack.empty(), "a recognised sale message is acknowledged");
        if (is40) {
            Check(ack.size() == 17 && ack[0] == 'G' && ack[1] == 'r', "kind 3 is acknowledged by a 'G' 'r' frame");
        } else {
            static const char kHead[] = "i00F070,02L035:";
            Check(ack.size() > sizeof kHead && std::memcmp(ack.data(), kHead, sizeof kHead - 1) == 0,
                  "kind 4 is acknowledged by an i00F070 frame");
        }
    }
    std::free(message);
    return 0;
}
