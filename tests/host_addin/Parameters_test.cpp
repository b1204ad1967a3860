// SetParameter and the additional actions "RttStart" and "RttEnd".
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "host_addin/AddinFixture.h"
#include "platform/Files.h"
#include "support/TrnScaleClient.h"

using qortest::FakeScale;
using qortest::HostTempFolder;
using qortest::Reply;
using qortest::TestHost;
using qortest::U16;
using qortest::U8;

namespace {

const char kStableAnswer[] = "I60:L0040:N=000042.S=1.O=1.D=03.W=01250.T=00100.\r\n";
const char kUnstableAnswer[] = "I60:L0040:N=000042.S=0.O=1.D=03.W=01250.T=00100.\r\n";

// Waits until the folder holds a non-empty file; returns its content.
std::string AwaitFile(const HostTempFolder& folder, const std::string& sub, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string dir = folder.File(sub);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string content;
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.')
                    names.push_back(e->d_name);
            closedir(d);
        }
        for (const std::string& name : names)
            if (qor::ReadWholeFile(qortest::Cp(dir + "/" + name).c_str(), content) && !content.empty())
                return content;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::string();
}

} // namespace

class Parameters : public AddinTest {
protected:
    bool Action(const std::u16string& name) { return Returned(Call(u"DoAdditionalAction", {Str(name)}), true); }

    // No current device: GetLastError leaves its parameter alone.
    bool NoCurrentDevice()
    {
        qortest::HostCall last = Call(u"GetLastError", {Num(5)});
        return last.params[0].vt == VTYPE_I4;
    }
};

TEST_F(Parameters, ResultsByNameAndValue)
{
    struct Case {
        const char16_t* name;
        tVariant value;
        bool result;
    };
    std::vector<Case> cases = {
        {u"EquipmentType", Str(u"ВесыСПечатьюЭтикеток"), true},
        {u"Prm_ScaleIP", Str(u"127.0.0.5"), true},
        {u"Prm_ScalePort", Num(20304), true},
        {u"Prm_ScalePort", TestHost::Dbl(20304.0), true},
        {u"Prm_Timeout", Num(200), true},
        {u"Prm_Model", Num(5), true},
        {u"Prm_Model", Num(7), true},
        {u"Prm_Unit", Num(4), true},
        {u"Prm_Unit", Num(7), false},
        {u"Prm_NoStable", Num(1), true},
        {u"Prm_NoStable", Num(2), false},
        {u"Prm_DeptWeight", Num(1), true},
        {u"Prm_DeptPiece", Num(2), true},
        {u"Prm_FileXML", Str(u""), true},
        {u"Prm_DataFormat", Num(1), true},
        {u"Prm_DataFormat", Num(9), true},
        {u"Prm_RttPort", Num(20305), true},
        {u"Prm_RttFolder", Str(u"/tmp"), true},
        {u"prm_model", Num(1), false},
        {u"Prm_Model ", Num(1), false},
        {u"Other", Num(1), false},
        // Values that are no 32-bit integer are refused, never reinterpreted.
        {u"Prm_ScalePort", Str(u"20304"), false},
        {u"Prm_ScalePort", TestHost::Dbl(1.5), false},
        {u"Prm_RttPort", TestHost::Empty(), false},
        {u"Prm_Unit", TestHost::Bool(true), false},
        // Longer than the settings record holds: refused.
        {u"Prm_ScaleIP", Str(u"127.000000000000000000.1"), false},
        {u"Prm_ScaleIP", Str(u"  127.0.0.1  127.0.0.1   "), true},
        {u"Prm_FileXML", Str(std::u16string(260, u'f')), false},
        {u"Prm_FileXML", Str(std::u16string(259, u'f')), true},
        // Paths are counted in characters, whatever the letters.
        {u"Prm_RttFolder", Str(u"/" + std::u16string(258, u'Ж')), true},
        {u"Prm_RttFolder", Str(u"/" + std::u16string(259, u'Ж')), false},
        // A path with a character cp1251 lacks is refused, never changed.
        {u"Prm_FileXML", Str(u"/tmp/日本.xml"), false},
        {u"Prm_RttFolder", Str(u"/tmp/\U0001F600"), false},
        // A port is 1 to 65535.
        {u"Prm_ScalePort", Num(65535), true},
        {u"Prm_RttPort", Num(1), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.name) + " type " + std::to_string(c.value.vt));
        EXPECT_TRUE(Returned(Call(u"SetParameter", {Str(c.name), c.value}), c.result));
    }

    // The string parameters given anything but a string fail the call.
    for (const char16_t* name : {u"Prm_ScaleIP", u"Prm_FileXML", u"Prm_RttFolder"}) {
        qortest::HostCall call = Call(u"SetParameter", {Str(name), Num(1)});
        EXPECT_FALSE(call.returned) << U8(name);
        EXPECT_EQ(call.result.vt, VTYPE_EMPTY);
    }
    EXPECT_TRUE(Returned(Call(u"SetParameter", {Num(1), Num(1)}), false)) << "a name that is no string";
}

TEST_F(Parameters, TheAddressLosesItsBlanksAndKeepsItsValueWhenRefused)
{
    FakeScale scale;
    ASSERT_TRUE(host.SetParameter(u"Prm_ScaleIP", U16(std::string(" 127.0. 0.1 "))));
    ASSERT_TRUE(host.SetParameter(u"Prm_ScalePort", scale.Port()));
    ASSERT_TRUE(host.SetParameter(u"Prm_Model", 4));
    EXPECT_FALSE(host.SetParameter(u"Prm_ScaleIP", u"127.0.0.100000000000000000"));
    std::u16string id = OpenOk();
    EXPECT_EQ(scale.Connections(), 1);
    EXPECT_TRUE(host.Close(id));

    // An empty value clears the address.
    EXPECT_TRUE(host.SetParameter(u"Prm_ScaleIP", u""));
    bool ok = true;
    host.Open(&ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(host.LastError(), 1);
}

TEST_F(Parameters, ModelAndStableWeightRules)
{
    FakeScale scale;
    UseScale(scale, 4);
    ASSERT_TRUE(host.SetParameter(u"Prm_Model", 7)) << "ignored, the model stays 4";
    ASSERT_TRUE(host.SetParameter(u"Prm_NoStable", 0)) << "refuse an unstable weight";
    std::u16string strict = OpenOk();
    scale.Push(Reply::Text(kUnstableAnswer));
    qortest::HostCall refused = Call(u"Status", {Str(strict), Num(0)});
    EXPECT_TRUE(Returned(refused, true));
    EXPECT_EQ(Req(scale, 0), "I60A60\n");
    EXPECT_EQ(refused.params[1].vt, VTYPE_I4) << "no status handed over";
    EXPECT_EQ(host.LastError(), 59);

    // A value out of range leaves the rule unset: unstable weights pass.
    FakeScale other;
    UseScale(other, 4);
    EXPECT_FALSE(host.SetParameter(u"Prm_NoStable", 2));
    ASSERT_TRUE(host.SetParameter(u"Prm_DataFormat", 1)); // XML
    std::u16string lax = OpenOk();
    other.Push(Reply::Text(kUnstableAnswer));
    qortest::HostCall passed = Call(u"Status", {Str(lax), Num(0)});
    EXPECT_EQ(U8(host.Text(passed.params[1])).substr(0, 5), "<?xml");

    // The first device keeps its own rule.
    scale.Push(Reply::Text(kStableAnswer));
    qortest::HostCall stable = Call(u"Status", {Str(strict), Num(0)});
    EXPECT_EQ(U8(host.Text(stable.params[1])).find("Модель: VX20, VX20E"), 0u);
}

TEST_F(Parameters, CommandFilePathsAreFileSystemNames)
{
    FakeScale scale;
    UseScale(scale);
    scale.SetHandler([](const qortest::Bytes&) { return Reply::Send(qortest::TextAccept()); });
    HostTempFolder folder;
    std::string sub = folder.File("Тест весов");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    std::string file = sub + "/файл.xml";
    ASSERT_TRUE(qor::WriteRawFile(qortest::Cp(file).c_str(), "  <product iplu=\"1\" />", 22));
    ASSERT_TRUE(host.SetParameter(u"Prm_FileXML", U16(file)));
    EXPECT_FALSE(host.SetParameter(u"Prm_FileXML", u"/" + std::u16string(300, u'x'))) << "kept as it was";
    qortest::HostCall test = Call(u"DeviceTest");
    EXPECT_TRUE(Returned(test, true));
    EXPECT_EQ(host.Text(test.params[0]), u"Обработал файл XML: 1 - норм.; 0 - ошибок.");
}

TEST_F(Parameters, RttStartOpensItsOwnDeviceAndRttEndClosesIt)
{
    HostTempFolder folder;
    std::string sales = folder.File("Продажи");
    ASSERT_EQ(mkdir(sales.c_str(), 0700), 0);
    int port = qortest::FreeLoopbackPort();
    ASSERT_TRUE(host.SetParameter(u"Prm_RttPort", port));
    ASSERT_TRUE(host.SetParameter(u"Prm_RttFolder", U16(sales + "/")));
    ASSERT_TRUE(host.SetParameter(u"Prm_DataFormat", 0)); // CSV

    // No scale address at all: the listener does not need the command port.
    ASSERT_TRUE(Action(u"RttStart"));
    EXPECT_FALSE(Action(u"RttStart")) << "one service at a time";

    qortest::Sale40 sale;
    sale.transNum = 4711;
    sale.plu = 123;
    sale.pluName = "Apples";
    qortest::TrnScaleClient client(port);
    ASSERT_TRUE(client.Connect());
    EXPECT_TRUE(client.Push(qortest::Message40(sale), qortest::Ack40(4711)));
    std::string written = AwaitFile(folder, "Продажи", 6000);
    EXPECT_NE(written.find("\"4711\""), std::string::npos) << "the sale is written to the folder: " << written;
    EXPECT_NE(written.find("Apples"), std::string::npos);
    client.Close();

    EXPECT_TRUE(Action(u"RttEnd"));
    EXPECT_TRUE(NoCurrentDevice()) << "its own device is closed";
    EXPECT_FALSE(Action(u"RttEnd")) << "nothing recorded any more";

    // The port is free again for a new start with a new device.
    ASSERT_TRUE(Action(u"RttStart"));
    EXPECT_TRUE(Action(u"RttEnd"));
}

TEST_F(Parameters, RttActionsOnTheHostsDevice)
{
    FakeScale scale;
    UseScale(scale);
    ASSERT_TRUE(host.SetParameter(u"Prm_DataFormat", 0));
    ASSERT_TRUE(host.SetParameter(u"Prm_RttPort", qortest::FreeLoopbackPort()));
    std::u16string id = OpenOk();
    ASSERT_TRUE(Action(u"RttStart"));
    EXPECT_TRUE(Action(u"RttEnd"));
    EXPECT_TRUE(host.Close(id)) << "the host's device stays open for the host";

    // Closing the device the service runs on ends the record as well.
    id = OpenOk();
    ASSERT_TRUE(Action(u"RttStart"));
    EXPECT_TRUE(host.Close(id));
    EXPECT_FALSE(Action(u"RttEnd"));
    ASSERT_TRUE(Action(u"RttStart")) << "a new start, on a device of its own";
    EXPECT_TRUE(Action(u"RttEnd"));
    EXPECT_TRUE(NoCurrentDevice());
}

TEST_F(Parameters, AFailedRttStartLeavesNothingBehind)
{
    // A new component has no transaction port, and 0 is none to set.
    EXPECT_FALSE(host.SetParameter(u"Prm_RttPort", 0));
    EXPECT_FALSE(Action(u"RttStart"));
    EXPECT_TRUE(NoCurrentDevice());
    EXPECT_FALSE(Action(u"RttEnd"));

    // A port but no file format (2 is no value of the parameter): nothing
    // listens, and the device the action opened is closed again.
    const int port = qortest::FreeLoopbackPort();
    ASSERT_TRUE(host.SetParameter(u"Prm_RttPort", port));
    ASSERT_TRUE(host.SetParameter(u"Prm_DataFormat", 2));
    EXPECT_FALSE(Action(u"RttStart"));
    EXPECT_FALSE(qortest::TrnScaleClient(port).Connect(500)) << "nothing listens on the port";
    EXPECT_TRUE(NoCurrentDevice());
    EXPECT_FALSE(Action(u"RttEnd"));

    for (tVariant name : {Str(u"rttstart"), Str(u"RttStart "), Str(u""), Num(1), TestHost::Empty()}) {
        qortest::HostCall call = Call(u"DoAdditionalAction", {name});
        EXPECT_TRUE(call.returned);
        EXPECT_TRUE(qortest::IsBool(call.result, false));
    }
}

namespace {

// base, then folders of Cyrillic letters made on disk (or found there),
// then tail: a path of total characters in all. A name in a folder holds at most 255 bytes and a
// Cyrillic letter takes two of them in UTF-8, so the letters go in several
// folders.
std::u16string CyrillicPath(const std::string& base, const std::u16string& tail, size_t total)
{
    const std::u16string letters = u"абвгдеёжзийклмнопрстуфхцчшщъыьэюя";
    std::u16string path = U16(base);
    size_t left = total - path.size() - tail.size();
    while (left > 0) {
        size_t part = left > 101 ? 101 : left; // '/' and up to 100 letters
        if (left - part == 1)
            --part; // a last folder needs '/' and a letter
        path += u'/';
        for (size_t i = 0; i + 1 < part; ++i)
            path += letters[(path.size() + i) % letters.size()];
        EXPECT_TRUE(mkdir(U8(path).c_str(), 0700) == 0 || errno == EEXIST) << U8(path);
        left -= part;
    }
    return path + tail;
}

} // namespace

// Paths are kept in the library's cp1251, so each field takes 259
// characters whatever the letters; a longer one, or one with a character
// that cp1251 lacks, is refused and the path before it kept.
TEST_F(Parameters, CyrillicPathsOf259LettersWorkEndToEnd)
{
    FakeScale scale;
    UseScale(scale);
    scale.SetHandler([](const qortest::Bytes&) { return Reply::Send(qortest::TextAccept()); });
    HostTempFolder folder;

    const std::u16string file = CyrillicPath(folder.Path(), u"/товары.xml", 259);
    ASSERT_EQ(file.size(), 259u);
    folder.Write(U8(file).substr(folder.Path().size() + 1), "  <product iplu=\"1\" sname1=\"Груши\" />");
    ASSERT_TRUE(host.SetParameter(u"Prm_FileXML", file));
    EXPECT_FALSE(host.SetParameter(u"Prm_FileXML", file + u"ж"));
    EXPECT_FALSE(host.SetParameter(u"Prm_FileXML", U16(folder.Path()) + u"/日本.xml"));
    EXPECT_FALSE(host.SetParameter(u"Prm_FileXML", U16(folder.Path()) + u"/\U0001F34E.xml"));
    qortest::HostCall test = Call(u"DeviceTest");
    EXPECT_TRUE(Returned(test, true));
    EXPECT_EQ(host.Text(test.params[0]), u"Обработал файл XML: 1 - норм.; 0 - ошибок.");
    ASSERT_EQ(scale.RequestCount(), 1u);
    EXPECT_NE(Req(scale, 0).find(qortest::Cp("Груши")), std::string::npos);

    const std::u16string sales = CyrillicPath(folder.Path(), u"", 259);
    const int port = qortest::FreeLoopbackPort();
    ASSERT_TRUE(host.SetParameter(u"Prm_RttPort", port));
    ASSERT_TRUE(host.SetParameter(u"Prm_DataFormat", 0)); // CSV
    ASSERT_TRUE(host.SetParameter(u"Prm_RttFolder", sales));
    EXPECT_FALSE(host.SetParameter(u"Prm_RttFolder", sales + u"/"));
    EXPECT_FALSE(host.SetParameter(u"Prm_RttFolder", U16(folder.Path()) + u"/日本"));
    ASSERT_TRUE(Action(u"RttStart"));
    qortest::Sale40 sale;
    sale.transNum = 4712;
    sale.pluName = "Pears";
    qortest::TrnScaleClient client(port);
    ASSERT_TRUE(client.Connect());
    EXPECT_TRUE(client.Push(qortest::Message40(sale), qortest::Ack40(4712)));
    const std::string written = AwaitFile(folder, U8(sales).substr(folder.Path().size() + 1), 6000);
    EXPECT_NE(written.find("\"4712\""), std::string::npos) << "the sale is in the folder: " << written;
    client.Close();
    EXPECT_TRUE(Action(u"RttEnd"));
}

// A port is 1 to 65535: any other is refused and the port before it kept.
TEST_F(Parameters, PortsOutOfRangeAreRefused)
{
    FakeScale scale;
    UseScale(scale);
    const int rttPort = qortest::FreeLoopbackPort();
    ASSERT_TRUE(host.SetParameter(u"Prm_RttPort", rttPort));
    ASSERT_TRUE(host.SetParameter(u"Prm_DataFormat", 0));
    for (int32_t port : {0, -1, 65536, 91313, scale.Port() + 65536, rttPort + 65536}) {
        SCOPED_TRACE(port);
        EXPECT_FALSE(host.SetParameter(u"Prm_ScalePort", port));
        EXPECT_FALSE(host.SetParameter(u"Prm_RttPort", port));
    }
    std::u16string id = OpenOk();
    EXPECT_EQ(scale.Connections(), 1) << "the scale's port was kept";
    ASSERT_TRUE(Action(u"RttStart"));
    qortest::TrnScaleClient client(rttPort);
    EXPECT_TRUE(client.Connect()) << "the transaction port was kept";
    client.Close();
    EXPECT_TRUE(Action(u"RttEnd"));
    EXPECT_TRUE(host.Close(id));

    EXPECT_TRUE(host.SetParameter(u"Prm_ScalePort", 65535));
    EXPECT_TRUE(host.SetParameter(u"Prm_RttPort", 65535));
}
