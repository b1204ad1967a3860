// The command runner against the loopback fake scale: setup elements,
// product elements with their value rules, counts and the failure summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iconv.h>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "commands/CommandsAccess.h"
#include "platform/Ticks.h"
#include "support/FtpServer.h"
#include "support/Ports.h"
#include "support/TempDir.h"

using namespace qortest;

namespace {

using Result = CQorScaleMk::ResultDataTAG;

// The setup element of a scale on the fake's port.
std::string SetupElement(const FakeScale& scale, int model, const std::string& more = "")
{
    return "  <setup prm_scaleip=\"127.0.0.1\" prm_scaleport=\"" + std::to_string(scale.Port()) +
           "\" prm_model=\"" + std::to_string(model) + "\"" + more + "/>\r\n";
}

Result RunDoc(CQorScaleMk& d, const std::string& doc)
{
    Result r;
    std::memset(&r, 0x5A, sizeof r);
    d.XML_Launcher(doc.c_str(), &r);
    return r;
}

std::string Text(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

// A number field of a tagged product record: its little-endian value.
long Field(const Bytes& frame, const std::string& prefix, unsigned width)
{
    std::string s = Text(frame);
    size_t at = s.find(prefix);
    if (at == std::string::npos || at + prefix.size() + width > s.size())
        return -1;
    long v = 0;
    for (unsigned k = 0; k < width; ++k)
        v |= static_cast<long>(static_cast<uint8_t>(s[at + prefix.size() + k])) << (8 * k);
    return v;
}

std::vector<Bytes> Frames(const FakeScale& scale)
{
    std::vector<Bytes> out;
    for (const Received& r : scale.Requests())
        out.push_back(r.bytes);
    return out;
}

} // namespace

TEST(XmlRunner, GoodsDocumentOnATextScale)
{
    FakeScale scale;
    scale.SetHandler([](const Bytes&) { return Reply::Send(TextAccept()); });
    CQorScaleMk d;
    std::string doc = SetupElement(scale, 4) +
                      Cp("  <product iplu=\"12\" sname1=\"Молоко 3,2%\" iprice=\"12.5\" itare=\"0,5\"/>\r\n"
                         "  <product iplu=\"13\" sname1=\"Хлеб\" iprice=\"40\" itare=\"150\"/>\r\n"
                         "  <product iplu=\"14\" sname1=\"Сыр&#10;&#1071;ный&#x9;№1\"/>\r\n");
    Result r = RunDoc(d, doc);
    EXPECT_TRUE(r.Executed);
    EXPECT_EQ(r.Good, 3u);
    EXPECT_EQ(r.Bad, 0u);
    EXPECT_EQ(ErrAccumText(d), "");
    EXPECT_EQ(d.m_eModel, modelVX20);

    auto frames = Frames(scale);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(Text(frames[0]).substr(0, 13), "W02A0000C,01L");
    EXPECT_NE(Text(frames[0]).find(Cp("Молоко 3,2%")), std::string::npos);
    EXPECT_EQ(Field(frames[0], "F=06.4C,4:", 4), 1250);
    EXPECT_EQ(Field(frames[0], "F=0D.4C,4:", 4), 500);
    EXPECT_EQ(Field(frames[1], "F=06.4C,4:", 4), 4000);
    EXPECT_EQ(Field(frames[1], "F=0D.4C,4:", 4), 150);
    // Character references reach the label as their characters.
    EXPECT_NE(Text(frames[2]).find(Cp("F=0A.53,B:Сыр\nЯный\t№1")), std::string::npos) << Utf(Text(frames[2]));
}

// The scale goes away in the middle of an upload: the product that was
// being written fails with the lost link and its reason, and every later
// one fails at once with the same code instead of waiting for an answer.
TEST(XmlRunner, ScaleThatGoesAwayMidUploadFailsTheRestAtOnce)
{
    struct Case {
        const char* title;
        Reply gone;
        int error; // the reason's system error
    } cases[] = {
        {"connection closed", Reply::CloseNow(), ENOTCONN},
        {"connection reset", Reply::ResetNow(), ECONNRESET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        FakeScale scale;
        scale.Push(Reply::Send(TextAccept()));
        scale.Push(Reply::Send(TextAccept()));
        scale.Push(c.gone);
        CQorScaleMk d;
        std::string doc = SetupElement(scale, 4);
        for (int plu = 21; plu <= 26; ++plu)
            doc += "  <product iplu=\"" + std::to_string(plu) + "\" sname1=\"Item\"/>\r\n";
        uint64_t t0 = qor::TickCount64();
        Result r = RunDoc(d, doc);
        EXPECT_LT(qor::TickCount64() - t0, 1000u) << "no product waits for an answer from a closed link";
        EXPECT_TRUE(r.Executed);
        EXPECT_EQ(r.Good, 2u);
        EXPECT_EQ(r.Bad, 4u);
        EXPECT_EQ(ErrAccumText(d), Cp("[2-Ok, 4-Err]  " + SystemReason(c.error) +
                                      "; ПЛУ=23: 7; ПЛУ=24: 7; ПЛУ=25: 7; ПЛУ=26: 7"));
        EXPECT_EQ(scale.RequestCount(), 3u);
    }
}

// The reason of a lost link stands apart from the line before it.
TEST(XmlRunner, LostLinkReasonFollowsAnEarlierFailure)
{
    FakeScale scale;
    scale.Push(Reply::Send(TextRefuse(0x80)));
    scale.Push(Reply::ResetNow());
    CQorScaleMk d;
    Result r = RunDoc(d, SetupElement(scale, 4) + "  <product iplu=\"1\"/>\r\n  <product iplu=\"2\"/>\r\n");
    EXPECT_EQ(r.Bad, 2u);
    EXPECT_EQ(ErrAccumText(d), Cp("[0-Ok, 2-Err]  ПЛУ=1: 45; " + SystemReason(ECONNRESET) + "; ПЛУ=2: 7"));
}

// A long word that begins with an element's name ("<product" and 2000
// letters more) is no element, and costs what as long a text after "/>"
// does: the scanner reads each of its bytes once.
TEST(XmlRunner, ARestartedTokenStartsItsElementOnce)
{
    CQorScaleMk d;
    auto timed = [&d](const std::string& word) {
        std::string doc;
        for (int i = 0; i < 300; ++i)
            doc += "  " + word + std::string(2000, 'x');
        uint64_t best = ~0ull;
        for (int round = 0; round < 3; ++round) {
            uint64_t t0 = qor::TickCount64();
            RunDoc(d, doc);
            best = std::min(best, qor::TickCount64() - t0);
        }
        return best;
    };
    const uint64_t plain = timed("/>");
    const uint64_t product = timed("<product");
    EXPECT_LE(product, 3 * plain + 10) << "product tokens " << product << " ms, end tokens " << plain << " ms";
}

TEST(XmlRunner, FailedItemsAndTheirSummary)
{
    FakeScale scale;
    scale.Push(Reply::Send(TextRefuse(0x80))); // PLU 1 refused by the scale
    scale.SetHandler([](const Bytes&) { return Reply::Send(TextAccept()); });
    CQorScaleMk d;
    std::string doc = SetupElement(scale, 4) +
                      "  <product iplu=\"1\" iprice=\"10\"/>\r\n"
                      "  <product iplu=\"2\" iprice=\"1a\"/>\r\n"
                      "  <product iplu=\"3\" iprice=\"10\"/>\r\n"
                      "  <product iplu=\"4\" idateexpire=\"01012001\"/>\r\n"
                      "  <product iplu=\"5\" iprice=\"12.345\"/>\r\n";
    Result r = RunDoc(d, doc);
    EXPECT_TRUE(r.Executed);
    EXPECT_EQ(r.Good, 1u);
    EXPECT_EQ(r.Bad, 4u);
    EXPECT_EQ(ErrAccumText(d), Cp("[1-Ok, 4-Err]  ПЛУ=1: 45; ПЛУ=2: 56; ПЛУ=4: 57; ПЛУ=5: 56"));
    // Refused values send nothing: only PLU 1 and 3 reached the scale.
    EXPECT_EQ(scale.RequestCount(), 2u);
    // Each product's error is cleared after it, and the run ends with the
    // first one's.
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errValueRange);
}

TEST(XmlRunner, SecondPriceOnModel4GoesToTheCustomerVariant)
{
    TempDir dir;
    ChangeDir here(dir.Path()); // the variant leaves its ingredient file here
    FakeScale scale;
    scale.SetHandler([](const Bytes&) { return Reply::Send(TextAccept()); });
    CQorScaleMk d;
    Result r = RunDoc(d, SetupElement(scale, 4) +
                          "  <product iplu=\"7\" iprice=\"10\" iprice2=\"9.5\"/>\r\n"
                          "  <product iplu=\"8\" iprice=\"10\"/>\r\n");
    EXPECT_EQ(r.Good, 2u);
    auto frames = Frames(scale);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0][0], 'W');
    EXPECT_EQ(frames[0][1], 'L'); // the binary record
    EXPECT_EQ(Text(frames[1]).substr(0, 4), "W02A");
}

TEST(XmlRunner, DepartmentsComeFromTheSettings)
{
    FakeScale scale;
    scale.SetHandler([](const Bytes&) { return Reply::Send(TextAccept()); });
    CQorScaleMk d;
    Result r = RunDoc(d, SetupElement(scale, 5, " prm_deptweight=\"3\" prm_deptpiece=\"7\"") +
                          "  <product iplu=\"1\"/>\r\n"
                          "  <product iplu=\"2\" isweightgoods=\"False\"/>\r\n"
                          "  <product iplu=\"3\" isweightgoods=\"TRUE\" idept=\"5\"/>\r\n");
    EXPECT_EQ(r.Good, 3u);
    auto frames = Frames(scale);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(Field(frames[0], "F=01.57,2:", 2), 3);
    EXPECT_EQ(Field(frames[1], "F=01.57,2:", 2), 7);
    EXPECT_EQ(Field(frames[1], "F=04.4D,1:", 1), 2);
    EXPECT_EQ(Field(frames[2], "F=01.57,2:", 2), 5);
    EXPECT_EQ(Field(frames[2], "F=04.4D,1:", 1), 1);
}

TEST(XmlRunner, SetupChangesOnlyWhatItNames)
{
    FakeScale scale;
    CQorScaleMk d;
    CQorScaleMk::SetupAttrsTAG s{};
    s.DataFormat = CQorScaleMk::fmtXML;
    s.RttPort = 20305;
    std::strcpy(s.RttFolder, "/var/spool/sales");
    s.NoStable = 2;
    s.DeptWeight = 9;
    s.Timeout = 200;
    d.SetSetupAttrs(s);

    Result r = RunDoc(d, SetupElement(scale, 4));
    EXPECT_FALSE(r.Executed); // a setup element alone runs nothing
    EXPECT_EQ(d.m_SetupAttrs.DataFormat, CQorScaleMk::fmtXML);
    EXPECT_EQ(d.m_SetupAttrs.RttPort, 20305);
    EXPECT_STREQ(d.m_SetupAttrs.RttFolder, "/var/spool/sales");
    EXPECT_EQ(d.m_SetupAttrs.NoStable, 2);
    EXPECT_EQ(d.m_SetupAttrs.DeptWeight, 9);
    EXPECT_EQ(d.m_SetupAttrs.Timeout, 200);
    EXPECT_STREQ(d.m_SetupAttrs.ScaleIP, "127.0.0.1");
    EXPECT_EQ(d.m_SetupAttrs.ScalePort, scale.Port());
    EXPECT_EQ(d.m_SetupAttrs.Model, 4);
    EXPECT_EQ(d.m_eModelReq, modelVX20);

    // Named settings take their document forms; an empty choice is 0.
    RunDoc(d, "  <setup prm_dataformat=\"0\" prm_nostable=\"\" prm_unit=\"9\" prm_rttport=\"21000\"/>");
    EXPECT_EQ(d.m_SetupAttrs.DataFormat, CQorScaleMk::fmtCSV);
    EXPECT_EQ(d.m_SetupAttrs.NoStable, 1);
    EXPECT_EQ(d.m_SetupAttrs.Unit, 0);
    EXPECT_EQ(d.m_SetupAttrs.RttPort, 21000);
    EXPECT_EQ(d.m_SetupAttrs.DeptWeight, 9);
    EXPECT_EQ(d.m_eModelReq, modelVX20); // not named: kept
}

// A port is 1 to 65535. A setup element that names another fails: it
// counts one failed, its settings are not taken, and what follows reaches
// no scale, neither the one before nor the port that the low 16 bits of
// the number would name.
TEST(XmlRunner, SetupWithAPortOutOfRangeFailsAndReachesNoScale)
{
    FakeScale scale;
    scale.SetHandler([](const Bytes&) { return Reply::Send(TextAccept()); });
    const std::string product1 = "  <product iplu=\"1\"/>\r\n", product2 = "  <product iplu=\"2\"/>\r\n";
    struct Case {
        std::string name;
        long long port;
        int error;
    };
    std::vector<Case> cases;
    for (long long port : {0LL, -1LL, 65536LL, 91313LL, scale.Port() + 65536LL}) {
        cases.push_back({"prm_scaleport", port, CQorScaleMk::errNoEndpoint});
        cases.push_back({"prm_rttport", port, CQorScaleMk::errRttPort});
    }
    CQorScaleMk d;
    for (const Case& c : cases) {
        const std::string attribute = c.name + "=\"" + std::to_string(c.port) + "\"";
        SCOPED_TRACE(attribute);
        scale.ClearReceived();
        Result r = RunDoc(d, SetupElement(scale, 4, " prm_rttport=\"20305\"") + product1 + "  <setup " + attribute +
                                 " prm_deptweight=\"7\"/>\r\n" + product2);
        EXPECT_EQ(r.Good, 1u);
        EXPECT_EQ(r.Bad, 2u) << "the setup element and the product after it";
        const std::string line = "[1-Ok, 2-Err]  " + c.name + "=" + std::to_string(static_cast<int32_t>(c.port)) +
                                 ": " + std::to_string(c.error) + "; ";
        EXPECT_EQ(ErrAccumText(d).substr(0, line.size()), line);
        EXPECT_EQ(scale.RequestCount(), 1u) << "only the first product reached the scale";
        EXPECT_EQ(d.m_Link.Handle, qor::kNoSocket);
        EXPECT_EQ(d.m_SetupAttrs.ScalePort, scale.Port()) << "the settings are the first element's";
        EXPECT_EQ(d.m_SetupAttrs.RttPort, 20305);
        EXPECT_EQ(d.m_SetupAttrs.DeptWeight, 0);
    }
    // A document that ends at the failed element keeps its error; the
    // highest port is a port, and the element runs as any other.
    Result r = RunDoc(d, "  <setup prm_rttport=\"65536\"/>\r\n");
    EXPECT_EQ(r.Bad, 1u);
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errRttPort);
    r = RunDoc(d, SetupElement(scale, 4, " prm_rttport=\"65535\""));
    EXPECT_EQ(r.Bad, 0u);
    EXPECT_EQ(d.m_SetupAttrs.RttPort, 65535);
}

TEST(XmlRunner, ScaleAddressKeepsItsFullWidthAndTheFtpHostFollowsIt)
{
    FakeScale scale;
    scale.SetHandler([](const Bytes&) { return Reply::Send(TextAccept()); });
    CQorScaleMk d;
    // 23 characters that name 127.0.0.1 (octal first part).
    const std::string address = "00000000000000177.0.0.1";
    std::strcpy(d.m_Ftp.m_achHost, "127.0.0.9"); // an earlier scale's
    Result r = RunDoc(d, "  <setup prm_scaleip=\"" + address + "\" prm_scaleport=\"" + std::to_string(scale.Port()) +
                          "\" prm_model=\"4\"/>\r\n  <product iplu=\"1\"/>\r\n");
    EXPECT_EQ(r.Good, 1u);
    EXPECT_EQ(std::string(d.m_ScaleConn.Address), address);
    EXPECT_EQ(std::string(d.m_SetupAttrs.ScaleIP), address);
    EXPECT_STREQ(d.m_Ftp.m_achHost, ""); // too long for the FTP client: no stale host

    RunDoc(d, SetupElement(scale, 4) + "  <product iplu=\"1\"/>\r\n");
    EXPECT_STREQ(d.m_Ftp.m_achHost, "127.0.0.1");
}

TEST(XmlRunner, DocumentWithoutConnectionSettings)
{
    CQorScaleMk d;
    Result r = RunDoc(d, "  <product iplu=\"1\"/>\r\n  <product iplu=\"2\"/>\r\n");
    EXPECT_TRUE(r.Executed);
    EXPECT_EQ(r.Good, 0u);
    EXPECT_EQ(r.Bad, 2u);
    EXPECT_EQ(ErrAccumText(d), Cp("[0-Ok, 2-Err]  ПЛУ=1: 1; ПЛУ=2: 1"));

    // The next document starts with empty accumulators; no text runs nothing.
    r = RunDoc(d, std::string());
    EXPECT_FALSE(r.Executed);
    EXPECT_EQ(r.Good, 0u);
    EXPECT_EQ(r.Bad, 0u);
    EXPECT_EQ(ErrAccumText(d), "");
    std::memset(&r, 0x5A, sizeof r);
    d.XML_Launcher(nullptr, &r);
    EXPECT_FALSE(r.Executed);
    EXPECT_EQ(r.Bad, 0u);
}

TEST(XmlRunner, OverlongValueDoesNotStopTheRun)
{
    FakeScale scale;
    scale.SetHandler([](const Bytes&) { return Reply::Send(TextAccept()); });
    CQorScaleMk d;
    Result r = RunDoc(d, SetupElement(scale, 4) + "  <product iplu=\"1\" sname1=\"" + std::string(5000, 'x') +
                          "\"/>\r\n  <product iplu=\"2\"/>\r\n");
    EXPECT_EQ(r.Good, 2u);
    EXPECT_EQ(r.Bad, 0u);
    auto frames = Frames(scale);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NE(Text(frames[0]).find("F=0A.53,28:" + std::string(40, 'x')), std::string::npos);
}

TEST(XmlRunner, ImageNames)
{
    TempDir dir;
    const std::string picture = dir.Write("apple.png", "\x89PNG\r\n\x1a\n");
    FakeScale scale;
    scale.SetHandler([](const Bytes&) { return Reply::Send(TextAccept()); });
    CQorScaleMk d;
    d.m_Ftp.SetPort(FreeLoopbackPort()); // the picture upload finds no server
    const std::string longName(64, 'n');
    RunDoc(d, SetupElement(scale, 5) +
                  "  <product iplu=\"1\" simagefilename=\"" + picture + "\"/>\r\n"
                  "  <product iplu=\"2\" simagefilename=\"apple.png\"/>\r\n"
                  "  <product iplu=\"3\" simagefilename=\"/srv/img/" + longName + "\"/>\r\n");
    auto frames = Frames(scale);
    ASSERT_EQ(frames.size(), 2u); // a refused name is a refused product
    // The record names the picture whether or not its upload went through.
    EXPECT_NE(Text(frames[0]).find("F=65.53,9:apple.png"), std::string::npos);
    EXPECT_NE(Text(frames[1]).find("F=65.53,9:apple.png"), std::string::npos); // a bare name is the name
    EXPECT_NE(ErrAccumText(d).find(Cp("ПЛУ=3: 58, файл изобр.=\"/srv/img/" + longName + "\";")), std::string::npos)
        << Utf(ErrAccumText(d));
}

// Each product whose picture could not be put on the scale says why, its
// reason set off from the line of the product before it.
TEST(XmlRunner, PictureFailuresEachSayWhy)
{
    TempDir dir;
    const std::string picture = dir.Write("apple.png", "\x89PNG\r\n\x1a\n");
    FakeScale scale;
    scale.SetHandler([](const Bytes&) { return Reply::Send(TextAccept()); });
    CQorScaleMk d;
    d.m_Ftp.SetPort(FreeLoopbackPort()); // no server there
    Result r = RunDoc(d, SetupElement(scale, 5) + "  <product iplu=\"10\" simagefilename=\"" + picture +
                             "\"/>\r\n  <product iplu=\"11\" simagefilename=\"" + picture + "\"/>\r\n");
    EXPECT_EQ(r.Bad, 2u);
    const std::string reason = d.m_Ftp.LastFailureText();
    ASSERT_FALSE(reason.empty());
    EXPECT_EQ(ErrAccumText(d), Cp("[0-Ok, 2-Err]  ") + reason + Cp("; ПЛУ=10: 79; ") + reason + Cp("; ПЛУ=11: 79"));
}

TEST(XmlRunner, IngredientTextIsCutForTheModel)
{
    FakeScale scale;
    scale.SetHandler([](const Bytes& req) { return Reply::Send(BinaryAccept(req.size() > 1 ? req[1] : 'L')); });
    CQorScaleMk d;
    Result r = RunDoc(d, SetupElement(scale, 2) + "  <product iplu=\"1\" singredients=\"" + std::string(400, 'i') + "\"/>\r\n");
    EXPECT_EQ(r.Good, 1u);
    auto frames = Frames(scale);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_GT(frames[0].size(), 9u);
    EXPECT_EQ(frames[0][7] | (frames[0][8] << 8), 147 + 300);
}

TEST(XmlRunner, ScaleSetupParametersAreSentAsTheyArrive)
{
    FakeScale scale;
    scale.Push(Reply::Send(TextRefuse(0x80))); // the product before them
    scale.SetHandler([](const Bytes&) { return Reply::Send(TextAccept()); });
    CQorScaleMk d;
    Result r = RunDoc(d, SetupElement(scale, 4) + "  <product iplu=\"1\"/>\r\n"
                                                  "  <func name=\"ScaleSetup\" p601=\"1\" p100=\"1\"/>\r\n");
    EXPECT_TRUE(r.Executed);
    EXPECT_EQ(r.Good, 1u);
    EXPECT_EQ(r.Bad, 2u);
    // The refused number is a detail of its own after the product's line.
    EXPECT_EQ(ErrAccumText(d), Cp("[1-Ok, 2-Err]  ПЛУ=1: 45; 100"));
    auto frames = Frames(scale);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(Text(frames[1]).substr(0, 25), "W85A0259,0001L0006:D=01.1");
}

TEST(XmlRunner, ImageAndUnknownElementsCountNothing)
{
    FakeScale scale;
    CQorScaleMk d;
    Result r = RunDoc(d, SetupElement(scale, 4) +
                          "  <image idept=\"1\" iplu=\"5\" simagefilename=\"C:\\img\\pear.png\"/>\r\n"
                          "  <unknown iplu=\"5\"/>\r\n");
    EXPECT_FALSE(r.Executed);
    EXPECT_EQ(r.Good, 0u);
    EXPECT_EQ(r.Bad, 0u);
    EXPECT_EQ(ErrAccumText(d), "");
    EXPECT_EQ(scale.RequestCount(), 0u);
}

namespace {

// The PLU numbers of the product records the scale received.
std::vector<long> PlusReceived(const FakeScale& scale)
{
    std::vector<long> plus;
    for (const Bytes& frame : Frames(scale))
        plus.push_back(std::strtol(Text(frame).substr(4, 5).c_str(), nullptr, 16));
    return plus;
}

// A UTF-8 text in another encoding, by iconv; empty when it does not
// convert whole.
std::string Encoded(const std::string& utf8, const char* encoding)
{
    iconv_t cd = iconv_open(encoding, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string();
    std::string out(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* o = &out[0];
    size_t outLeft = out.size();
    const bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
    iconv_close(cd);
    out.resize(ok ? out.size() - outLeft : 0);
    return out;
}

// The expected error accumulator of a row: each "@needle@" becomes the
// byte offset in the document of the needle's first occurrence, each
// "@~needle@" that of its last; with an encoding (as iconv names it), of
// the needle as that encoding writes it.
std::string WithOffsets(const std::string& pattern, const std::string& document, const char* encoding = nullptr)
{
    std::string out;
    for (size_t at = 0; at < pattern.size();) {
        size_t open = pattern.find('@', at);
        if (open == std::string::npos) {
            out += pattern.substr(at);
            break;
        }
        size_t close = pattern.find('@', open + 1);
        out += pattern.substr(at, open - at);
        std::string needle = pattern.substr(open + 1, close - open - 1);
        const bool last = needle[0] == '~';
        if (last)
            needle = needle.substr(1);
        if (encoding)
            needle = Encoded(needle, encoding);
        size_t where = last ? document.rfind(needle) : document.find(needle);
        out += where == std::string::npos ? std::string("?") : std::to_string(where);
        at = close + 1;
    }
    return out;
}

// What the scale received: "PLU:name" of each product record, the first
// name line in UTF-8.
std::vector<std::string> ProductsReceived(const FakeScale& scale)
{
    std::vector<std::string> out;
    for (const Bytes& frame : Frames(scale)) {
        const std::string s = Text(frame);
        std::string name;
        const size_t at = s.find("F=0A.53,");
        const size_t colon = at == std::string::npos ? at : s.find(':', at);
        if (colon != std::string::npos)
            name = s.substr(colon + 1, std::strtoul(s.substr(at + 8, colon - at - 8).c_str(), nullptr, 16));
        out.push_back(std::to_string(std::strtol(s.substr(4, 5).c_str(), nullptr, 16)) + ":" + Utf(name));
    }
    return out;
}

// Runs a document as a command file, as the host's goods tables are run,
// and checks what the scale received ("PLU:name"), the counts, the details
// ("@needle@" for the needle's offset) and, unless it is negative, the
// device's error after the run.
void ExpectFileRun(CQorScaleMk& d, FakeScale& scale, const TempDir& dir, const std::string& document,
                   const std::vector<std::string>& received, unsigned good, unsigned bad, const std::string& accum,
                   int error = -1)
{
    scale.ClearReceived();
    Result r;
    std::memset(&r, 0x5A, sizeof r);
    d.XML_Load(dir.Write("doc.xml", document).c_str(), &r);
    EXPECT_EQ(ProductsReceived(scale), received);
    EXPECT_EQ(r.Good, good);
    EXPECT_EQ(r.Bad, bad);
    EXPECT_EQ(Utf(ErrAccumText(d)), WithOffsets(accum, document));
    if (error >= 0) {
        EXPECT_EQ(d.ErrorGet(nullptr), error);
    }
}

} // namespace

// Every element of a document runs, or the run counts it failed and says
// where it stands. The documents are files, read as the host's goods
// tables and qor_run's documents are; the places are the file's bytes.
TEST(XmlRunner, EveryElementRunsOrTheRunSaysWhereItWasLost)
{
    const std::string cheese = "  <product iplu=\"2\" sname1=\"Сыр \"Российский\"/>\r\n";
    struct Case {
        const char* title;
        std::string body; // after the setup element
        std::vector<long> plus;
        unsigned good, bad;
        std::string accum; // UTF-8, "@needle@" for the needle's offset
        int error;         // the device's error after the run
    } cases[] = {
        {"a line break before each element",
         "<product iplu=\"1\"/>\r\n<product iplu=\"2\"/>\n<product iplu=\"3\"/>", {1, 2, 3}, 3, 0, "", 0},
        {"/> followed directly by an element",
         "  <product iplu=\"1\"/><product iplu=\"2\"/><product iplu=\"3\"/>\r\n", {1, 2, 3}, 3, 0, "", 0},
        {"an attribute at the start of a line",
         "  <product\r\niplu=\"7\"\r\nsname1=\"Хлеб\"/>\r\n", {7}, 1, 0, "", 0},
        {"elements around the products",
         "<goods>\r\n<products>\r\n<product iplu=\"1\"/>\r\n</products>\r\n</goods>\r\n", {1}, 1, 0, "", 0},
        {"an end tag right after the start tag's >",
         "  <product iplu=\"1\"></product>\r\n  <product iplu=\"2\"/>\r\n", {1, 2}, 2, 0, "", 0},
        {"an unescaped quote in a name",
         "  <product iplu=\"1\"/>\r\n" + cheese + "  <product iplu=\"3\"/>\r\n  <product iplu=\"4\"/>\r\n"
         "  <product iplu=\"5\"/>\r\n", {1, 3, 4, 5}, 4, 1,
         "[4-Ok, 1-Err]  <product байт=@<product iplu=\"2\"@: 40", 40},
        {"a document cut inside an element",
         "  <product iplu=\"1\"/>\r\n  <product iplu=\"2\" ", {1}, 1, 1,
         "[1-Ok, 1-Err]  <product байт=@<product iplu=\"2\"@: 40", 40},
        {"a document cut inside a value",
         "  <product iplu=\"1\"/>\r\n  <Record iplu=\"2\" sname1=\"Хле", {1}, 1, 1,
         "[1-Ok, 1-Err]  <Record байт=@<Record@: 40", 40},
        {"a setup element without its />",
         "  <setup prm_deptweight=\"3\">\r\n  <product iplu=\"1\"/>\r\n", {1}, 1, 1,
         "[1-Ok, 1-Err]  <setup байт=@<setup prm_deptweight@: 40", 40},
        {"an unknown func and one without a name",
         "  <func name=\"verison\"/>\r\n  <product iplu=\"1\"/>\r\n  <func inumber=\"1\"/>\r\n", {1}, 1, 2,
         "[1-Ok, 2-Err]  func=verison: 39; func=: 39", 39},
        {"a NUL byte",
         std::string("  <product iplu=\"1\"/>\r\n\0  <product iplu=\"2\"/>\r\n", 46), {1}, 1, 1,
         "[1-Ok, 1-Err]  NUL байт=@" + std::string(1, '\0') + "@: 40", 40},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        FakeScale scale;
        scale.SetHandler([](const Bytes&) { return Reply::Send(TextAccept()); });
        CQorScaleMk d;
        const std::string document = SetupElement(scale, 4) + c.body;
        Result r;
        std::memset(&r, 0x5A, sizeof r);
        d.XML_Load(dir.Write("doc.xml", document).c_str(), &r);
        EXPECT_EQ(PlusReceived(scale), c.plus);
        EXPECT_TRUE(r.Executed);
        EXPECT_EQ(r.Good, c.good);
        EXPECT_EQ(r.Bad, c.bad);
        EXPECT_EQ(Utf(ErrAccumText(d)), WithOffsets(c.accum, document));
        EXPECT_EQ(d.ErrorGet(nullptr), c.error);
    }
}

// Values are quoted as XML quotes them, with blanks around their "=" as
// XML allows; what XML does not allow fails its element where it stands,
// never running as something else. The documents are files, as writers
// write them.
TEST(XmlRunner, ValuesReachTheScaleAsWrittenInEitherQuote)
{
    struct Case {
        const char* title;
        std::string body; // after the setup element
        std::vector<std::string> received; // "PLU:name"
        unsigned good, bad;
        std::string accum; // "@needle@" for the needle's offset
    } cases[] = {
        {"single-quoted values first, in the middle and last",
         "  <product sname1='Яблоки' iplu=\"5\"/>\r\n"
         "  <product iplu=\"6\" sname1='Сыр \"Р\"' iprice=\"10\"/>\r\n"
         "  <product iplu='7' sname1='Квас'/>\r\n",
         {"5:Яблоки", "6:Сыр \"Р\"", "7:Квас"}, 3, 0, ""},
        {"entities and references in single quotes, an apostrophe in double ones",
         "  <product iplu=\"1\" sname1='Tom&apos;s &amp; &#1071;&#x44F; &quot;Р&quot;'/>\r\n"
         "  <product iplu=\"2\" sname1=\"Квас 'Хлебный'\"/>\r\n",
         {"1:Tom's & Яя \"Р\"", "2:Квас 'Хлебный'"}, 2, 0, ""},
        {"blanks on either side of =",
         "  <product iplu = \"5\" sname1= \"A\"/>\r\n  <product iplu =\"6\"\r\n  sname1\r\n=\r\n'B'/>\r\n",
         {"5:A", "6:B"}, 2, 0, ""},
        {"attributes glued to each other",
         "  <product iplu=\"3\"sname1=\"C\"/>\r\n", {"3:C"}, 1, 0, ""},
        {"an unquoted value",
         "  <product iplu=5 sname1=\"Хлеб\"/>\r\n  <product iplu=\"6\"/>\r\n", {"6:"}, 1, 1,
         "[1-Ok, 1-Err]  <product байт=@<product iplu=5@: 40"},
        {"a name that an unescaped quote ends early",
         "  <product iplu=\"2\" sname1=\"Сыр \"Российский\" 50%\"/>\r\n"
         "  <product iplu=\"3\" sname1=\"Сыр \"Р\"/>\r\n  <product iplu=\"4\"/>\r\n",
         {"4:"}, 1, 2, "[1-Ok, 2-Err]  <product байт=@<product iplu=\"2\"@: 40; <product байт=@<product iplu=\"3\"@: 40"},
        {"an apostrophe that ends a single-quoted name early",
         "  <product iplu=\"2\" sname1='Tom's'/>\r\n  <product iplu=\"4\"/>\r\n", {"4:"}, 1, 1,
         "[1-Ok, 1-Err]  <product байт=@<product iplu=\"2\"@: 40"},
        {"elements without attributes",
         "  <setup/>\r\n  <product/>\r\n  <func/>\r\n  <image/>\r\n  <product iplu=\"8\"/>\r\n", {"8:"}, 1,
         2, "[1-Ok, 2-Err]  ПЛУ=0: 35; func=: 39"},
        {"a single-quoted value never ended",
         "  <product iplu=\"1\"/>\r\n  <product iplu=\"2\" sname1='Сыр/>\r\n  <product iplu=\"3\"/>\r\n", {"1:"},
         1, 1, "[1-Ok, 1-Err]  <product байт=@<product iplu=\"2\"@: 40"},
    };
    TempDir dir;
    FakeScale scale;
    scale.SetHandler([](const Bytes&) { return Reply::Send(TextAccept()); });
    CQorScaleMk d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ExpectFileRun(d, scale, dir, "<?xml version='1.0' encoding='utf-8'?>\r\n" + SetupElement(scale, 4) + c.body,
                      c.received, c.good, c.bad, c.accum);
    }
}

// A command file is read in the encoding that its byte-order mark or its
// declaration names; one that cannot be read refuses the file before
// anything runs, and bytes that are no text of the encoding are counted.
// Every place a detail names is a byte offset in the file as written.
TEST(XmlRunner, FilesAreReadInTheEncodingTheyName)
{
    FakeScale scale;
    scale.SetHandler([](const Bytes&) { return Reply::Send(TextAccept()); });
    const std::string body = SetupElement(scale, 4) + "<goods>\r\n"
                             "  <product iplu=\"1\" sname1=\"Яблоки Голден\"/>\r\n"
                             "  <product iplu=\"2\" sname1=\"Сыр Российский 50%\"/>\r\n";
    const std::string cut = "  <product iplu=\"3\" sname1=\"Ёлка";
    const std::vector<std::string> both = {"1:Яблоки Голден", "2:Сыр Российский 50%"};
    auto declared = [](const std::string& encoding) {
        return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\r\n";
    };
    struct Case {
        const char* title;
        std::string file;
        std::vector<std::string> received; // "PLU:name"
        unsigned good, bad;
        std::string accum; // "@needle@": the offset of the needle as the file writes it
        const char* encoding; // the needles' encoding as iconv names it, null for UTF-8
        int error;
    } cases[] = {
        {"UTF-8 with no declaration", body, both, 2, 0, "", nullptr, 0},
        {"UTF-8 declared, after a byte-order mark", "\xEF\xBB\xBF" + declared("UTF-8") + body + cut, both, 2, 1,
         "[2-Ok, 1-Err]  <product байт=@<product iplu=\"3\"@: 40", nullptr, 40},
        {"windows-1251 declared", Cp(declared("windows-1251") + body), both, 2, 0, "", "CP1251", 0},
        {"cp1251 in single quotes and capitals, blanks around =",
         Cp("<?xml version='1.0' encoding = 'CP1251' ?>\r\n" + body + cut), both, 2, 1,
         "[2-Ok, 1-Err]  <product байт=@<product iplu=\"3\"@: 40", "CP1251", 40},
        {"UTF-16 with its byte-order mark, little-endian",
         "\xFF\xFE" + Encoded(declared("utf-16") + body + cut, "UTF-16LE"), both, 2, 1,
         "[2-Ok, 1-Err]  <product байт=@<product iplu=\"3\"@: 40", "UTF-16LE", 40},
        {"UTF-16 with its byte-order mark, big-endian",
         "\xFE\xFF" + Encoded(declared("UTF-16") + body + cut, "UTF-16BE"), both, 2, 1,
         "[2-Ok, 1-Err]  <product байт=@<product iplu=\"3\"@: 40", "UTF-16BE", 40},
        {"koi8-r declared", Encoded(declared("koi8-r") + body + cut, "KOI8-R"), both, 2, 1,
         "[2-Ok, 1-Err]  <product байт=@<product iplu=\"3\"@: 40", "KOI8-R", 40},
        {"cp866 declared", Encoded(declared("cp866") + body, "CP866"), both, 2, 0, "", "CP866", 0},
        {"an encoding that iconv does not know", declared("koi9-x") + body, {}, 0, 1, "encoding=koi9-x: 39",
         nullptr, CQorScaleMk::errUnknownDataType},
        {"cp1251 with no declaration", Cp(body),
         {"1:?????? ??????", "2:??? ?????????? 50%"}, 2, 1, "[2-Ok, 1-Err]  UTF-8 байт=@Яблоки@: 40", "CP1251", 40},
        {"UTF-8 declared, a cp1251 name among UTF-8 ones",
         declared("utf-8") + "  <product iplu=\"4\" sname1=\"Груши\"/>\r\n" + Cp("  <product iplu=\"5\" sname1=\"Сыр\"/>") +
             body,
         {"4:Груши", "5:???", "1:Яблоки Голден", "2:Сыр Российский 50%"}, 4, 1,
         "[4-Ok, 1-Err]  UTF-8 байт=@" + Cp("Сыр") + "@: 40", nullptr, 40},
        {"UTF-16 named in a file of 8-bit characters", declared("UTF-16") + body, both, 2, 0, "", nullptr, 0},
    };
    CQorScaleMk d;
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_FALSE(c.file.empty());
        scale.ClearReceived();
        Result r;
        std::memset(&r, 0x5A, sizeof r);
        d.XML_Load(dir.Write("goods.xml", c.file).c_str(), &r);
        EXPECT_EQ(ProductsReceived(scale), c.received);
        EXPECT_EQ(r.Executed, c.good > 0);
        EXPECT_EQ(r.Good, c.good);
        EXPECT_EQ(r.Bad, c.bad);
        EXPECT_EQ(Utf(ErrAccumText(d)), WithOffsets(c.accum, c.file, c.encoding));
        EXPECT_EQ(d.ErrorGet(nullptr), c.error);
    }
}

// Each failed item's line carries the code of its own failure, whatever
// failed before it, and never 0: a product that found no link says so,
// and one whose answer never came says the exchange failed. A run that
// counted a failure ends with its first failed item's code, the code its
// line carries, whatever ran after it; one with no failure ends with none.
TEST(XmlRunner, EveryFailedItemCarriesItsOwnCode)
{
    enum Peer { kAnswering, kNothingListens, kSilent };
    struct Case {
        const char* title;
        Peer peer;
        std::string body; // after the setup element
        unsigned good, bad;
        std::string accum; // UTF-8, "@needle@" for the needle's offset
        int error;         // the run's code
    } cases[] = {
        {"a refused price after an unknown func", kAnswering,
         "  <func name=\"verison\"/> <product iplu=\"2\" iprice=\"1a\"/>\r\n", 0, 2,
         "[0-Ok, 2-Err]  func=verison: 39; ПЛУ=2: 56", 39},
        {"a past date after an unknown func", kAnswering,
         "  <func name=\"verison\"/>\r\n  <product iplu=\"3\" idateexpire=\"01012001\"/>\r\n", 0, 2,
         "[0-Ok, 2-Err]  func=verison: 39; ПЛУ=3: 57", 39},
        {"a refused price after an unfinished element", kAnswering,
         "  <product iplu=\"1\"\r\n  <product iplu=\"2\" iprice=\"1a\"/>\r\n", 0, 2,
         "[0-Ok, 2-Err]  <product байт=@<product iplu=\"1\"@: 40; ПЛУ=2: 56", 40},
        {"a refused image name after an unknown func", kAnswering,
         "  <func name=\"verison\"/>\r\n  <image iplu=\"4\" simagefilename=\"C:\\img\\" + std::string(64, 'n') +
             "\"/>\r\n",
         0, 2, "[0-Ok, 2-Err]  func=verison: 39; ПЛУ=4: 58, файл изобр.=\"C:\\img\\" + std::string(64, 'n') + "\";",
         39},
        {"scale setup parameters after an unknown func and after each other", kAnswering,
         "  <func name=\"verison\"/>\r\n  <func name=\"scalesetup\" p100=\"1\" q100=\"1\" p601=\"1\"/>\r\n", 1, 3,
         "[1-Ok, 3-Err]  func=verison: 39; 100; 100", 39},
        {"no link after a connection that failed", kNothingListens,
         "  <product iplu=\"1\"/>\r\n  <product iplu=\"2\"/>\r\n  <product iplu=\"3\"/>\r\n", 0, 3,
         "[0-Ok, 3-Err]  ПЛУ=1: 6; ПЛУ=2: 6; ПЛУ=3: 6", 6},
        {"no answer from a scale of another model", kSilent, "  <product iplu=\"7\"/>\r\n", 0, 1,
         "[0-Ok, 1-Err]  ПЛУ=7: 48", 48},
        {"a refused tare value, then an image element", kAnswering,
         "  <func name=\"tare\" inumber=\"1\" itare=\"x\"/>\r\n  <image iplu=\"1\" simagefilename=\"C:\\a.png\"/>\r\n",
         0, 1, "[0-Ok, 1-Err]  func=tare: 56", 56},
        {"a refused product, then one written", kAnswering,
         "  <product iplu=\"1\" sname1=\"Refused\"/>\r\n  <product iplu=\"2\"/>\r\n", 1, 1,
         "[1-Ok, 1-Err]  ПЛУ=1: 45", 45},
        {"a refused setup parameter, then a product and a func that go through", kAnswering,
         "  <func name=\"scalesetup\" p100=\"1\"/>\r\n  <product iplu=\"2\"/>\r\n"
         "  <func name=\"group\" inumber=\"1\" sname=\"Milk\"/>\r\n",
         2, 1, "[2-Ok, 1-Err]  100", 61},
        {"a refused func, then a refused product and a product written", kAnswering,
         "  <func name=\"group\" inumber=\"1\" sname=\"Refused\"/>\r\n  <product iplu=\"1\" sname1=\"Refused\"/>\r\n"
         "  <product iplu=\"2\"/>\r\n",
         1, 2, "[1-Ok, 2-Err]  func=group: 45; ПЛУ=1: 45", 45},
    };
    const auto answering = [](const Bytes& request) {
        const bool refused = Text(request).find("Refused") != std::string::npos;
        return Reply::Send(refused ? TextRefuse(0x80) : TextAccept());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        FakeScale scale;
        if (c.peer == kSilent)
            scale.SetHandler([](const Bytes&) { return Reply::Silence(); });
        else
            scale.SetHandler(answering);
        const int port = c.peer == kNothingListens ? FreeLoopbackPort() : scale.Port();
        const std::string document = "  <setup prm_scaleip=\"127.0.0.1\" prm_scaleport=\"" + std::to_string(port) +
                                     "\" prm_model=\"4\"/>\r\n" + c.body;
        CQorScaleMk d;
        Result r = RunDoc(d, document);
        EXPECT_TRUE(r.Executed);
        EXPECT_EQ(r.Good, c.good);
        EXPECT_EQ(r.Bad, c.bad);
        EXPECT_EQ(Utf(ErrAccumText(d)), WithOffsets(c.accum, document));
        EXPECT_EQ(d.ErrorGet(nullptr), c.error);
    }

    // A run with no failure ends with none, after one that failed.
    FakeScale scale;
    scale.SetHandler(answering);
    CQorScaleMk d;
    RunDoc(d, SetupElement(scale, 4) + Cp("  <product iplu=\"1\" sname1=\"Refused\"/>\r\n"));
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errValueRange);
    Result r = RunDoc(d, SetupElement(scale, 4) + "  <product iplu=\"1\"/>\r\n  <func name=\"group\" inumber=\"1\" sname=\"Milk\"/>\r\n");
    EXPECT_EQ(r.Good, 2u);
    EXPECT_EQ(ErrAccumText(d), "");
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errNone);
}

// A document given as text names its places by the text's own bytes.
TEST(XmlRunner, TextDocumentNamesPlacesByItsOwnBytes)
{
    CQorScaleMk d;
    const std::string doc = Cp("  <product sname1=\"Молоко\">x</product>\r\n  <product sname1=\"Сыр \"Р\"/>\r\n"
                               "  <note text=\"Хле");
    Result r = RunDoc(d, doc);
    EXPECT_FALSE(r.Executed);
    EXPECT_EQ(r.Bad, 3u);
    EXPECT_EQ(ErrAccumText(d), Cp("[0-Ok, 3-Err]  <product байт=2: 40; <product байт=" +
                                  std::to_string(doc.rfind("<product")) + ": 40; кавычка байт=" +
                                  std::to_string(doc.rfind('"')) + ": 40"));
}

// Every item that fails for want of a link says why there is none, in
// the link's own code, whatever failed before it: 1 with no address, 3
// for an address that cannot be used (the resolver's name in the details
// once, also when the connection was tried before the document ran), 6
// when the connection was refused, 7 when the link was lost. A model that
// could not be detected for want of a link is the link's failure too.
// No name is looked up: the addresses are numeric, or too long to be one.
TEST(XmlRunner, EveryItemThatFoundNoLinkSaysWhy)
{
    enum Peer { kNone, kRefused, kGone };
    struct Case {
        const char* title;
        Peer peer;
        std::string setup;    // the setup element's address attribute and model; none: no element
        std::string openFirst; // an address connected to before the run
        std::string accum;     // UTF-8, "@reason@" for the resolver's reason
        int error;
    } cases[] = {
        {"no setup element, no address", kNone, "", "", "ПЛУ=1: 1; ПЛУ=2: 1; func=version: 1", 1},
        {"an empty address, the model left to detection", kNone, "prm_scaleip=\"\" prm_model=\"0\"", "",
         "ПЛУ=1: 1; ПЛУ=2: 1; func=version: 1", 1},
        {"an address that is no number, the model named", kNone, "prm_scaleip=\"127.0.0.300\" prm_model=\"4\"",
         "", "@reason@; ПЛУ=1: 3; ПЛУ=2: 3; func=version: 3", 3},
        {"an address that is no number, the model left to detection", kNone,
         "prm_scaleip=\"127.0.0.300\" prm_model=\"0\"", "", "@reason@; ПЛУ=1: 3; ПЛУ=2: 3; func=version: 3", 3},
        {"an address that is no number, tried before the run", kNone, "", "127.0.0.300",
         "@reason@; ПЛУ=1: 3; ПЛУ=2: 3; func=version: 3", 3},
        {"an address too long to be one, tried before the run", kNone, "", "127.000.000.001.0000000001",
         "ПЛУ=1: 3; ПЛУ=2: 3; func=version: 3", 3},
        {"a refused connection, the model named", kRefused, "prm_scaleip=\"127.0.0.1\" prm_model=\"4\"", "",
         "ПЛУ=1: 6; ПЛУ=2: 6; func=version: 6", 6},
        {"a refused connection, the model left to detection", kRefused, "prm_scaleip=\"127.0.0.1\" prm_model=\"0\"",
         "", "ПЛУ=1: 6; ПЛУ=2: 6; func=version: 6", 6},
        {"a link lost at the first product", kGone, "prm_scaleip=\"127.0.0.1\" prm_model=\"4\"", "",
         "@lost@; ПЛУ=1: 7; ПЛУ=2: 7; func=version: 7", 7},
    };
    CQorScaleMk probe;
    EXPECT_FALSE(Commands::Open(probe, "127.0.0.300", 20304));
    const std::string reason = Utf(ErrAccumText(probe));
    EXPECT_NE(reason.find(" EAI_NONAME"), std::string::npos) << reason;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        FakeScale scale;
        scale.Push(Reply::ResetNow());
        const int port = c.peer == kRefused ? FreeLoopbackPort() : scale.Port();
        CQorScaleMk d;
        if (!c.openFirst.empty()) {
            EXPECT_FALSE(Commands::Open(d, c.openFirst.c_str(), port));
        }
        std::string document;
        if (!c.setup.empty())
            document = "  <setup " + c.setup + " prm_scaleport=\"" + std::to_string(port) + "\"/>\r\n";
        document += "  <product iplu=\"1\"/>\r\n  <product iplu=\"2\"/>\r\n  <func name=\"version\"/>\r\n";
        Result r = RunDoc(d, document);
        EXPECT_EQ(r.Good, 0u);
        EXPECT_EQ(r.Bad, 3u);
        std::string accum = "[0-Ok, 3-Err]  " + c.accum;
        if (accum.find("@reason@") != std::string::npos)
            accum.replace(accum.find("@reason@"), 8, reason);
        if (accum.find("@lost@") != std::string::npos)
            accum.replace(accum.find("@lost@"), 6, SystemReason(ECONNRESET));
        EXPECT_EQ(Utf(ErrAccumText(d)), accum);
        EXPECT_EQ(d.ErrorGet(nullptr), c.error);
    }
}

// ------------------------------------ element words, slips and markup

// Each document of the table is a file that a valid product follows; it
// must still arrive. An element runs only at its own word, with every
// attribute named once as XML names them, and in its short or its full
// empty form; markup that is no element runs nothing, and a quote inside
// it opens nothing.
TEST(XmlRunner, ElementsRunAsXmlReadsThemAndMarkupRunsNothing)
{
    const std::string valid = "  <product iplu=\"9\" sname1=\"Valid\"/>\r\n";
    struct Case {
        const char* title;
        std::string body; // after the setup element, before the valid product
        std::vector<std::string> received; // "PLU:name"
        unsigned good, bad;
        std::string accum; // UTF-8, "@needle@" for the needle's offset
        int error;
    } cases[] = {
        {"a longer word is another tag",
         "<goods>\r\n<products />\r\n<records />\r\n<recordset iplu=\"5\"/>\r\n<funcs />\r\n<productlist iplu=\"6\"/>\r\n",
         {"9:Valid"}, 1, 0, "", 0},
        {"a name glued to the element's",
         "  <productiplu=\"10\" sname1=\"A\"/>\r\n  <funcname=\"version\"/>\r\n", {"9:Valid"}, 1, 2,
         "[1-Ok, 2-Err]  <product байт=@<productiplu@: 40; <func байт=@<funcname@: 40", 40},
        {"a word with no '=' and value",
         "  <product iplu \"5\" sname1=\"X\"/>\r\n  <product iplu=\"6\" junk sname1=\"Y\"/>\r\n", {"9:Valid"}, 1, 2,
         "[1-Ok, 2-Err]  <product байт=@<product iplu \"5\"@: 40; <product байт=@<product iplu=\"6\"@: 40", 40},
        {"an attribute named twice, in either letter case, and two aliases of one field",
         "  <product sname1=\"A\" sname1=\"B\" iplu=\"3\"/>\r\n  <product iplu=\"4\" IPLU=\"5\"/>\r\n"
         "  <product iplu=\"7\" plu=\"8\" sname1=\"Alias\"/>\r\n",
         {"8:Alias", "9:Valid"}, 2, 2,
         "[2-Ok, 2-Err]  <product байт=@<product sname1@: 40; <product байт=@<product iplu=\"4\"@: 40", 40},
        {"the full empty form as ElementTree writes it",
         "<goods><product iplu=\"1\" sname1=\"Яблоки\"></product><product iplu=\"2\" sname1=\"Сыр &quot;Р&quot; "
         "&amp; &lt;1кг&gt;\"></product></goods>",
         {"1:Яблоки", "2:Сыр \"Р\" & <1кг>", "9:Valid"}, 3, 0, "", 0},
        {"the full form with a line break before the end tag",
         "  <Record iplu=\"3\" sname1=\"C\">\r\n  </Record>\r\n", {"3:C", "9:Valid"}, 2, 0, "", 0},
        {"text or an element before the end tag",
         "  <product iplu=\"1\" sname1=\"A\">text</product>\r\n"
         "  <product iplu=\"2\" sname1=\"B\"><product iplu=\"3\" sname1=\"C\"/></product>\r\n",
         {"3:C", "9:Valid"}, 2, 2,
         "[2-Ok, 2-Err]  <product байт=@<product iplu=\"1\"@: 40; <product байт=@<product iplu=\"2\"@: 40", 40},
        {"quotes in comments and processing instructions between products",
         "  <product iplu=\"1\" sname1=\"A\"/>\r\n  <!-- old price was 5\" -->\r\n"
         "  <product iplu=\"2\" sname1=\"B\"/>\r\n  <?note 2\" wide?>\r\n  <product iplu=\"3\" sname1=\"C\"/>\r\n"
         "  <!-- \"Р\" is 'new' -->\r\n  <product iplu=\"4\" sname1=\"D\"/>\r\n  <?note it's 3\" ?>\r\n",
         {"1:A", "2:B", "3:C", "4:D", "9:Valid"}, 5, 0, "", 0},
        {"elements in a processing instruction, a CDATA section and escaped text",
         "  <?note <product iplu=\"32\"/> ?>\r\n  <![CDATA[<product iplu=\"33\"/>]]>\r\n"
         "  <note>&lt;product iplu=\"34\"/&gt;</note>\r\n",
         {"9:Valid"}, 1, 0, "", 0},
        {"a document type declaration with an internal subset",
         "<!DOCTYPE goods [\r\n  <!ATTLIST product iplu CDATA \"0\">\r\n"
         "  <!ENTITY shop 'Магазин \"Ромашка\" > 1'>\r\n]>\r\n<goods>\r\n  <product iplu=\"5\" sname1=\"E\"/>\r\n",
         {"5:E", "9:Valid"}, 2, 0, "", 0},
    };
    TempDir dir;
    FakeScale scale;
    scale.SetHandler([](const Bytes&) { return Reply::Send(TextAccept()); });
    CQorScaleMk d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ExpectFileRun(d, scale, dir,
                      "<?xml version='1.0' encoding='utf-8'?>\r\n" + SetupElement(scale, 4) + c.body + valid,
                      c.received, c.good, c.bad, c.accum, c.error);
    }
}

// A text that ends inside a value, an element or a markup counts one
// failed item: the element's where one is open, else the quote's or the
// markup's, named by its opening.
TEST(XmlRunner, ATextThatEndsInsideSomethingCountsOneItem)
{
    const std::string valid = "  <product iplu=\"9\" sname1=\"Valid\"/>\r\n";
    struct Case {
        const char* title;
        std::string body; // after the setup element and the valid product
        std::string accum; // UTF-8, "@needle@" for the needle's offset
    } cases[] = {
        {"inside an element's value", "  <product iplu=\"2\" sname1=\"Хле", "<product байт=@<product iplu=\"2\"@"},
        {"inside a comment in an element's content", "  <product iplu=\"2\">\r\n  <!-- Хле",
         "<product байт=@<product iplu=\"2\"@"},
        {"inside another tag's value", "<goods title=\"Хле", "кавычка байт=@\"Хле@"},
        {"inside a comment", "  <!-- <product iplu=\"2\"/>", "<!-- байт=@<!--@"},
        {"inside a processing instruction", "<?xml-stylesheet href=\"a.xsl\">", "<?xml-stylesheet байт=@<?xml-@"},
        {"inside a CDATA section", "<![CDATA[ Хле", "<![CDATA[ байт=@<![CDATA[@"},
        {"inside a document type declaration", "<!DOCTYPE goods [\r\n  <!ENTITY a \"]>\">\r\n",
         "<!DOCTYPE байт=@<!DOCTYPE@"},
    };
    TempDir dir;
    FakeScale scale;
    scale.SetHandler([](const Bytes&) { return Reply::Send(TextAccept()); });
    CQorScaleMk d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ExpectFileRun(d, scale, dir, SetupElement(scale, 4) + valid + c.body, {"9:Valid"}, 1, 1,
                      "[1-Ok, 1-Err]  " + c.accum + ": 40", CQorScaleMk::errDataCorrupt);
    }
}

// A byte-order mark wins over a declaration that names another encoding.
TEST(XmlRunner, AByteOrderMarkWinsOverTheDeclaration)
{
    FakeScale scale;
    scale.SetHandler([](const Bytes&) { return Reply::Send(TextAccept()); });
    const std::string body = SetupElement(scale, 4) + "  <product iplu=\"1\" sname1=\"Сыр Российский\"/>\r\n";
    const std::string files[] = {
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n" + body,
        "\xFF\xFE" + Encoded("<?xml version=\"1.0\" encoding=\"koi8-r\"?>\r\n" + body, "UTF-16LE"),
    };
    TempDir dir;
    CQorScaleMk d;
    for (const std::string& file : files)
        ExpectFileRun(d, scale, dir, file, {"1:Сыр Российский"}, 1, 0, "", 0);
}

// ---------------------------------------------- values read as they are written

namespace {

// A tagged number field's value as the scale receives it: little-endian
// in its width.
long LittleEndian(const std::string& bytes)
{
    long v = 0;
    for (size_t k = 0; k < bytes.size() && k < 4; ++k)
        v |= static_cast<long>(static_cast<uint8_t>(bytes[k])) << (8 * k);
    return v;
}

// One frame the fake scale received, as a short text: a tagged product
// record "W02A <plu>: <id>=<value>..." with every field in the order
// sent (texts quoted, in UTF-8), a binary record "WL <plu>: dept=<d>
// salemsg=<s>", a deletion as its command ("C43F13,0100000C",
// "WL delete 1/12"), any other text frame its header up to ':'.
std::string Seen(const Bytes& frame)
{
    const std::string s = Text(frame);
    if (s.compare(0, 4, "W02A") == 0) {
        std::string out = "W02A " + std::to_string(std::strtol(s.substr(4, 5).c_str(), nullptr, 16)) + ":";
        const size_t colon = s.find(':');
        const std::string body = colon == std::string::npos ? std::string() : s.substr(colon + 1, s.size() - colon - 2);
        for (size_t at = 0; at + 10 <= body.size() && body.compare(at, 2, "F=") == 0;) {
            const std::string id = body.substr(at + 2, 2);
            const bool text = body.compare(at + 5, 2, "53") == 0;
            const size_t c = body.find(':', at + 8);
            const std::string width = body.substr(at + 8, c - at - 8);
            const size_t n = std::strtoul(width.c_str(), nullptr, text ? 16 : 10);
            const std::string value = body.substr(c + 1, n);
            out += " " + id + "=" + (text ? "'" + Utf(value) + "'" : std::to_string(LittleEndian(value)));
            at = c + 1 + n;
        }
        return out;
    }
    if (s.compare(0, 6, "C43F13") == 0 || s.compare(0, 6, "C43A02") == 0)
        return s.substr(0, s.find('\n'));
    if (frame.size() >= 16 && frame[0] == 'W' && frame[1] == 'L') {
        const std::string data = s.substr(10);
        const long dept = LittleEndian(data.substr(0, 2)), plu = LittleEndian(data.substr(2, 4));
        if (frame.size() == 19)
            return "WL delete " + std::to_string(dept) + "/" + std::to_string(plu);
        return "WL " + std::to_string(plu) + ": dept=" + std::to_string(dept) +
               " salemsg=" + std::to_string(LittleEndian(data.substr(140, 2)));
    }
    const size_t colon = s.find(':');
    return s.substr(0, colon < 24 ? colon : 4);
}

std::vector<std::string> SeenAll(const FakeScale& scale)
{
    std::vector<std::string> out;
    for (const Bytes& frame : Frames(scale))
        out.push_back(Seen(frame));
    return out;
}

// Days from today's local date to a date (before 2038: time_t has 32
// bits in the 32-bit build).
long DaysUntil(int year, int month, int day)
{
    std::time_t now = std::time(nullptr);
    std::tm today;
    localtime_r(&now, &today);
    std::tm t{};
    t.tm_year = today.tm_year;
    t.tm_mon = today.tm_mon;
    t.tm_mday = today.tm_mday;
    const std::time_t from = timegm(&t);
    std::tm then{};
    then.tm_year = year - 1900;
    then.tm_mon = month - 1;
    then.tm_mday = day;
    return static_cast<long>((timegm(&then) - from) / 86400);
}

} // namespace

// Every value of a document reaches the scale as it is written, or its
// element is refused and says why: numbers are read whole and must fit
// the field the scale keeps them in, a product's PLU is one the scale can
// delete, a deletion of one product never widens to every product, a
// picture goes by its bare name too, a 0 that an element writes reaches
// models 4 and 5, and a four-digit year is the year written. Each row's
// element is followed by a valid product, which must still go.
TEST(XmlRunner, ValuesRunAsWrittenOrTheirElementIsRefused)
{
    const std::string next = "  <product iplu=\"50\" sname1=\"Next\"/>\r\n";
    const std::string nextText = "W02A 50: 01=0 02=50 1A=0 5B=0 04=1 0A='Next'";
    const std::string nextBinary = "WL 50: dept=0 salemsg=0";
    const std::string longName(64, 'n');
    struct Case {
        const char* title;
        int model;
        std::string element; // followed by the valid product
        std::vector<std::string> seen;
        unsigned good, bad;
        std::string accum; // UTF-8
    } cases[] = {
        // A deletion of one product.
        {"productdelete with plu, as a product element takes it", 4, "<func name=\"productdelete\" plu=\"2\"/>",
         {"C43F13,00000002", nextText}, 2, 0, ""},
        {"productdelete with plu on a binary scale", 2, "<func name=\"productdelete\" idept=\"1\" plu=\"2\"/>",
         {"WL delete 1/2", nextBinary}, 2, 0, ""},
        {"productdelete with an empty PLU", 4, "<func name=\"productdelete\" iplu=\"\"/>", {nextText}, 1, 1,
         "[1-Ok, 1-Err]  func=productdelete: 56"},
        {"productdelete with a PLU that is no number", 4, "<func name=\"productdelete\" iplu=\"abc\"/>", {nextText},
         1, 1, "[1-Ok, 1-Err]  func=productdelete: 56"},
        {"productdelete with a PLU that ends in a letter", 4, "<func name=\"productdelete\" idept=\"1\" iplu=\"1x\"/>",
         {nextText}, 1, 1, "[1-Ok, 1-Err]  func=productdelete: 56"},
        {"productdelete with a misspelt attribute", 4, "<func name=\"productdelete\" ipl=\"2\"/>", {nextText}, 1, 1,
         "[1-Ok, 1-Err]  func=productdelete: 39"},
        {"productdelete of PLU 0 alone", 4, "<func name=\"productdelete\" iplu=\"0\"/>", {nextText}, 1, 1,
         "[1-Ok, 1-Err]  func=productdelete: 35"},
        {"productdelete of department 0 and PLU 0, both written", 4,
         "<func name=\"productdelete\" idept=\" 0\" iplu=\"0\"/>", {"C43A02", nextText}, 2, 0, ""},
        {"productdelete with its name alone", 2, "<func name=\"productdelete\"/>", {"WL delete 0/0", nextBinary}, 2,
         0, ""},
        // Numbers read whole, in their fields.
        {"a PLU with letters after its digits", 4, "<product iplu=\"12abc\"/>", {nextText}, 1, 1,
         "[1-Ok, 1-Err]  ПЛУ=12abc: 56"},
        {"a PLU past 32 bits", 2, "<product iplu=\"4294967297\"/>", {nextBinary}, 1, 1,
         "[1-Ok, 1-Err]  ПЛУ=4294967297: 56"},
        {"a PLU of eleven digits", 4, "<product iplu=\"99999999999\"/>", {nextText}, 1, 1,
         "[1-Ok, 1-Err]  ПЛУ=99999999999: 56"},
        {"a negative PLU", 2, "<product iplu=\"-1\"/>", {nextBinary}, 1, 1, "[1-Ok, 1-Err]  ПЛУ=-1: 56"},
        {"a PLU with blanks around it and leading zeros", 4, "<product iplu=\" 007 \"/>",
         {"W02A 7: 01=0 02=7 1A=0 5B=0 04=1", nextText}, 2, 0, ""},
        {"a department past its two bytes", 4, "<product iplu=\"5\" idept=\"65537\"/>", {nextText}, 1, 1,
         "[1-Ok, 1-Err]  ПЛУ=5: 56"},
        {"a fixed weight with a fraction", 4, "<product iplu=\"5\" iweightfix=\"0.125\"/>", {nextText}, 1, 1,
         "[1-Ok, 1-Err]  ПЛУ=5: 56"},
        {"a sale message past the tagged record's byte", 4, "<product iplu=\"5\" isalemsg=\"300\"/>", {nextText}, 1,
         1, "[1-Ok, 1-Err]  ПЛУ=5: 56"},
        {"the same sale message in the binary record's two bytes", 2, "<product iplu=\"5\" isalemsg=\"300\"/>",
         {"WL 5: dept=0 salemsg=300", nextBinary}, 2, 0, ""},
        {"a group number that is no number", 4, "<func name=\"group\" inumber=\"abc\" sname=\"Milk\"/>", {nextText},
         1, 1, "[1-Ok, 1-Err]  func=group: 56"},
        {"a group number with a sign, a func's numbers take one", 4,
         "<func name=\"group\" inumber=\" +5\" sname=\"Milk\"/>", {"W20F02,0005L009", nextText}, 2, 0, ""},
        {"a group number past a func's 32-bit signed slot", 4,
         "<func name=\"group\" inumber=\"2147483648\" sname=\"Milk\"/>", {nextText}, 1, 1,
         "[1-Ok, 1-Err]  func=group: 56"},
        {"a number of many leading zeros", 4, "<product iplu=\"000000000000000000000000000009\"/>",
         {"W02A 9: 01=0 02=9 1A=0 5B=0 04=1", nextText}, 2, 0, ""},
        {"a number of many digits", 4, "<product iplu=\"5\" inumber=\"99999999999999999999999999999\"/>",
         {nextText}, 1, 1, "[1-Ok, 1-Err]  ПЛУ=5: 56"},
        {"a transaction port that is no number", 4, "<func name=\"rttbegin\" iport=\"abc\"/>", {nextText}, 1, 1,
         "[1-Ok, 1-Err]  func=rttbegin: 56"},
        {"a format that is no number", 4, "<func name=\"status\" format=\"xml\"/>", {nextText}, 1, 1,
         "[1-Ok, 1-Err]  func=status: 56"},
        {"an image element whose PLU is no number", 4, "<image iplu=\"x1\" simagefilename=\"a.png\"/>", {nextText},
         1, 1, "[1-Ok, 1-Err]  ПЛУ=x1: 56"},
        // PLU numbers the scale can delete.
        {"a PLU past 999999", 4, "<product iplu=\"1000000\"/>", {nextText}, 1, 1, "[1-Ok, 1-Err]  ПЛУ=1000000: 35"},
        {"no PLU", 2, "<product sname1=\"Nameless\"/>", {nextBinary}, 1, 1, "[1-Ok, 1-Err]  ПЛУ=0: 35"},
        {"the highest PLU", 4, "<product iplu=\"999999\"/>", {"W02A 999999: 01=0 02=999999 1A=0 5B=0 04=1", nextText},
         2, 0, ""},
        // Zeros that an element names.
        {"a price, a tare and a shelf life of 0 on model 4", 4,
         "<product iplu=\"7\" iprice=\"0\" itare=\"0\" idateexpire=\"0\"/>",
         {"W02A 7: 01=0 02=7 06=0 1A=0 5B=0 04=1 0D=0 10=0", nextText}, 2, 0, ""},
        {"a group, a label and a sale message of 0 on model 5", 5,
         "<product iplu=\"7\" igroup=\"0\" ilabel=\"0\" isalemsg=\"0\"/>",
         {"W02A 7: 01=0 02=7 09=0 1A=0 5B=0 04=1 50=0 5A=0", nextText}, 2, 0, ""},
        {"the same product naming none of them", 4, "<product iplu=\"7\"/>", {"W02A 7: 01=0 02=7 1A=0 5B=0 04=1",
                                                                               nextText},
         2, 0, ""},
        // Pictures.
        {"a picture by its bare name", 5, "<product iplu=\"3\" simagefilename=\"apple.png\"/>",
         {"W02A 3: 01=0 02=3 1A=0 5B=0 04=1 65='apple.png'", nextText}, 2, 0, ""},
        {"a picture in a folder, '/' as the separator", 5, "<product iplu=\"3\" simagefilename=\"pics/apple.png\"/>",
         {"W02A 3: 01=0 02=3 1A=0 5B=0 04=1 65='apple.png'", nextText}, 2, 0, ""},
        {"a picture name of 64 characters", 5, "<product iplu=\"3\" simagefilename=\"C:\\img\\" + longName + "\"/>",
         {nextText}, 1, 1, "[1-Ok, 1-Err]  ПЛУ=3: 58, файл изобр.=\"C:\\img\\" + longName + "\";"},
        // Years.
        {"the year 1900 in full", 4, "<product iplu=\"4\" idateexpire=\"01011900\"/>", {nextText}, 1, 1,
         "[1-Ok, 1-Err]  ПЛУ=4: 57"},
        {"the year 2037 in full", 4, "<product iplu=\"4\" idateexpire=\"01012037\"/>",
         {"W02A 4: 01=0 02=4 1A=0 5B=0 04=1 10=" + std::to_string(DaysUntil(2037, 1, 1)), nextText}, 2, 0, ""},
    };
    TempDir dir;
    dir.Write("apple.png", "PNG-apple");
    ASSERT_EQ(mkdir((dir.Path() + "/pics").c_str(), 0700), 0);
    dir.Write("pics/apple.png", "PNG-apple");
    ChangeDir here(dir.Path()); // bare picture names are of the current folder
    FtpServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    FakeScale scale;
    scale.SetHandler([](const Bytes& request) {
        return Reply::Send(request.size() > 1 && request[0] == 'W' && request[1] == 'L' ? BinaryAccept('L')
                                                                                        : TextAccept());
    });
    CQorScaleMk d;
    server.Aim(d.m_Ftp);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        scale.ClearReceived();
        Result r = RunDoc(d, SetupElement(scale, c.model) + "  " + c.element + "\r\n" + next);
        EXPECT_EQ(SeenAll(scale), c.seen);
        EXPECT_TRUE(r.Executed);
        EXPECT_EQ(r.Good, c.good);
        EXPECT_EQ(r.Bad, c.bad);
        EXPECT_EQ(Utf(ErrAccumText(d)), c.accum);
    }
    EXPECT_EQ(server.ReadFile("image/apple.png"), "PNG-apple");
}

// A setup value that is no number is refused with 56 and leaves its
// setting as it was; the element's other settings are taken and it
// connects. A port that is no number fails the whole element, as one out
// of range does: nothing connects with the port that was there before.
TEST(XmlRunner, SetupValuesThatAreNoNumbersLeaveTheirSettings)
{
    FakeScale scale;
    scale.SetHandler([](const Bytes&) { return Reply::Send(TextAccept()); });
    CQorScaleMk d;
    CQorScaleMk::SetupAttrsTAG s{};
    s.DataFormat = CQorScaleMk::fmtXML;
    s.DeptWeight = 9;
    s.Unit = 2;
    s.NoStable = 2;
    s.Timeout = 200;
    d.SetSetupAttrs(s);
    Result r = RunDoc(d, SetupElement(scale, 4, " prm_dataformat=\"xml\" prm_deptweight=\"3x\" prm_unit=\"kg\""
                                                " prm_nostable=\"1.0\" prm_timeout=\" 300 \"") +
                             "  <product iplu=\"1\"/>\r\n");
    EXPECT_EQ(r.Good, 1u);
    EXPECT_EQ(r.Bad, 4u);
    EXPECT_EQ(ErrAccumText(d), "[1-Ok, 4-Err]  prm_dataformat=xml: 56; prm_deptweight=3x: 56; prm_unit=kg: 56; "
                               "prm_nostable=1.0: 56");
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errValueConvert);
    EXPECT_EQ(d.m_SetupAttrs.DataFormat, CQorScaleMk::fmtXML);
    EXPECT_EQ(d.m_SetupAttrs.DeptWeight, 9);
    EXPECT_EQ(d.m_SetupAttrs.Unit, 2);
    EXPECT_EQ(d.m_SetupAttrs.NoStable, 2);
    EXPECT_EQ(d.m_SetupAttrs.Timeout, 300);
    EXPECT_EQ(d.m_eModelReq, modelVX20);
    auto frames = Frames(scale);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Field(frames[0], "F=01.57,2:", 2), 9) << "the department kept";

    for (const std::string& port : {"prm_scaleport=\"" + std::to_string(scale.Port()) + "x\"",
                                   std::string("prm_rttport=\"20305 20306\"")}) {
        SCOPED_TRACE(port);
        scale.ClearReceived();
        r = RunDoc(d, SetupElement(scale, 4) + "  <product iplu=\"1\"/>\r\n  <setup " + port +
                          " prm_deptweight=\"7\"/>\r\n  <product iplu=\"2\"/>\r\n");
        EXPECT_EQ(r.Good, 1u);
        EXPECT_EQ(r.Bad, 2u);
        std::string line = port + ": 56; ";
        line.erase(std::remove(line.begin(), line.end(), '"'), line.end());
        EXPECT_EQ(ErrAccumText(d).substr(0, 15 + line.size()), "[1-Ok, 2-Err]  " + line);
        EXPECT_EQ(scale.RequestCount(), 1u) << "only the first product reached the scale";
        EXPECT_EQ(d.m_SetupAttrs.DeptWeight, 9);
    }
}

// A shelf life's number of days is read whole, as every number is, and a
// four-digit year is the year written.
TEST(XmlValues, ShelfLifeDaysAndYearsAsWritten)
{
    uint32_t days = 9;
    char text[16] = {};
    EXPECT_EQ(Commands::ShelfLife(" 12 ", &days, text), 0);
    EXPECT_EQ(days, 12u);
    EXPECT_EQ(Commands::ShelfLife("1 2", &days, text), 1);
    EXPECT_EQ(Commands::ShelfLife("01011900", &days, text), 1);
    EXPECT_EQ(days, 0u);
    EXPECT_EQ(Commands::ShelfLife("31122037", &days, text), 0);
    EXPECT_EQ(static_cast<long>(days), DaysUntil(2037, 12, 31));
}
