// The device registry through Open, Close and GetLastError.
#include <chrono>
#include <memory>
#include <vector>

#include "host_addin/AddinFixture.h"

using qortest::FakeScale;
using qortest::TestHost;
using qortest::U8;

namespace {

const char16_t kNoEndpoint[] = u"Укажите ip адрес и порт для установки связи с весами.";

uint64_t NowMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

} // namespace

class Registry : public AddinTest {};

TEST_F(Registry, IdsAreTheLowestFreeSlots)
{
    FakeScale scale;
    UseScale(scale);
    EXPECT_EQ(OpenOk(), u"1");
    EXPECT_EQ(OpenOk(), u"2");
    EXPECT_EQ(OpenOk(), u"3");
    EXPECT_TRUE(host.Close(u"1"));
    EXPECT_FALSE(host.Close(u"1")) << "already closed";
    EXPECT_EQ(OpenOk(), u"1") << "ids are reused";
    EXPECT_EQ(OpenOk(), u"4");

    // Ids that name no device, while free slots exist.
    for (const char16_t* id : {u"0", u"", u"-1", u"129", u"abc", u"99999999999999999999"})
        EXPECT_FALSE(host.Close(id)) << U8(id);

    // The id as the usual decimal conversion reads it, or as a number.
    EXPECT_TRUE(host.Close(u" 2xyz"));
    EXPECT_TRUE(Returned(Call(u"Close", {Num(3)}), true));
    EXPECT_TRUE(Returned(Call(u"Close", {qortest::TestHost::Dbl(4.0)}), true));

    // Neither a string nor a number: the call itself fails, no result.
    qortest::HostCall odd = Call(u"Close", {qortest::TestHost::Bool(true)});
    EXPECT_FALSE(odd.returned);
    EXPECT_EQ(odd.result.vt, VTYPE_EMPTY);
    EXPECT_TRUE(host.Close(u"1"));
}

TEST_F(Registry, ClosingWaitsBeforeTheObjectGoes)
{
    FakeScale scale;
    UseScale(scale);
    std::u16string id = OpenOk();
    uint64_t start = NowMs();
    EXPECT_TRUE(host.Close(id));
    // 256 ms after the disconnect, then the object's own 300 ms.
    EXPECT_GE(NowMs() - start, 550u);
}

TEST_F(Registry, AFailedOpenIsTheCurrentDevice)
{
    // No address: the connection fails at once with the link error.
    qortest::HostCall open = Call(u"Open", {Num(77)});
    EXPECT_TRUE(Returned(open, false));
    EXPECT_EQ(open.params[0].vt, VTYPE_I4) << "no id is handed out";
    EXPECT_EQ(open.params[0].lVal, 77);

    std::u16string text;
    EXPECT_EQ(host.LastError(&text), 1);
    EXPECT_EQ(text, kNoEndpoint);

    // Failed attempts do not use up slots: the next open takes slot 1.
    EXPECT_EQ(host.Open(), u"");
    EXPECT_EQ(host.Open(), u"");
    FakeScale scale;
    UseScale(scale);
    EXPECT_EQ(OpenOk(), u"1");
    EXPECT_EQ(host.LastError(&text), 0);
    EXPECT_EQ(text, u"");
}

TEST_F(Registry, AnyCloseLeavesNoCurrentDevice)
{
    FakeScale scale;
    UseScale(scale);
    OpenOk();
    OpenOk();
    OpenOk();
    EXPECT_TRUE(host.Close(u"2"));

    // No current device: code 0 and the parameter left alone.
    qortest::HostCall last = Call(u"GetLastError", {Num(5)});
    EXPECT_TRUE(last.returned);
    EXPECT_EQ(last.result.vt, VTYPE_I4);
    EXPECT_EQ(last.result.lVal, 0);
    EXPECT_EQ(last.params[0].vt, VTYPE_I4);

    // A device with no error and an empty accumulator: an empty text.
    OpenOk();
    qortest::HostCall fresh = Call(u"GetLastError", {Num(5)});
    EXPECT_EQ(fresh.result.lVal, 0);
    EXPECT_EQ(host.Text(fresh.params[0]), u"");
}

TEST_F(Registry, DestroyingTheComponentEndsItsDevices)
{
    FakeScale first;
    UseScale(first);
    OpenOk();
    FakeScale second;
    UseScale(second);
    OpenOk();
    ASSERT_EQ(first.Connections(), 1);
    ASSERT_EQ(second.Connections(), 1);
    uint64_t start = NowMs();
    EXPECT_EQ(host.Stop(), 0);
    EXPECT_GE(NowMs() - start, 600u) << "each object's destructor runs";

    // Both links are gone: a new component on the same scales connects anew.
    ASSERT_TRUE(host.Start());
    UseScale(second);
    EXPECT_EQ(OpenOk(), u"1");
    EXPECT_EQ(second.Connections(), 2);
}

TEST_F(Registry, TheTableHolds128Devices)
{
    FakeScale scale;
    UseScale(scale);
    for (int i = 1; i <= 128; ++i)
        ASSERT_EQ(OpenOk(), qortest::U16(std::to_string(i)));

    qortest::HostCall full = Call(u"Open", {Num(1)});
    EXPECT_TRUE(Returned(full, false));
    EXPECT_EQ(full.params[0].vt, VTYPE_I4);

    // The 128th stays current: GetLastError reports it (with no error).
    qortest::HostCall last = Call(u"GetLastError", {Num(5)});
    EXPECT_EQ(last.result.lVal, 0);
    EXPECT_EQ(host.Text(last.params[0]), u"");

    EXPECT_TRUE(host.Close(u"77"));
    EXPECT_EQ(OpenOk(), u"77");
}
