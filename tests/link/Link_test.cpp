// The TCP link against a loopback fake scale.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "link/LinkAccess.h"
#include "platform/Ticks.h"
#include "support/FakeScale.h"
#include "support/DeviceText.h"
#include "support/Ports.h"

using qortest::Bytes;
using qortest::FakeScale;
using qortest::Reply;

namespace {


// The buffer is shared between calls, so it is zeroed each time: the getter writes no terminator,
// and a longer text from an earlier call would show through. The caller gets a copy.
std::string Accum(CQorScaleMk& d)
{
    static char out[2048];
    std::memset(out, 0, sizeof out);
    d.ErrorAccumGet(2047, out);
    return std::string(out);
}

} // namespace

TEST(Link, OpensAndReusesTheSameEndpoint)
{
    FakeScale scale;
    CQorScaleMk d;
    ASSERT_TRUE(d.OpenDevice(scale.Address(), scale.Port()));
    EXPECT_NE(d.m_Link.Handle, qor::kNoSocket);
    EXPECT_STREQ(d.m_Link.Address, "127.0.0.1");
    EXPECT_EQ(d.m_Link.Port, scale.Port());
    // Kept to prove that the second open returns the same socket and not a new one on the same
    // port.
    qor::SocketHandle first = d.m_Link.Handle;

    // Planted to show that even an open that reuses the link clears the error first, a link error
    // included.
    Link::ErrorSet(d, 6);
    uint64_t t0 = qor::TickCount64();
    EXPECT_TRUE(d.OpenDevice(scale.Address(), scale.Port()));
    // Reuse must cost no waiting: the open finds the same address and port and returns at once.
    EXPECT_LT(qor::TickCount64() - t0, 20u);
    EXPECT_EQ(d.m_Link.Handle, first);
    EXPECT_EQ(d.ErrorGet(nullptr), 0) << "every connection attempt starts with no error";
    EXPECT_EQ(scale.Connections(), 1);
    // Opening sends the scale nothing, neither on connecting nor on reuse.
    EXPECT_TRUE(scale.AllBytes().empty());

    d.CloseDevice();
    EXPECT_EQ(d.m_Link.Handle, qor::kNoSocket);
    EXPECT_STREQ(d.m_Link.Address, "");
    EXPECT_EQ(d.m_Link.Port, 0);
    // Closing a device that has no link is allowed.
    d.CloseDevice();
}

TEST(Link, AnotherEndpointClosesTheOldSocketFirst)
{
    FakeScale a;
    FakeScale b;
    CQorScaleMk d;
    ASSERT_TRUE(d.OpenDevice(a.Address(), a.Port()));
    // No CloseDevice in between: a different port alone makes the open replace the link.
    ASSERT_TRUE(d.OpenDevice(b.Address(), b.Port()));
    EXPECT_EQ(d.m_Link.Port, b.Port());
    EXPECT_EQ(b.Connections(), 1);
}

// A port is 1 to 65535: any other is no endpoint and reaches nothing, not
// even the port its low 16 bits would name.
TEST(Link, EmptyAddressOrAPortOutOfRangeIsErrorOne)
{
    FakeScale scale;
    CQorScaleMk d;
    EXPECT_FALSE(d.OpenDevice("", 20304));
    EXPECT_EQ(d.ErrorGet(nullptr), 1);
    // The last two values share their low 16 bits with the scale's own port, so cutting the number
    // to 16 bits would reach the scale after all.
    for (int port : {0, -1, 65536, 91313, scale.Port() + 65536, scale.Port() - 65536}) {
        SCOPED_TRACE(port);
        // Opened anew in each round, so that every bad port meets a live link that has to be
        // closed.
        ASSERT_TRUE(d.OpenDevice(scale.Address(), scale.Port()));
        EXPECT_FALSE(d.OpenDevice(scale.Address(), port));
        EXPECT_EQ(d.ErrorGet(nullptr), 1);
        EXPECT_EQ(d.m_Link.Handle, qor::kNoSocket) << "the link to the other port is closed";
        EXPECT_EQ(Accum(d), "");
    }
    qor::SleepMs(50); // time for a stray connection to be accepted
    // Six bad ports, six openings before them; a seventh connection would mean that a bad port got
    // through. The empty address adds none.
    EXPECT_EQ(scale.Connections(), 6) << "one for each reconnection to the scale's own port";
    EXPECT_TRUE(scale.AllBytes().empty());
}

// The highest port is a port: it is tried, whatever listens there.
TEST(Link, TheHighestPortIsTried)
{
    CQorScaleMk d;
    // Both outcomes are right, depending on whether something listens there. What counts is that a
    // failure is error 6, the scale can't be reached, and not error 1, a bad port.
    if (!d.OpenDevice("127.0.0.1", 65535)) {
        EXPECT_EQ(d.ErrorGet(nullptr), 6);
    }
}

// The test programs look no name up (tests/support/NoNameLookup.cpp): a
// name fails here at once, as an unknown one does on a shop's network.
TEST(Link, UnresolvableNameIsErrorThreeWithDetails)
{
    CQorScaleMk d;
    EXPECT_FALSE(d.OpenDevice("no-such-scale.invalid", 20304));
    EXPECT_EQ(d.ErrorGet(nullptr), 3);
    std::string acc = Accum(d);
    EXPECT_NE(acc.find(qortest::Cp(" Код ошибки = ")), std::string::npos) << acc;
    // Which of these names the resolver reports depends on the system, so any of the four will do.
    const bool named = acc.find(" EAI_NONAME") != std::string::npos || acc.find(" EAI_AGAIN") != std::string::npos ||
                       acc.find(" EAI_FAIL") != std::string::npos || acc.find(" EAI_NODATA") != std::string::npos;
    EXPECT_TRUE(named) << acc;
    EXPECT_EQ(d.m_Link.Handle, qor::kNoSocket);
}

TEST(Link, OverlongAddressIsRefused)
{
    CQorScaleMk d;
    // At 29 characters the address gets the same error as a name that can't be resolved.
    EXPECT_FALSE(d.OpenDevice("127.0.0.1.very.long.host.name", 20304));
    EXPECT_EQ(d.ErrorGet(nullptr), 3);
}

TEST(Link, RefusedPortEndsInErrorSixAfterTheLimit)
{
    CQorScaleMk d;
    uint64_t t0 = qor::TickCount64();
    // Nobody listens on this port, and on loopback the refusal comes at once. The open must still
    // hold out for its two seconds before it reports error 6.
    EXPECT_FALSE(d.OpenDevice("127.0.0.1", qortest::FreeLoopbackPort()));
    uint64_t elapsed = qor::TickCount64() - t0;
    EXPECT_EQ(d.ErrorGet(nullptr), 6);
    EXPECT_GE(elapsed, 2000u);
    EXPECT_LT(elapsed, 2300u);
    EXPECT_EQ(d.m_Link.Handle, qor::kNoSocket);
}

TEST(Link, DataWriteLimits)
{
    FakeScale scale;
    CQorScaleMk d;
    // One byte more than a single write may carry.
    std::vector<unsigned char> big(3073, 'x');
    EXPECT_FALSE(Link::DataWrite(d, big.data(), 10)) << "no link";
    // A write without a link fails quietly when none was ever opened; a lost link is reported as
    // error 7 instead.
    EXPECT_EQ(d.ErrorGet(nullptr), 0);
    ASSERT_TRUE(d.OpenDevice(scale.Address(), scale.Port()));
    EXPECT_FALSE(Link::DataWrite(d, big.data(), 3073));
    // Too long a write is the caller's mistake, so it sets no error and leaves the link usable for
    // the next write.
    EXPECT_EQ(d.ErrorGet(nullptr), 0);
    EXPECT_TRUE(Link::DataWrite(d, big.data(), 3072));
    ASSERT_TRUE(scale.WaitRequests(1, 1000));
    // The request may be noticed when its first bytes arrive; the pause lets the rest come in.
    // Exactly 3072 bytes in total also prove that nothing of the refused write was sent.
    qor::SleepMs(20);
    EXPECT_EQ(scale.AllBytes().size(), 3072u);
}

TEST(Link, DataReadTimings)
{
    FakeScale scale;
    CQorScaleMk d;
    ASSERT_TRUE(d.OpenDevice(scale.Address(), scale.Port()));
    unsigned char out[1024];
    // An arbitrary value that must survive the failed read below: the length is written only when
    // something was read.
    unsigned len = 12345;

    // Nothing to read: false after the first-byte wait.
    uint64_t t0 = qor::TickCount64();
    EXPECT_FALSE(Link::DataRead(d, out, &len));
    uint64_t elapsed = qor::TickCount64() - t0;
    // The wait for a first byte is about a quarter of a second; the upper limit leaves room for
    // scheduling.
    EXPECT_GE(elapsed, 250u);
    EXPECT_LT(elapsed, 320u);
    EXPECT_EQ(len, 12345u);

    // Two pieces 100 ms apart: the silence after the first ends the answer.
    scale.Push(Reply::Text("first").ThenText("second", 100));
    ASSERT_TRUE(Link::DataWrite(d, reinterpret_cast<const unsigned char*>("Q"), 1));
    ASSERT_TRUE(Link::GetAnswer(d, out, &len));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), "first");
    // No new command is sent: the second piece is still on its way and arrives within the wait for
    // a first byte. A write in between could have dropped it.
    ASSERT_TRUE(Link::DataRead(d, out, &len));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), "second");

    // Pieces 40 ms apart belong to one answer.
    scale.Push(Reply::Text("ab").ThenText("cd", 40).ThenText("ef", 40));
    ASSERT_TRUE(Link::DataWrite(d, reinterpret_cast<const unsigned char*>("Q"), 1));
    ASSERT_TRUE(Link::GetAnswer(d, out, &len));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), "abcdef");
}

TEST(Link, LongAnswerIsCutAt1024AndTheRestIsNotTheNextAnswer)
{
    FakeScale scale;
    CQorScaleMk d;
    ASSERT_TRUE(d.OpenDevice(scale.Address(), scale.Port()));
    Bytes big(1500);
    // The bytes count up and wrap at 256, so a position can be checked by its value: offset 1023
    // must hold 255.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i);
    scale.Push(Reply::Send(big));
    unsigned char out[1024];
    unsigned len = 0;
    ASSERT_TRUE(Link::DataWrite(d, reinterpret_cast<const unsigned char*>("Q"), 1));
    ASSERT_TRUE(Link::GetAnswer(d, out, &len));
    EXPECT_EQ(len, 1024u);
    EXPECT_EQ(out[1023], static_cast<uint8_t>(1023));

    // The remaining 476 bytes wait on the link; the next command drops them.
    qor::SleepMs(20);
    scale.Push(Reply::Text("fresh"));
    // Had the old bytes stayed, the answer to this command would begin with them and not with
    // "fresh".
    ASSERT_TRUE(Link::DataWrite(d, reinterpret_cast<const unsigned char*>("R"), 1));
    ASSERT_TRUE(Link::GetAnswer(d, out, &len));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), "fresh");
}

TEST(Link, ReadingTheWholeLongAnswerInTwoReads)
{
    FakeScale scale;
    CQorScaleMk d;
    ASSERT_TRUE(d.OpenDevice(scale.Address(), scale.Port()));
    scale.Push(Reply::Send(Bytes(1500, 'z')));
    unsigned char out[1024];
    unsigned len = 0;
    ASSERT_TRUE(Link::DataWrite(d, reinterpret_cast<const unsigned char*>("Q"), 1));
    ASSERT_TRUE(Link::GetAnswer(d, out, &len));
    EXPECT_EQ(len, 1024u);
    // Read on without a command in between, so the rest is still there: 1500 - 1024 = 476 bytes.
    ASSERT_TRUE(Link::DataRead(d, out, &len));
    EXPECT_EQ(len, 476u);
}

TEST(Link, GetAnswerGivesUpAfterTheLimit)
{
    FakeScale scale;
    CQorScaleMk d;
    unsigned char out[1024];
    unsigned len = 0;
    // A null buffer before any link is open gives false at once.
    EXPECT_FALSE(Link::GetAnswer(d, nullptr, &len));
    ASSERT_TRUE(d.OpenDevice(scale.Address(), scale.Port()));
    ASSERT_TRUE(Link::DataWrite(d, reinterpret_cast<const unsigned char*>("Q"), 1));
    uint64_t t0 = qor::TickCount64();
    EXPECT_FALSE(Link::GetAnswer(d, out, &len));
    uint64_t elapsed = qor::TickCount64() - t0;
    // Far longer than the quarter second of a single DataRead: GetAnswer goes on waiting for a
    // slow scale before it gives up.
    EXPECT_GE(elapsed, 1280u);
    EXPECT_LT(elapsed, 1700u);
    // Silence of a live connection is no lost link.
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errNone);
    // The link stays open, so the next command can use it without a new connection.
    EXPECT_NE(d.m_Link.Handle, qor::kNoSocket);
}

TEST(Link, LateAnswerWithinTheLimitIsTaken)
{
    FakeScale scale;
    CQorScaleMk d;
    ASSERT_TRUE(d.OpenDevice(scale.Address(), scale.Port()));
    // 700 ms is more than one DataRead waits for a first byte and less than GetAnswer's limit, so
    // the answer is found only if GetAnswer keeps trying.
    scale.Push(Reply::Text("late", 700));
    unsigned char out[1024];
    unsigned len = 0;
    ASSERT_TRUE(Link::DataWrite(d, reinterpret_cast<const unsigned char*>("Q"), 1));
    ASSERT_TRUE(Link::GetAnswer(d, out, &len));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), "late");
}

TEST(Link, ScaleThatClosedTheConnectionIsReconnected)
{
    FakeScale scale;
    CQorScaleMk d;
    ASSERT_TRUE(d.OpenDevice(scale.Address(), scale.Port()));
    scale.Push(Reply::Text("bye").AndClose());
    unsigned char out[1024];
    unsigned len = 0;
    ASSERT_TRUE(Link::DataWrite(d, reinterpret_cast<const unsigned char*>("Q"), 1));
    // Bytes that came before the close still count as an answer, even though the link is gone by
    // the time they are returned.
    ASSERT_TRUE(Link::GetAnswer(d, out, &len));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), "bye");
    // The close was seen while the answer was read: the link is closed.
    EXPECT_EQ(d.m_Link.Handle, qor::kNoSocket);
    // Nothing reconnects by itself: a write on the closed link fails until OpenDevice is called
    // again.
    EXPECT_FALSE(Link::DataWrite(d, reinterpret_cast<const unsigned char*>("Q"), 1));
    ASSERT_TRUE(d.OpenDevice(scale.Address(), scale.Port()));
    EXPECT_EQ(scale.Connections(), 2);
    scale.Push(Reply::Text("hello again"));
    ASSERT_TRUE(Link::DataWrite(d, reinterpret_cast<const unsigned char*>("Q"), 1));
    ASSERT_TRUE(Link::GetAnswer(d, out, &len));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), "hello again");
}

TEST(Link, CloseNoticedByTheNextWriteIsALostLink)
{
    FakeScale scale;
    CQorScaleMk d;
    ASSERT_TRUE(d.OpenDevice(scale.Address(), scale.Port()));
    scale.DropClient();
    // Gives the close time to reach this side.
    qor::SleepMs(50);
    // No SIGPIPE, error 7 with the reason, and the dead socket is let go.
    EXPECT_FALSE(Link::DataWrite(d, reinterpret_cast<const unsigned char*>("Q"), 1));
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errLinkLost);
    // The system's reason goes to the accumulator once, beside the error code.
    EXPECT_EQ(Accum(d), qortest::Cp(qortest::SystemReason(ENOTCONN)));
    EXPECT_EQ(d.m_Link.Handle, qor::kNoSocket);
    ASSERT_TRUE(d.OpenDevice(scale.Address(), scale.Port()));
    // OpenDevice clears the lost-link error, which an ordinary reset would have kept.
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errNone);
    EXPECT_EQ(scale.Connections(), 2);
}

// The scale goes away while a command awaits its answer: closed, or reset.
TEST(Link, ConnectionClosedOrResetIsALostLinkUntilTheNextConnection)
{
    // The two ways to lose the link differ only in the system error given as the reason.
    struct Case {
        const char* title;
        Reply reply;
        int error; // the reason's system error
    } cases[] = {
        {"closed", Reply::CloseNow(), ENOTCONN},
        {"reset", Reply::ResetNow(), ECONNRESET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // A new scale and device for each row, so the connection and the accumulated reason start
        // empty.
        FakeScale scale;
        CQorScaleMk d;
        ASSERT_TRUE(d.OpenDevice(scale.Address(), scale.Port()));
        scale.Push(c.reply);
        unsigned char out[1024];
        unsigned len = 0;
        ASSERT_TRUE(Link::DataWrite(d, reinterpret_cast<const unsigned char*>("Q"), 1));
        // No answer came before the end of the connection, so unlike an answer followed by a close
        // this is a failure.
        EXPECT_FALSE(Link::GetAnswer(d, out, &len));
        EXPECT_EQ(d.m_Link.Handle, qor::kNoSocket);
        EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errLinkLost);
        char text[1024] = {};
        d.ErrorGet(text);
        // The message is 24 characters long, one byte each; what follows it is left out of the
        // comparison.
        EXPECT_EQ(std::string(text).substr(0, 24), qortest::Cp("Потеряна связь с весами."));
        EXPECT_EQ(Accum(d), qortest::Cp(qortest::SystemReason(c.error)));

        // The ordinary reset keeps it, and a cleared code comes back with
        // the next command, at once and without a second reason.
        Link::ErrorReset(d, false);
        EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errLinkLost);
        // Clears the code but not the device's knowledge that its link was lost, so the write
        // below brings error 7 back.
        Link::ErrorSet(d, 0);
        uint64_t t0 = qor::TickCount64();
        EXPECT_FALSE(Link::DataWrite(d, reinterpret_cast<const unsigned char*>("Q"), 1));
        EXPECT_FALSE(Link::GetAnswer(d, out, &len));
        // With the link known to be lost there is nothing to wait for; on a live but silent link
        // GetAnswer alone takes over a second.
        EXPECT_LT(qor::TickCount64() - t0, 100u);
        EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errLinkLost);
        // Still the one reason from the first failure: repeated commands must not fill the
        // accumulator with copies.
        EXPECT_EQ(Accum(d), qortest::Cp(qortest::SystemReason(c.error)));

        // The next connection attempt ends it.
        ASSERT_TRUE(d.OpenDevice(scale.Address(), scale.Port()));
        EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errNone);
        // A full exchange shows that the new link works and that the old loss no longer colours
        // its result.
        scale.Push(Reply::Text("back"));
        ASSERT_TRUE(Link::DataWrite(d, reinterpret_cast<const unsigned char*>("Q"), 1));
        ASSERT_TRUE(Link::GetAnswer(d, out, &len));
        EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errNone);
    }
}

TEST(Link, DestroyingAnObjectWithALinkClosesIt)
{
    FakeScale scale;
    {
        CQorScaleMk d;
        ASSERT_TRUE(d.OpenDevice(scale.Address(), scale.Port()));
        uint64_t t0 = qor::TickCount64();
        // Called by hand so that the time taken by the destructor can be measured.
        d.~CQorScaleMk();
        // Closing an open link takes at least 300 ms, and the destructor goes through the same
        // wait.
        EXPECT_GE(qor::TickCount64() - t0, 300u);
        EXPECT_EQ(d.m_Link.Handle, qor::kNoSocket);
        // Builds a new object in the same place, because the end of the scope runs the destructor
        // once more and needs a live object there.
        new (&d) CQorScaleMk();
    }
}
