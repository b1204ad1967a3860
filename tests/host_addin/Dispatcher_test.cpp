// The driver methods of the dispatcher against fake scales: status, goods
// upload, command documents, the device test and the last error.
#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "host_addin/AddinFixture.h"
#include "support/DeviceText.h"
#include "support/Ports.h"
#include "support/UnreadableFiles.h"

using qortest::Bytes;
using qortest::Cp;
using qortest::FakeScale;
using qortest::HostTempFolder;
using qortest::Reply;
using qortest::TestHost;
using qortest::U16;
using qortest::U8;

namespace {

const char kStatusAnswer[] = "I60:L0040:N=000042.S=1.O=1.D=03.W=01250.T=00100.P=012345.Z=015431.w=5.p=6.\r\n";

// A goods document (UTF-8) with one product element per entry.
std::string Goods(const std::vector<std::string>& products)
{
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<goods>\r\n";
    for (const std::string& attrs : products)
        doc += "  <product " + attrs + " />\r\n";
    doc += "</goods>\r\n";
    return doc;
}

// Answers every request: refused when it carries the marker, else accepted.
void AcceptAllBut(FakeScale& scale, const std::string& refusedMarker = std::string())
{
    std::string marker = Cp(refusedMarker);
    scale.SetHandler([marker](const Bytes& request) {
        std::string text = qortest::ToString(request);
        if (!marker.empty() && text.find(marker) != std::string::npos)
            return Reply::Send(qortest::TextRefuse(0x80));
        return Reply::Send(qortest::TextAccept());
    });
}

// The status answers of a binary scale (model 2 or 3).
Bytes BinaryStatus()
{
    Bytes data(30, 0);
    data[0] = 1;    // loaded
    data[1] = 1;    // stable
    data[12] = 0xE2; // weight 1250 g
    data[13] = 0x04;
    return qortest::BinaryFrame('W', 'N', 0, data);
}

bool Contains(const Bytes& bytes, const std::string& text)
{
    return qortest::ToString(bytes).find(text) != std::string::npos;
}

} // namespace

class Dispatcher : public AddinTest {};

TEST_F(Dispatcher, EachDeviceWorksWithTheSettingsItWasOpenedWith)
{
    FakeScale text;
    UseScale(text, 4);
    ASSERT_TRUE(host.SetParameter(u"Prm_DataFormat", 0)); // CSV
    std::u16string first = OpenOk();

    FakeScale binary;
    UseScale(binary, 2);
    ASSERT_TRUE(host.SetParameter(u"Prm_DataFormat", 1)); // XML
    ASSERT_TRUE(host.SetParameter(u"Prm_DeptWeight", 7));
    std::u16string second = OpenOk();

    text.Push(Reply::Text(kStatusAnswer));
    qortest::HostCall status = Call(u"Status", {Str(first), Num(0)});
    EXPECT_TRUE(Returned(status, true));
    EXPECT_EQ(Req(text, 0), "I60A60\n") << "the text protocol of the first device's model";
    EXPECT_EQ(U8(host.Text(status.params[1])).substr(0, 13), "4,1,1,1,3,42,") << "its own CSV format";

    binary.Push(Reply::Send(BinaryStatus()));
    qortest::HostCall status2 = Call(u"Status", {Str(second), Num(0)});
    EXPECT_TRUE(Returned(status2, true));
    ASSERT_EQ(binary.RequestCount(), 1u);
    EXPECT_EQ(qortest::Hex(binary.Requests()[0].bytes), "52 4E 00 00 00 00 2C 00 00 3A 3A A0 0D");
    EXPECT_EQ(U8(host.Text(status2.params[1])).substr(0, 5), "<?xml");

    // Clearing and uploading on the first device reach the first scale only,
    // in its protocol, with its departments.
    AcceptAllBut(text);
    text.ClearReceived();
    EXPECT_TRUE(Returned(Call(u"ClearGoods", {Str(first)}), true));
    EXPECT_EQ(Req(text, 0), "C43A02\n");
    EXPECT_TRUE(Returned(Call(u"UploadGoods", {Str(first), Str(U16(Goods({"iplu=\"5\" sname1=\"Pear\""})))}), true));
    ASSERT_EQ(text.RequestCount(), 2u);
    EXPECT_EQ(Req(text, 1).substr(0, 4), "W02A");
    EXPECT_EQ(binary.RequestCount(), 1u);
    EXPECT_EQ(binary.Connections(), 1);
}

TEST_F(Dispatcher, StatusOfUnknownAndSilentDevices)
{
    FakeScale scale;
    UseScale(scale);
    std::u16string id = OpenOk();
    EXPECT_TRUE(Returned(Call(u"Status", {Str(u"9"), Num(0)}), false));
    EXPECT_TRUE(Returned(Call(u"Status", {Str(u"0"), Num(0)}), false));
    EXPECT_EQ(scale.RequestCount(), 0u);

    // The device is there, the scale says nothing: true, nothing handed over.
    qortest::HostCall silent = Call(u"Status", {Str(id), Num(3)});
    EXPECT_TRUE(Returned(silent, true));
    EXPECT_EQ(silent.params[1].vt, VTYPE_I4);
    EXPECT_EQ(scale.RequestCount(), 1u);
}

TEST_F(Dispatcher, UploadGoodsRunsATextOrAFile)
{
    FakeScale scale;
    UseScale(scale);
    AcceptAllBut(scale);
    std::u16string id = OpenOk();

    // The document as text: Cyrillic reaches the scale in cp1251; the third
    // parameter is not read, whatever it holds.
    std::string doc = Goods({"iplu=\"1\" sname1=\"Яблоки\" iprice=\"12.50\""});
    for (tVariant third : {Num(1), Str(u"x"), TestHost::Empty()}) {
        scale.ClearReceived();
        EXPECT_TRUE(Returned(Call(u"UploadGoods", {Str(id), Str(U16(doc)), third}), true));
        ASSERT_EQ(scale.RequestCount(), 1u);
        EXPECT_TRUE(Contains(scale.Requests()[0].bytes, Cp("Яблоки")));
    }

    // The path of a UTF-8 file, in a folder with a Cyrillic name.
    HostTempFolder folder;
    std::string sub = folder.File("Товары");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    std::string path = sub + "/goods.xml";
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::string fileDoc = Goods({"iplu=\"2\" sname1=\"Груши\""});
        std::fwrite(fileDoc.data(), 1, fileDoc.size(), f);
        std::fclose(f);
    }
    scale.ClearReceived();
    EXPECT_TRUE(Returned(Call(u"UploadGoods", {Str(id), Str(U16(path))}), true));
    ASSERT_EQ(scale.RequestCount(), 1u);
    EXPECT_TRUE(Contains(scale.Requests()[0].bytes, Cp("Груши")));

    // A file in the encoding its declaration names; a text is the host's
    // own, whatever its declaration says.
    const std::string cp1251Path = sub + "/goods-1251.xml";
    {
        FILE* f = std::fopen(cp1251Path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::string fileDoc = Cp("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n  <product iplu=\"3\" sname1=\"Сливы\"/>");
        std::fwrite(fileDoc.data(), 1, fileDoc.size(), f);
        std::fclose(f);
    }
    scale.ClearReceived();
    EXPECT_TRUE(Returned(Call(u"UploadGoods", {Str(id), Str(U16(cp1251Path))}), true));
    const std::string koi8 = "<?xml version=\"1.0\" encoding=\"koi8-r\"?>\r\n  <product iplu=\"4\" sname1=\"Вишня\"/>";
    EXPECT_TRUE(Returned(Call(u"UploadGoods", {Str(id), Str(U16(koi8))}), true));
    ASSERT_EQ(scale.RequestCount(), 2u);
    EXPECT_TRUE(Contains(scale.Requests()[0].bytes, Cp("Сливы")));
    EXPECT_TRUE(Contains(scale.Requests()[1].bytes, Cp("Вишня")));

    // UploadGoodsTable takes the same two forms.
    scale.ClearReceived();
    EXPECT_TRUE(Returned(Call(u"UploadGoodsTable", {Str(id), Str(U16(path))}), true));
    EXPECT_TRUE(Returned(Call(u"UploadGoodsTable", {Str(id), Str(U16(doc))}), true));
    EXPECT_EQ(scale.RequestCount(), 2u);
}

// A host's document that names a path with a character cp1251 lacks is
// refused with the path as written, whatever stands before it (characters
// beyond the 16-bit range included, which are one '?' each); its names
// still go with a '?', as ever.
TEST_F(Dispatcher, HostDocumentsNameTheirPathsAsWritten)
{
    FakeScale scale;
    UseScale(scale);
    AcceptAllBut(scale);
    std::u16string id = OpenOk();
    HostTempFolder folder;
    folder.Write("?.png", "picture");
    ASSERT_EQ(mkdir(folder.File("Z??").c_str(), 0700), 0);
    const int port = qortest::FreeLoopbackPort();

    const std::string goods = Goods({"iplu=\"1\" sname1=\"Яблоки 😀 中\" simagefilename=\"" + folder.Path() + "/ö.png\"",
                                     "iplu=\"2\" sname1=\"Zö?\""});
    EXPECT_TRUE(Returned(Call(u"UploadGoods", {Str(id), Str(U16(goods))}), false));
    ASSERT_EQ(scale.RequestCount(), 1u) << "the second product only";
    EXPECT_TRUE(Contains(scale.Requests()[0].bytes, "Z??"));
    std::u16string text;
    EXPECT_EQ(host.LastError(&text), 79);
    EXPECT_NE(text.find(U16("simagefilename=" + folder.Path() + "/&#246;.png; ПЛУ=1: 79")), std::u16string::npos)
        << U8(text);

    const std::string commands = "  <product iplu=\"3\" sname1=\"😀😀\"/>\r\n  <setup prm_scaleip=\"\" prm_rttport=\"" +
                                 std::to_string(port) + "\" prm_rttfolder=\"" + folder.Path() +
                                 "/Z😀ö\" prm_dataformat=\"0\"/>\r\n  <func name=\"rttbegin\"/>\r\n";
    qortest::HostCall run = Call(u"ExecuteXML", {Str(id), Str(U16(commands)), Num(0)});
    EXPECT_TRUE(Returned(run, true)) << "the product went";
    EXPECT_EQ(host.Text(run.params[2]), u"Выполнил=\"Да\", Кол-во=1, Ошибок=2");
    EXPECT_EQ(host.LastError(&text), 63);
    const std::string item = "prm_rttfolder=" + folder.Path() + "/Z&#128512;&#246;";
    EXPECT_NE(text.find(U16(item + ": 63; " + item + "; func=rttbegin: 63")), std::u16string::npos) << U8(text);
    EXPECT_TRUE(Returned(Call(u"RttEnd", {Str(id)}), false)) << "no service runs";
}

TEST_F(Dispatcher, UploadGoodsFailsWhenAnItemFails)
{
    FakeScale scale;
    UseScale(scale);
    AcceptAllBut(scale, "Refused");
    std::u16string id = OpenOk();
    std::u16string doc = U16(Goods({"iplu=\"1\" sname1=\"Good\"", "iplu=\"2\" sname1=\"Refused\""}));

    for (const char16_t* method : {u"UploadGoods", u"UploadGoodsTable"}) {
        SCOPED_TRACE(U8(method));
        scale.ClearReceived();
        EXPECT_TRUE(Returned(Call(method, {Str(id), Str(doc)}), false));
        EXPECT_EQ(scale.RequestCount(), 2u) << "the good item still went to the scale";
        std::u16string text;
        host.LastError(&text);
        EXPECT_NE(text.find(u"ПЛУ=2"), std::u16string::npos) << U8(text);
    }

    // A name with an unescaped quote fails its product, which is not
    // written with the name cut short: the upload fails and says where,
    // and the products around it go through.
    const std::string goods = Goods({"iplu=\"1\" sname1=\"Good\"", "iplu=\"2\" sname1=\"Сыр \"Российский\"",
                                     "iplu=\"3\"", "iplu=\"4\""});
    for (const char16_t* method : {u"UploadGoods", u"UploadGoodsTable"}) {
        SCOPED_TRACE(U8(method));
        scale.ClearReceived();
        EXPECT_TRUE(Returned(Call(method, {Str(id), Str(U16(goods))}), false));
        EXPECT_EQ(scale.RequestCount(), 3u);
        EXPECT_FALSE(Contains(scale.Requests()[1].bytes, Cp("Сыр")));
        std::u16string text;
        host.LastError(&text);
        const std::u16string line =
            u"<product байт=" + U16(std::to_string(U16(goods).find(u"<product iplu=\"2\""))) + u": 40";
        EXPECT_NE(text.find(line), std::u16string::npos) << U8(text);
    }
}

TEST_F(Dispatcher, UploadGoodsWithoutAUsableTable)
{
    FakeScale scale;
    UseScale(scale);
    std::u16string id = OpenOk();

    // A path that cannot be opened: false with the library's error and the
    // system's reason.
    HostTempFolder folder;
    EXPECT_TRUE(Returned(Call(u"UploadGoods", {Str(id), Str(U16(folder.File("missing.xml")))}), false));
    std::u16string text;
    EXPECT_EQ(host.LastError(&text), 63);
    EXPECT_EQ(text, u"Файл не найден.; " + U16(qortest::SystemReason(ENOENT)));

    // No string at all, or a number where the table belongs (never read as
    // a pointer), or an unknown device: nothing runs.
    for (tVariant table : {TestHost::Empty(), Num(12345), TestHost::NullStr()}) {
        EXPECT_TRUE(Returned(Call(u"UploadGoods", {Str(id), table}), false));
        EXPECT_TRUE(Returned(Call(u"UploadGoodsTable", {Str(id), table}), false));
    }
    EXPECT_TRUE(Returned(Call(u"UploadGoods", {Str(u"5"), Str(U16(Goods({"iplu=\"1\""})))}), false));
    // An id that is neither a string nor a number fails the call.
    EXPECT_FALSE(Call(u"UploadGoodsTable", {TestHost::Bool(true), Str(u"x")}).returned);
    EXPECT_EQ(scale.RequestCount(), 0u);
}

namespace {
class DispatcherUnreadable : public AddinTest, public ::testing::WithParamInterface<qortest::UnreadableKind> {};
} // namespace

// A goods table or command file that cannot be read as a regular file:
// every method that reads one fails at once with 63 and the reason, and
// nothing goes to the scale.
TEST_P(DispatcherUnreadable, CommandFileFailsAtOnceWithTheReason)
{
    if (qortest::RanUnprivileged(GetParam()))
        return;
    HostTempFolder folder;
    const qortest::UnreadableFile file = qortest::MakeUnreadable(GetParam(), folder.Path());
    FakeScale scale;
    UseScale(scale);
    AcceptAllBut(scale);
    // The device takes its command file at Open; a name longer than the
    // setting holds is refused there.
    const bool fileSet = host.SetParameter(u"Prm_FileXML", U16(file.path));
    EXPECT_EQ(fileSet, GetParam() != qortest::kNameTooLong);
    std::u16string id = OpenOk();
    const std::u16string reason = U16(qortest::SystemReason(file.error));

    struct Method {
        const char16_t* name;
        size_t params;
    } methods[] = {{u"UploadGoods", 3}, {u"UploadGoodsTable", 2}, {u"ExecuteXML", 3}};
    for (const Method& m : methods) {
        SCOPED_TRACE(U8(m.name));
        std::vector<tVariant> params = {Str(id), Str(U16(file.path)), Num(0)};
        params.resize(m.params);
        qortest::HostCall call;
        EXPECT_TRUE(qortest::ReturnsWithin(1000, file, [&] { call = Call(m.name, params); }));
        EXPECT_TRUE(Returned(call, false));
        std::u16string text;
        EXPECT_EQ(host.LastError(&text), 63);
        // The reason of this call alone, however many failed before it.
        EXPECT_EQ(text, u"Файл не найден.; " + reason) << U8(text);
    }

    if (fileSet) {
        qortest::HostCall test;
        EXPECT_TRUE(qortest::ReturnsWithin(1000, file, [&] { test = Call(u"DeviceTest"); }));
        EXPECT_TRUE(Returned(test, false));
        EXPECT_EQ(host.Text(test.params[0]), u"");
        EXPECT_NE(host.Text(test.params[1]).find(reason), std::u16string::npos) << U8(host.Text(test.params[1]));
    }
    EXPECT_EQ(scale.RequestCount(), 0u) << Req(scale, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DispatcherUnreadable, qortest::AllUnreadableKinds(), qortest::UnreadableName);

TEST_F(Dispatcher, ExecuteXmlTellsDocumentsFromPathsByTheFirstAngle)
{
    FakeScale scale;
    UseScale(scale);
    std::u16string id = OpenOk();

    // '<' at byte 128: a document (with nothing to run); at 129: the path of
    // a file that does not exist.
    struct Case {
        size_t blanks;
        const char16_t* summary;
        int32_t error;
    } cases[] = {
        {128, u"Выполнил=\"Нет\", Кол-во=0, Ошибок=0", 0},
        {129, u"Выполнил=\"Нет\", Кол-во=0, Ошибок=1", 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blanks);
        std::u16string text(c.blanks, u' ');
        text += u"<nothing/>";
        qortest::HostCall run = Call(u"ExecuteXML", {Str(id), Str(text), Num(0)});
        EXPECT_TRUE(Returned(run, false));
        EXPECT_EQ(host.Text(run.params[2]), c.summary);
        EXPECT_EQ(host.LastError(), c.error);
    }
}

TEST_F(Dispatcher, ExecuteXmlCountsAndSummarises)
{
    FakeScale scale;
    UseScale(scale);
    AcceptAllBut(scale, "Refused");
    std::u16string id = OpenOk();
    std::u16string doc = U16(Goods({"iplu=\"1\" sname1=\"Good\"", "iplu=\"2\" sname1=\"Refused\""}));
    qortest::HostCall run = Call(u"ExecuteXML", {Str(id), Str(doc), Num(0)});
    EXPECT_TRUE(Returned(run, true)) << "something was done";
    EXPECT_EQ(host.Text(run.params[2]), u"Выполнил=\"Да\", Кол-во=1, Ошибок=1");

    // No string: nothing runs and the summary stays unset.
    qortest::HostCall none = Call(u"ExecuteXML", {Str(id), Num(5), Num(0)});
    EXPECT_TRUE(Returned(none, false));
    EXPECT_EQ(none.params[2].vt, VTYPE_I4);
}

TEST_F(Dispatcher, DeviceTestWithoutADeviceOpensOneForItself)
{
    FakeScale scale;
    UseScale(scale);
    scale.Push(Reply::Text(kStatusAnswer));
    qortest::HostCall test = Call(u"DeviceTest");
    EXPECT_TRUE(Returned(test, true));
    EXPECT_EQ(U8(host.Text(test.params[0])).find("Модель: VX20, VX20E; "), 0u);
    EXPECT_EQ(host.Text(test.params[1]), u"");
    EXPECT_EQ(scale.Connections(), 1);

    // It closed its device again: there is no current device.
    qortest::HostCall last = Call(u"GetLastError", {Num(5)});
    EXPECT_EQ(last.params[0].vt, VTYPE_I4);
    EXPECT_EQ(OpenOk(), u"1");
}

TEST_F(Dispatcher, DeviceTestRunsTheCommandFile)
{
    FakeScale scale;
    UseScale(scale);
    AcceptAllBut(scale, "Refused");
    HostTempFolder folder;

    struct Case {
        std::string products;
        bool result;
        const char16_t* text;
    } cases[] = {
        {"iplu=\"1\" sname1=\"Good\"", true, u"Обработал файл XML: 1 - норм.; 0 - ошибок."},
        {"iplu=\"2\" sname1=\"Refused\"", false, u"Обработал файл XML: 0 - норм.; 1 - ошибок."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.products);
        std::string file = folder.Write("test.xml", Goods({c.products}));
        ASSERT_TRUE(host.SetParameter(u"Prm_FileXML", U16(file)));
        qortest::HostCall test = Call(u"DeviceTest");
        EXPECT_TRUE(Returned(test, c.result));
        EXPECT_EQ(host.Text(test.params[0]), c.text);
        std::u16string extra = host.Text(test.params[1]);
        EXPECT_EQ(extra.find(u"ПЛУ=2") != std::u16string::npos, !c.result) << U8(extra);
    }
}

TEST_F(Dispatcher, DeviceTestAdditionalTextKeepsTheErrorWhole)
{
    FakeScale scale;
    UseScale(scale);
    AcceptAllBut(scale);
    HostTempFolder folder;
    const std::string file = folder.Write("test.xml", "");
    ASSERT_TRUE(host.SetParameter(u"Prm_FileXML", U16(file)));
    OpenOk();

    // Products whose image names are refused fill the error accumulator
    // with long lines, and the run ends with their code; the command
    // file's last element never ends, and fails as well.
    for (size_t products : {1u, 8u}) {
        SCOPED_TRACE(products);
        std::string doc;
        for (size_t i = 0; i < products; ++i)
            doc += "  <product iplu=\"" + std::to_string(i + 1) + "\" simagefilename=\"\\x\\" +
                   std::string(200, 'n') + ".png\"/>\r\n";
        doc += "  <product iplu=\"99\"\r\n";
        folder.Write("test.xml", doc);
        qortest::HostCall test = Call(u"DeviceTest");
        EXPECT_TRUE(Returned(test, false));
        EXPECT_EQ(host.Text(test.params[0]),
                  u"Обработал файл XML: 0 - норм.; " + U16(std::to_string(products + 1)) + u" - ошибок.");

        std::u16string last;
        EXPECT_EQ(host.LastError(&last), 58);
        const std::u16string error = u"Ошибка выделения (разбор) имени файла изображения.";
        ASSERT_EQ(last.substr(0, error.size() + 2), error + u"; ");
        std::u16string accum = last.substr(error.size() + 2);
        std::u16string expected = error + u" " + accum;
        if (expected.size() > 1023)
            expected.resize(1023);
        EXPECT_EQ(host.Text(test.params[1]), expected);
        EXPECT_EQ(accum.size() + error.size() + 1 > 1023, products > 1);
    }
}

TEST_F(Dispatcher, LastErrorJoinsTheMessageAndTheAccumulator)
{
    FakeScale scale;
    UseScale(scale);
    AcceptAllBut(scale, "Refused");
    std::u16string id = OpenOk();
    std::string name = "\\x\\" + std::string(70, 'n');
    std::string product = "iplu=\"3\" sname1=\"Good\" simagefilename=\"" + name + "\"";
    EXPECT_TRUE(Returned(Call(u"UploadGoods", {Str(id), Str(U16(Goods({product, "iplu=\"4\" sname1=\"Refused\""})))}),
                         false));
    std::u16string text;
    EXPECT_EQ(host.LastError(&text), 58) << "the run's first failure";
    EXPECT_NE(text.find(u"ПЛУ=3: 58, файл изобр."), std::u16string::npos) << U8(text);
    EXPECT_NE(text.find(u"ПЛУ=4: 45"), std::u16string::npos) << U8(text);
    EXPECT_EQ(text.find(u"Ошибка выделения (разбор) имени файла изображения.; [0-Ok, 2-Err]"), 0u) << U8(text);

    // The details are those of the call that just ended: a command file
    // that cannot be read gives its own reason only, each time, and a
    // call that goes through leaves none.
    HostTempFolder folder;
    for (int round = 0; round < 2; ++round) {
        Call(u"UploadGoods", {Str(id), Str(U16(folder.File("gone.xml")))});
        std::u16string joined;
        EXPECT_EQ(host.LastError(&joined), 63);
        EXPECT_EQ(joined, u"Файл не найден.; " + U16(qortest::SystemReason(ENOENT)));
    }
    EXPECT_TRUE(Returned(Call(u"UploadGoods", {Str(id), Str(U16(Goods({"iplu=\"4\""})))}), true));
    EXPECT_EQ(host.LastError(&text), 0);
    EXPECT_EQ(text, u"");
}

TEST(DispatcherTexts, HostTextReachesTheLibraryAsCp1251WhateverTheLocale)
{
    TestHost host;
    ASSERT_TRUE(host.Loaded()) << host.LoadError();
    ASSERT_TRUE(host.Start(u"en_US"));
    FakeScale scale;
    AcceptAllBut(scale);
    ASSERT_NO_FATAL_FAILURE(qortest::UseScale(host, scale));
    bool ok = false;
    std::u16string id = host.Open(&ok);
    ASSERT_TRUE(ok);

    // A character cp1251 lacks becomes '?'; one outside the 16-bit range
    // (a surrogate pair) is one character, one '?'.
    std::u16string doc = U16(Goods({"iplu=\"1\" sname1=\"Яблоки中€😀.\""}));
    qortest::HostCall upload = host.Call(u"UploadGoods", {host.Str(id), host.Str(doc)});
    EXPECT_TRUE(qortest::IsBool(upload.result, true));
    ASSERT_EQ(scale.RequestCount(), 1u);
    EXPECT_TRUE(Contains(scale.Requests()[0].bytes, Cp("Яблоки") + "?\x88?."));

    // The library's own texts come back as they are meant.
    HostTempFolder folder;
    host.Call(u"UploadGoods", {host.Str(id), host.Str(U16(folder.File("нет.xml")))});
    std::u16string text;
    EXPECT_EQ(host.LastError(&text), 63);
    EXPECT_EQ(text, u"Файл не найден.; " + U16(qortest::SystemReason(ENOENT)));

    // A path is never changed into another one: with a character cp1251
    // lacks it names no file the library can read, even one that is there.
    const std::string unnamed = folder.Write("日本.xml", Goods({"iplu=\"2\""}));
    folder.Write("??.xml", Goods({"iplu=\"3\""}));
    for (const char16_t* method : {u"UploadGoods", u"UploadGoodsTable", u"ExecuteXML"}) {
        SCOPED_TRACE(U8(method));
        qortest::HostCall call = host.Call(method, {host.Str(id), host.Str(U16(unnamed))});
        EXPECT_TRUE(qortest::IsBool(call.result, false));
        EXPECT_EQ(host.LastError(&text), 63);
    }
    EXPECT_EQ(scale.RequestCount(), 1u) << "nothing more reached the scale";
}

// ------------------------------------------------ documents as writers write them

// The goods table as ElementTree writes it: an empty list is no product
// and runs nothing (the upload is false and the scale gets nothing), and
// the full empty form uploads each product, whatever the comments and
// processing instructions around it hold.
TEST_F(Dispatcher, UploadGoodsTakesTablesAsXmlWritersWriteThem)
{
    FakeScale scale;
    UseScale(scale);
    AcceptAllBut(scale);
    std::u16string id = OpenOk();

    const std::u16string empty = u"<?xml version='1.0' encoding='utf-8'?>\n<goods><products /></goods>";
    EXPECT_TRUE(Returned(Call(u"UploadGoods", {Str(id), Str(empty)}), false));
    EXPECT_EQ(scale.RequestCount(), 0u);
    EXPECT_EQ(host.LastError(), 0);

    const std::string full = "<?xml version='1.0' encoding='utf-8'?>\n<!-- old price was 5\" -->\n<goods>"
                             "<product iplu=\"1\" sname1=\"Яблоки\"></product><?note 2\" wide?>"
                             "<product iplu=\"2\" sname1=\"Сыр &quot;Р&quot;\"></product></goods>";
    for (const char16_t* method : {u"UploadGoods", u"UploadGoodsTable"}) {
        SCOPED_TRACE(U8(method));
        scale.ClearReceived();
        EXPECT_TRUE(Returned(Call(method, {Str(id), Str(U16(full))}), true));
        ASSERT_EQ(scale.RequestCount(), 2u);
        EXPECT_TRUE(Contains(scale.Requests()[0].bytes, Cp("Яблоки")));
        EXPECT_TRUE(Contains(scale.Requests()[1].bytes, Cp("Сыр \"Р\"")));
        EXPECT_EQ(host.LastError(), 0);
    }
    qortest::HostCall run = Call(u"ExecuteXML", {Str(id), Str(U16(full)), Num(0)});
    EXPECT_TRUE(Returned(run, true));
    EXPECT_EQ(host.Text(run.params[2]), u"Выполнил=\"Да\", Кол-во=2, Ошибок=0");
}
