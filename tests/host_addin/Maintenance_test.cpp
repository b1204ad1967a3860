// The device maintenance methods against fake scales.
#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "host_addin/AddinFixture.h"
#include "support/DeviceText.h"
#include "support/Ports.h"
#include "support/TrnScaleClient.h"
#include "support/UnreadableFiles.h"

using qortest::Bytes;
using qortest::FakeScale;
using qortest::Reply;
using qortest::TestHost;
using qortest::U16;
using qortest::U8;

class Maintenance : public AddinTest {
protected:
    void AcceptAll(FakeScale& scale)
    {
        scale.SetHandler([](const Bytes&) { return Reply::Send(qortest::TextAccept()); });
    }
};

TEST_F(Maintenance, ClearingAndDeletingProducts)
{
    FakeScale scale;
    UseScale(scale);
    AcceptAll(scale);
    std::u16string id = OpenOk();

    // The platform may find the methods by their Russian names.
    EXPECT_TRUE(Returned(Call(u"ОчиститьТовары", {Str(id)}), true));
    EXPECT_TRUE(Returned(Call(u"УдалитьТовар", {Str(id), Num(0), Num(0)}), true));
    EXPECT_TRUE(Returned(Call(u"ProductDelete", {Str(id), Num(0), Num(5)}), true));
    EXPECT_TRUE(Returned(Call(u"ProductDelete", {Str(id), TestHost::Dbl(2.0), Num(999999)}), true));
    ASSERT_EQ(scale.RequestCount(), 4u);
    EXPECT_EQ(Req(scale, 0), "C43A02\n");
    EXPECT_EQ(Req(scale, 1), "C43A02\n") << "department and PLU 0: everything";
    EXPECT_EQ(Req(scale, 2), "C43F13,00000005\n");
    EXPECT_EQ(Req(scale, 3), "C43F13,020F423F\n");

    // A refusal is a false result; a value that is no whole number sends nothing.
    scale.Push(Reply::Send(qortest::TextRefuse(0x80)));
    EXPECT_TRUE(Returned(Call(u"ProductDelete", {Str(id), Num(1), Num(7)}), false));
    EXPECT_TRUE(Returned(Call(u"ProductDelete", {Str(id), Str(u"1"), Num(7)}), false));
    EXPECT_TRUE(Returned(Call(u"ProductDelete", {Str(id), Num(1), TestHost::Dbl(7.5)}), false));
    EXPECT_EQ(scale.RequestCount(), 5u);
}

TEST_F(Maintenance, FirmwareVersion)
{
    FakeScale scale;
    UseScale(scale);
    std::u16string id = OpenOk();
    scale.Push(Reply::Text("I00A023:F=0123ABCDEFG=\r\n"));
    qortest::HostCall version = Call(u"VersionFirmware", {Str(id), Num(0)});
    EXPECT_TRUE(Returned(version, true));
    EXPECT_EQ(Req(scale, 0), "I00A023\n");
    EXPECT_EQ(host.Text(version.params[1]), u"ABCDEF");

    // A silent scale: still true, nothing handed over.
    qortest::HostCall silent = Call(u"VersionFirmware", {Str(id), Num(0)});
    EXPECT_TRUE(Returned(silent, true));
    EXPECT_EQ(silent.params[1].vt, VTYPE_I4);
}

TEST_F(Maintenance, OneSetupParameter)
{
    FakeScale scale;
    UseScale(scale);
    std::u16string id = OpenOk();
    struct Case {
        const char* answer; // null: the scale stays silent
        const char16_t* text;
    } cases[] = {
        {"R85A025C:D=02.15\r\n", u"15"},
        {"R85A025C:D=03.abc\r\n", u"abc"},
        {nullptr, u"Не смог получить значение параметра."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.text));
        scale.ClearReceived();
        if (c.answer)
            scale.Push(Reply::Text(c.answer));
        qortest::HostCall get = Call(u"SetupGet", {Str(id), Num(604), Num(0)});
        EXPECT_TRUE(Returned(get, true));
        EXPECT_EQ(Req(scale, 0), "R85A025C\n");
        EXPECT_EQ(host.Text(get.params[2]), c.text);
    }

    // The host refusing the memory: false.
    host.Memory().Refuse(true);
    scale.Push(Reply::Text("R85A025C:D=02.15\r\n"));
    EXPECT_TRUE(Returned(Call(u"SetupGet", {Str(id), Num(604), Num(0)}), false));
    host.Memory().Refuse(false);
    scale.ClearReceived();
    EXPECT_TRUE(Returned(Call(u"SetupGet", {Str(id), Str(u"604"), Num(0)}), false));
    EXPECT_EQ(scale.RequestCount(), 0u);
}

TEST_F(Maintenance, AllSetupParameters)
{
    // No data format: nothing is read and nothing handed over.
    FakeScale scale;
    UseScale(scale, 2);
    std::u16string plain = OpenOk();
    qortest::HostCall none = Call(u"SetupGetAll", {Str(plain), Num(0)});
    EXPECT_TRUE(Returned(none, false));
    EXPECT_EQ(none.params[1].vt, VTYPE_I4);
    EXPECT_EQ(scale.RequestCount(), 0u);
    EXPECT_EQ(host.LastError(), 54);

    // A binary scale answering every read: its 26 values in one CSV line.
    FakeScale binary;
    UseScale(binary, 2);
    ASSERT_TRUE(host.SetParameter(u"Prm_DataFormat", 0));
    binary.SetHandler([](const Bytes& request) {
        Bytes data(request.begin() + 10, request.begin() + 14); // the number asked for
        Bytes value = {7, 0, 0, 0};
        data.insert(data.end(), value.begin(), value.end());
        return Reply::Send(qortest::BinaryFrame('W', 'P', 0, data));
    });
    std::u16string id = OpenOk();
    qortest::HostCall all = Call(u"SetupGetAll", {Str(id), Num(0)});
    EXPECT_TRUE(Returned(all, true));
    std::u16string list = host.Text(all.params[1]);
    EXPECT_EQ(std::count(list.begin(), list.end(), u','), 25) << U8(list);
    EXPECT_EQ(list.substr(0, 4), u"7,7,");
    EXPECT_EQ(binary.RequestCount(), 26u);
}

TEST_F(Maintenance, TransactionServiceOfADevice)
{
    FakeScale scale;
    UseScale(scale);
    ASSERT_TRUE(host.SetParameter(u"Prm_DataFormat", 1)); // XML
    std::u16string id = OpenOk();
    int port = qortest::FreeLoopbackPort();
    EXPECT_TRUE(Returned(Call(u"RttBegin", {Str(id), Num(port)}), true));
    EXPECT_TRUE(Returned(Call(u"RttBegin", {Str(id), Num(port)}), false)) << "already running";
    EXPECT_TRUE(Returned(Call(u"RttEnd", {Str(id)}), true));
    EXPECT_TRUE(Returned(Call(u"RttEnd", {Str(id)}), false)) << "nothing runs";
    EXPECT_TRUE(Returned(Call(u"RttBegin", {Str(id), Str(U16(std::to_string(port)))}), false));
    EXPECT_TRUE(Returned(Call(u"RttBegin", {Str(id), Num(0)}), false));
    EXPECT_TRUE(host.Close(id)) << "the device stayed open";
    EXPECT_EQ(scale.RequestCount(), 0u);
}

// A service that could not write what it acknowledges does not start and
// never listens, by the method and by the action alike: GetLastError
// gives the reason's code (54 no file format, 63 a folder that is not
// there, 46 one the driver may not write) and its details. The port is
// held by the test during the refused start, so a start that listened
// first would fail there, for no reason of the files; one that finds them
// ready does, with no code. Once the reason is mended the service starts.
TEST_F(Maintenance, ARefusedRttStartNeverListensAndSaysWhy)
{
    // Root writes anywhere, a read-only folder too.
    if (qortest::RanUnprivileged())
        return;
    FakeScale scale;
    UseScale(scale);
    qortest::HostTempFolder folder;
    const std::string sales = folder.File("sales");
    const std::string readOnly = folder.File("read-only");
    ASSERT_EQ(mkdir(readOnly.c_str(), 0555), 0);
    struct Case {
        const char* title;
        std::string folder;
        int32_t format; // Prm_DataFormat: 0 CSV, 1 XML; 2 is no value, so none is set
        int32_t code;
        std::string why; // UTF-8, the whole text GetLastError gives
        std::function<void()> mend;
    };
    std::vector<Case> cases = {
        // First: a new component's settings have no format yet.
        {"no file format", folder.Path(), 2, 54, "Не указан формат данных: CSV, XML.",
         [&] { ASSERT_TRUE(host.SetParameter(u"Prm_DataFormat", 1)); }},
        {"a folder that is not there", sales, 0, 63,
         "Файл не найден.; " + sales + ": " + qortest::SystemReason(ENOENT),
         [&] { ASSERT_EQ(mkdir(sales.c_str(), 0700), 0); }},
        {"the files ready, the port held", folder.Path(), 0, 0, "", [] {}},
    };
    cases.push_back({"a folder the driver may not write", readOnly, 1, 46,
                         "Нет доступа (права).; " + readOnly + ": " + qortest::SystemReason(EACCES),
                         [&] { ASSERT_EQ(chmod(readOnly.c_str(), 0700), 0); }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(host.SetParameter(u"Prm_RttFolder", U16(c.folder)));
        ASSERT_TRUE(host.SetParameter(u"Prm_DataFormat", c.format));
        {
            qortest::SilentListener held;
            ASSERT_GT(held.Port(), 0);
            // The action's port is the one its device took at Open.
            ASSERT_TRUE(host.SetParameter(u"Prm_RttPort", held.Port()));
            for (bool action : {false, true}) {
                SCOPED_TRACE(action ? "RttStart" : "RttBegin");
                std::u16string id = OpenOk();
                if (action)
                    EXPECT_TRUE(Returned(Call(u"DoAdditionalAction", {Str(u"RttStart")}), false));
                else
                    EXPECT_TRUE(Returned(Call(u"RttBegin", {Str(id), Num(held.Port())}), false));
                std::u16string why;
                EXPECT_EQ(host.LastError(&why), c.code);
                EXPECT_EQ(U8(why), c.why);
                EXPECT_TRUE(Returned(Call(u"RttEnd", {Str(id)}), false)) << "nothing runs";
                EXPECT_TRUE(host.Close(id));
            }
        }

        // A device takes its settings at Open: it is opened again.
        c.mend();
        const int port = qortest::FreeLoopbackPort();
        qortest::TrnScaleClient client(port);
        std::u16string id = OpenOk();
        EXPECT_TRUE(Returned(Call(u"RttBegin", {Str(id), Num(port)}), true));
        EXPECT_TRUE(client.Connect());
        EXPECT_TRUE(Returned(Call(u"RttEnd", {Str(id)}), true));
        EXPECT_TRUE(host.Close(id));
    }
}

TEST_F(Maintenance, UnknownIdsTouchNothing)
{
    FakeScale scale;
    UseScale(scale);
    AcceptAll(scale);
    OpenOk();
    for (const char16_t* id : {u"0", u"2", u"", u"-1"}) {
        SCOPED_TRACE(U8(id));
        EXPECT_TRUE(Returned(Call(u"ClearGoods", {Str(id)}), false));
        EXPECT_TRUE(Returned(Call(u"VersionFirmware", {Str(id), Num(0)}), false));
        EXPECT_TRUE(Returned(Call(u"ProductDelete", {Str(id), Num(0), Num(0)}), false));
        EXPECT_TRUE(Returned(Call(u"SetupGet", {Str(id), Num(604), Num(0)}), false));
        EXPECT_TRUE(Returned(Call(u"SetupGetAll", {Str(id), Num(0)}), false));
        EXPECT_TRUE(Returned(Call(u"RttBegin", {Str(id), Num(qortest::FreeLoopbackPort())}), false));
        EXPECT_TRUE(Returned(Call(u"RttEnd", {Str(id)}), false));
    }
    EXPECT_EQ(scale.RequestCount(), 0u);
}
