// The transaction listener against a test scale on loopback: the
// acknowledgements, the timers, publication and the hand-over.
#include "transactions/TrnAccess.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/Files.h"
#include "support/FakeScale.h"

using namespace qortest;
using namespace trntest;

namespace {

Sale40 S40(uint32_t n)
{
    Sale40 s;
    s.transNum = n;
    s.plu = n;
    s.weight = 100 + n;
    s.barcode = "2000000" + std::to_string(n);
    s.pluName = "Item " + std::to_string(n);
    return s;
}

Sale20 S20(uint32_t n)
{
    Sale20 s;
    s.header = "HDR" + std::to_string(n);
    s.clerkText = "C1";
    s.tail = "T" + std::to_string(n % 100);
    s.plu = n;
    s.ticketNum = n;
    return s;
}

template <class Batch>
bool WaitBatch(CQorScaleMk& d, Batch* out, int timeoutMs)
{
    uint64_t end = NowMs() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
        if (d.TrnGetData(out))
            return true;
        if (NowMs() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

class TrnListen : public TrnTest {};

} // namespace

TEST_F(TrnListen, BinaryAckThenPublicationAfterTwoSecondsOfSilence)
{
    ASSERT_TRUE(Begin());
    char addr[16];
    std::memset(addr, 'x', sizeof addr);
    m_dev->TrnGetAddrIn(addr);
    EXPECT_EQ(addr[0], 'x') << "no scale yet: nothing written";
    EXPECT_EQ(m_dev->TrnGetModel(), modelUnknown);

    TrnScaleClient scale(m_port);
    scale.SetSource("127.0.0.5");
    ASSERT_TRUE(scale.Connect());
    uint64_t sent = NowMs();
    ASSERT_TRUE(scale.Send(Message40(S40(0x0A0B0C0D))));
    Bytes ack = scale.Read(18, 2000);
    uint64_t acked = NowMs();
    EXPECT_EQ(Hex(ack), Hex(Ack40(0x0A0B0C0D)));
    EXPECT_EQ(Hex(ack), "47 72 00 00 00 00 2C 04 00 3A 0D 0C 0B 0A 3A D2 0D");
    // The message ends after 80 ms without a byte; only then is it answered.
    EXPECT_GE(acked - sent, 78u);
    EXPECT_LT(acked - sent, 600u);
    EXPECT_EQ(m_dev->TrnGetModel(), 3);

    std::unique_ptr<Data40> got(new Data40());
    EXPECT_FALSE(m_dev->TrnGetData(got.get())) << "published before the silence";
    EXPECT_TRUE(scale.WaitClosed(4000));
    uint64_t closed = NowMs();
    EXPECT_GE(closed - acked, 1990u);
    EXPECT_LT(closed - acked, 2700u);
    ASSERT_TRUE(WaitBatch(*m_dev, got.get(), 500));
    EXPECT_EQ(got->Count, 1);
    EXPECT_TRUE(got->Ready);
    EXPECT_FALSE(got->Accepted);
    EXPECT_EQ(got->Records[0].TransNum, 0x0A0B0C0Du);
    EXPECT_STREQ(got->Records[0].PluName, S40(0x0A0B0C0D).pluName.c_str());
    std::unique_ptr<Data20> other(new Data20());
    EXPECT_FALSE(m_dev->TrnGetData(other.get()));

    m_dev->TrnGetAddrIn(addr);
    EXPECT_STREQ(addr, "127.0.0.5");

    // Accepted: the listener clears the store; kind and scale stay.
    m_dev->TrnGetDataAccept();
    EXPECT_TRUE(WaitCleared(*m_dev, 1000));
    EXPECT_FALSE(m_dev->TrnGetData(got.get()));
    EXPECT_EQ(m_dev->TrnGetModel(), 3);
    std::memset(addr, 0, sizeof addr);
    m_dev->TrnGetAddrIn(addr);
    EXPECT_STREQ(addr, "127.0.0.5");
}

TEST_F(TrnListen, TextAckCarriesHeaderClerkAndTail)
{
    ASSERT_TRUE(Begin());
    TrnScaleClient scale(m_port);
    ASSERT_TRUE(scale.Connect());

    struct Case {
        const char* name;
        Sale20 sale;
        size_t length;
        size_t ackLength;
    };
    Sale20 full = S20(1);
    full.header = std::string(35, 'H');
    full.clerkText = "CCCC";
    full.tail = "TTTTTT";
    full.tare = 750;
    Sale20 shortTexts = S20(2);
    shortTexts.header = "Shop";
    shortTexts.clerkText = "7";
    shortTexts.tail = "";
    shortTexts.tare = 750; // not sent in 120 bytes
    Sale20 nulInside = S20(3);
    nulInside.header = std::string("AB\0CD", 5);
    const Case cases[] = {
        {"full width, 124 bytes", full, 124, 15 + 53 + 1},
        {"short texts, 120 bytes", shortTexts, 120, 15 + 4 + 1 + 1 + 6 + 0 + 1 + 1},
        {"NUL in the header", nulInside, 124, 15 + 2 + 1 + 2 + 6 + 2 + 1 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(scale.Send(Message20(c.sale, c.length)));
        Bytes ack = scale.Read(c.ackLength + 1, 2000);
        EXPECT_EQ(Hex(ack), Hex(Ack20(c.sale)));
        EXPECT_EQ(ack.size(), c.ackLength);
    }
    // The expected form, spelled out once.
    EXPECT_EQ(ToString(Ack20("Shop", "7", "")).substr(0, 27), "i00F070,02L035:Shop.7.#=XX.");

    std::unique_ptr<Data20> got(new Data20());
    ASSERT_TRUE(WaitBatch(*m_dev, got.get(), 3500));
    EXPECT_EQ(m_dev->TrnGetModel(), 4);
    ASSERT_EQ(got->Count, 3);
    EXPECT_EQ(got->Records[0].Tare, 750u);
    EXPECT_EQ(got->Records[1].Tare, 0u);
    EXPECT_STREQ(got->Records[1].Header, "Shop");
    EXPECT_EQ(got->Records[2].TicketNum, 3u);
    std::unique_ptr<Data40> other(new Data40());
    EXPECT_FALSE(m_dev->TrnGetData(other.get()));
}

TEST_F(TrnListen, FullBatchGoesOutAtOnceAndHoldsTheScaleUntilAccepted)
{
    ASSERT_TRUE(Begin());
    TrnScaleClient scale(m_port);
    ASSERT_TRUE(scale.Connect());
    for (uint32_t i = 1; i <= 255; ++i)
        ASSERT_TRUE(scale.Push(Message40(S40(i)), Ack40(i))) << i;

    // Published as soon as the 255th is stored, without the silence.
    std::unique_ptr<Data40> got(new Data40());
    ASSERT_TRUE(WaitBatch(*m_dev, got.get(), 500));
    ASSERT_EQ(got->Count, 255);
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(got->Records[i].TransNum, static_cast<uint32_t>(i + 1));

    // While the batch waits, the 256th sale is not even read.
    ASSERT_TRUE(scale.Send(Message40(S40(256))));
    EXPECT_TRUE(scale.Silent(600));
    m_dev->TrnGetDataAccept();
    EXPECT_EQ(Hex(scale.Read(17, 2000)), Hex(Ack40(256)));

    // It goes into the next batch.
    ASSERT_TRUE(WaitBatch(*m_dev, got.get(), 3500));
    ASSERT_EQ(got->Count, 1);
    EXPECT_EQ(got->Records[0].TransNum, 256u);
    EXPECT_EQ(got->Records[1].TransNum, 0u) << "older contents below the count";
}

TEST_F(TrnListen, NewScaleTakesOverAndTheEarlierSalesGoOutOnTheirOwn)
{
    ASSERT_TRUE(Begin());
    TrnScaleClient first(m_port);
    first.SetSource("127.0.0.5");
    ASSERT_TRUE(first.Connect());
    ASSERT_TRUE(first.Push(Message40(S40(1)), Ack40(1)));
    ASSERT_TRUE(first.Push(Message40(S40(2)), Ack40(2)));

    // A second scale connects: the first connection is closed and its
    // sales are published at once, with its address.
    TrnScaleClient second(m_port);
    second.SetSource("127.0.0.6");
    ASSERT_TRUE(second.Connect());
    EXPECT_TRUE(first.WaitClosed(1000));
    std::unique_ptr<Data40> got(new Data40());
    ASSERT_TRUE(WaitBatch(*m_dev, got.get(), 500));
    ASSERT_EQ(got->Count, 2);
    EXPECT_EQ(got->Records[0].TransNum, 1u);
    EXPECT_EQ(got->Records[1].TransNum, 2u);
    EXPECT_EQ(TrnAccess::Store(*m_dev)->Addr40, inet_addr("127.0.0.5"));
    char addr[16] = {};
    m_dev->TrnGetAddrIn(addr);
    EXPECT_STREQ(addr, "127.0.0.6");

    // Its first message is of no known length: not answered.
    ASSERT_TRUE(second.Send(Bytes(100, 0x11)));
    m_dev->TrnGetDataAccept();
    EXPECT_TRUE(second.Silent(300));
    ASSERT_TRUE(second.Push(Message40(S40(3)), Ack40(3)));
    ASSERT_TRUE(WaitBatch(*m_dev, got.get(), 3500));
    ASSERT_EQ(got->Count, 1);
    EXPECT_EQ(got->Records[0].TransNum, 3u);
    EXPECT_EQ(TrnAccess::Store(*m_dev)->Addr40, inet_addr("127.0.0.6"));
    EXPECT_TRUE(second.WaitClosed(1000)) << "the publication closes the current connection";
}

TEST_F(TrnListen, MessagesOfOtherLengths)
{
    ASSERT_TRUE(Begin());
    TrnScaleClient scale(m_port);
    ASSERT_TRUE(scale.Connect());
    // First on a connection: neither answered nor stored.
    ASSERT_TRUE(scale.Send(Bytes(100, 0x22)));
    EXPECT_TRUE(scale.Silent(300));
    ASSERT_TRUE(scale.Push(Message40(S40(5)), Ack40(5)));
    // After a 127-byte message: answered with transaction number 0, so
    // that the scale goes on, but kept as no sale.
    ASSERT_TRUE(scale.Send(Bytes(100, 0x22)));
    EXPECT_EQ(Hex(scale.Read(18, 2000)), Hex(Ack40(0)));

    std::unique_ptr<Data40> got(new Data40());
    ASSERT_TRUE(WaitBatch(*m_dev, got.get(), 3500));
    ASSERT_EQ(got->Count, 1);
    EXPECT_EQ(got->Records[0].TransNum, 5u);
}

TEST_F(TrnListen, MessageInPieces)
{
    ASSERT_TRUE(Begin());
    struct Case {
        int pauseMs;
        bool oneMessage;
    };
    const Case cases[] = {{20, true}, {130, false}};
    uint32_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pauseMs);
        TrnScaleClient scale(m_port);
        ASSERT_TRUE(scale.Connect());
        ++n;
        ASSERT_TRUE(scale.SendPieces(Message40(S40(n)), 60, c.pauseMs));
        if (c.oneMessage) {
            EXPECT_EQ(Hex(scale.Read(18, 2000)), Hex(Ack40(n)));
        } else {
            // Two messages of 60 and 67 bytes on a new connection: no answer.
            EXPECT_TRUE(scale.Silent(400));
        }
    }
}

TEST_F(TrnListen, BothKindsOnOneConnectionStayApart)
{
    ASSERT_TRUE(Begin());
    TrnScaleClient scale(m_port);
    ASSERT_TRUE(scale.Connect());
    ASSERT_TRUE(scale.Push(Message40(S40(1)), Ack40(1)));
    ASSERT_TRUE(scale.Push(Message40(S40(2)), Ack40(2)));
    // A sale of the other kind: the two collected go out first, whole.
    ASSERT_TRUE(scale.Push(Message20(S20(11), 124), Ack20(S20(11))));
    std::unique_ptr<Data40> got40(new Data40());
    std::unique_ptr<Data20> got20(new Data20());
    ASSERT_TRUE(WaitBatch(*m_dev, got40.get(), 200));
    EXPECT_EQ(m_dev->TrnGetModel(), 3);
    ASSERT_EQ(got40->Count, 2);
    EXPECT_EQ(got40->Records[0].TransNum, 1u);
    EXPECT_EQ(got40->Records[1].TransNum, 2u);
    EXPECT_FALSE(m_dev->TrnGetData(got20.get()));

    // Switching back while that batch waits: the sale is read only after
    // the acceptance, and it sends the kind-4 record out first.
    ASSERT_TRUE(scale.Send(Message40(S40(3))));
    EXPECT_TRUE(scale.Silent(400));
    m_dev->TrnGetDataAccept();
    EXPECT_EQ(Hex(scale.Read(18, 2000)), Hex(Ack40(3)));
    ASSERT_TRUE(WaitBatch(*m_dev, got20.get(), 500));
    EXPECT_EQ(m_dev->TrnGetModel(), 4);
    ASSERT_EQ(got20->Count, 1);
    EXPECT_EQ(got20->Records[0].TicketNum, 11u);
    EXPECT_FALSE(m_dev->TrnGetData(got40.get()));
    m_dev->TrnGetDataAccept();

    // And the last one after the silence.
    ASSERT_TRUE(WaitBatch(*m_dev, got40.get(), 3500));
    EXPECT_EQ(m_dev->TrnGetModel(), 3);
    ASSERT_EQ(got40->Count, 1);
    EXPECT_EQ(got40->Records[0].TransNum, 3u);
}

TEST_F(TrnListen, GetDataCopiesOnlyTheBatchOfTheLastKind)
{
    ASSERT_TRUE(Begin());
    Trans20 rec{};
    rec.Plu = 9;
    Inject20({rec});
    TrnStore* store = TrnAccess::Store(*m_dev);
    store->Model = 3;
    std::unique_ptr<Data20> got(new Data20());
    std::memset(got.get(), 0xEE, sizeof *got);
    std::unique_ptr<Data20> untouched(new Data20());
    std::memset(untouched.get(), 0xEE, sizeof *untouched);
    EXPECT_FALSE(m_dev->TrnGetData(got.get()));
    EXPECT_EQ(std::memcmp(got.get(), untouched.get(), sizeof *got), 0);

    store->Model = 4;
    ASSERT_TRUE(m_dev->TrnGetData(got.get()));
    EXPECT_EQ(got->Count, 1);
    EXPECT_EQ(got->Records[0].Plu, 9u);
    EXPECT_EQ(got->Records[1].Plu, 0u);
    std::unique_ptr<Data40> other(new Data40());
    EXPECT_FALSE(m_dev->TrnGetData(other.get()));
    m_dev->TrnGetDataAccept();
    EXPECT_TRUE(WaitCleared(*m_dev, 1000));
}

TEST_F(TrnListen, ConnectionWithoutMessagesIsClosedAfterThirtyFourSeconds)
{
    ASSERT_TRUE(Begin());
    TrnScaleClient scale(m_port);
    ASSERT_TRUE(scale.Connect());
    uint64_t connected = NowMs();
    // No message, so no silence timer: the connection outlives 2048 ms.
    EXPECT_FALSE(scale.WaitClosed(33000));
    EXPECT_TRUE(scale.WaitClosed(3000));
    uint64_t closed = NowMs();
    EXPECT_GE(closed - connected, 33900u);
    EXPECT_LT(closed - connected, 35500u);
}

// A batch waits for acceptance long enough for the silence after its last
// sale to run out, and a scale connects and sends meanwhile: once the batch
// is accepted, that scale's sale is read and answered, not cut off by the
// silence of the connection before it. The sale is the fuzz target's
// input that once went unanswered; a sale of the other kind publishes
// the batch, and the sale comes on a new connection.
TEST_F(TrnListen, SaleOnANewConnectionIsAnsweredAfterAHeldBatch)
{
    std::string message;
    ASSERT_TRUE(qor::ReadWholeFile(QOR_SOURCE_DIR "/tests/fuzz/corpus/transaction/regress-sale-after-held-batch",
                                   message));
    Bytes sale(message.begin(), message.end());
    Trans20 parsed{};
    ASSERT_TRUE(TrnAccess::Parse20(sale, &parsed));

    ASSERT_TRUE(Begin());
    TrnScaleClient first(m_port);
    ASSERT_TRUE(first.Connect());
    ASSERT_TRUE(first.Push(Message40(S40(1)), Ack40(1)));
    ASSERT_TRUE(first.Push(Message20(S20(2), 124), Ack20(S20(2)))); // publishes the kind-3 batch
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));

    TrnScaleClient second(m_port);
    ASSERT_TRUE(second.Connect());
    ASSERT_TRUE(second.Send(sale));
    EXPECT_TRUE(second.Silent(300)) << "held while the batch waits";
    std::unique_ptr<Data40> got40(new Data40());
    ASSERT_TRUE(m_dev->TrnGetData(got40.get()));
    EXPECT_EQ(got40->Count, 1);
    m_dev->TrnGetDataAccept();
    // The first scale's last sale goes out next, on its own.
    std::unique_ptr<Data20> got20(new Data20());
    ASSERT_TRUE(WaitBatch(*m_dev, got20.get(), 1000));
    EXPECT_EQ(got20->Count, 1);
    EXPECT_EQ(got20->Records[0].TicketNum, 2u);
    EXPECT_TRUE(second.Silent(100));
    m_dev->TrnGetDataAccept();
    EXPECT_EQ(Hex(second.Read(200, 2000)), Hex(Ack20(parsed.Header, parsed.ClerkText, parsed.Tail)));
}
