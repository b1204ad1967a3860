// Service control and the processor: start and stop rules, the lines and
// names of the transaction files, and the hand-on of the last sales at
// TrnEnd.
#include "transactions/TrnAccess.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

#include "platform/Files.h"
#include "platform/TextCodec.h"
#include "support/DeviceText.h"
#include "support/FakeScale.h"
#include "support/UnreadableFiles.h"

using namespace qortest;
using namespace trntest;

namespace {

const std::string kBom = "\xEF\xBB\xBF";

std::string Today()
{
    time_t now = time(nullptr);
    struct tm local{};
    localtime_r(&now, &local);
    char text[48];
    std::snprintf(text, sizeof text, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

template <size_t N>
void SetText(char (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

Trans40 Record40()
{
    Trans40 r{};
    r.TransNum = 1;
    r.Store = 2;
    r.Dept = 3;
    r.Group = 4;
    r.ScaleNum = 5;
    r.ScaleType = 6;
    r.PluType = 7;
    r.Clerk = 8;
    r.Plu = 12345;
    r.Weight = 1234;
    r.Qty = 2;
    r.PCS = 3;
    r.Tare = 150;
    r.Price = 12550;
    r.Cost = 1250;
    r.ItemCode = 0x80000000u;
    const uint8_t date[6] = {23, 12, 31, 18, 5, 0};
    std::memcpy(r.Date, date, 6);
    SetText(r.Barcode, "2000000012345");
    r.LabelTranNo = 0xFFFFFFFFu;
    SetText(r.PluName, Cp("Молоко \"Свежее\" 1%"));
    return r;
}

Trans20 Record20()
{
    Trans20 r{};
    SetText(r.ClerkText, "K7");
    SetText(r.Header, "Head");
    SetText(r.Tail, "Tl");
    r.TransType = 1;
    r.ScaleId = 2;
    r.SerNum = 3;
    r.Status = 4;
    r.PluType = 5;
    r.DeptNum = 6;
    r.Plu = 777;
    r.Group = 8;
    r.Clerk = 7;
    r.Code = 99;
    r.Weight = 1500;
    r.Qty = 10;
    r.PCS = 11;
    r.Price = 9999;
    r.Cost = 14998;
    r.Discount = 12;
    r.Unit = 13;
    r.TransCount = 14;
    r.TaxType = 15;
    r.TaxNum = 16;
    r.Tax = 17;
    r.TicketNum = 18;
    r.Tare = 250;
    r.Status2 = 19;
    r.IndividNoIndex = 20;
    r.CreditCustNum = 21;
    return r;
}

const char* const kCsv40 =
    "\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"12345\",\"1234\",\"2\",\"3\",\"0.150\",\"125.50\",\"12.50\","
    "\"-2147483648\",\"31.12.23 18:5\",\"2000000012345\",\"-1\",\"Молоко \"\"Свежее\"\" 1%\"";
const char* const kCsv20 =
    "\"0\",\"K7\",\"Head\",\"Tl\",\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"777\",\"8\",\"7\",\"99\",\"1.500\",\"10\","
    "\"11\",\"99.99\",\"149.98\",\"12\",\"13\",\"14\",\"15\",\"16\",\"17\",\"18\",\"0.250\",\"19\",\"20\",\"21\"";

// One sale as a transaction file line gives it back: its number (the
// transaction number of kind 3, the ticket number of kind 4) and the scale
// number it carries (ScaleNum, ScaleId).
struct Sold {
    uint32_t id = 0;
    unsigned scale = 0;
};

std::string XmlAttr(const std::string& line, const std::string& name)
{
    const std::string key = " " + name + "=\"";
    size_t at = line.find(key);
    if (at == std::string::npos)
        return std::string();
    at += key.size();
    return line.substr(at, line.find('"', at) - at);
}

bool ParseSold(const std::string& line, Sold* out)
{
    if (line.rfind("  <data ", 0) == 0) {
        bool kind3 = XmlAttr(line, "ScaleNum") != "";
        std::string id = XmlAttr(line, kind3 ? "TransNum" : "TicketNum");
        std::string scale = XmlAttr(line, kind3 ? "ScaleNum" : "ScaleId");
        if (id.empty() || scale.empty())
            return false;
        out->id = static_cast<uint32_t>(std::stoul(id));
        out->scale = static_cast<unsigned>(std::stoul(scale));
        return true;
    }
    std::vector<std::string> v = CsvValues(line);
    if (v.size() == 20) {
        out->id = static_cast<uint32_t>(std::stoul(v[0]));
        out->scale = static_cast<unsigned>(std::stoul(v[4]));
        return true;
    }
    if (v.size() == 30) {
        out->id = static_cast<uint32_t>(std::stoul(v[25]));
        out->scale = static_cast<unsigned>(std::stoul(v[5]));
        return true;
    }
    return false;
}

// The sale lines of the files, by sale number: how often each occurs.
// Fails on a line that is no sale and on a sale filed under another
// scale's name (the scale number is the last octet of its address).
std::map<uint32_t, int> SalesIn(const std::vector<FileText>& files)
{
    std::map<uint32_t, int> seen;
    for (const FileText& f : files) {
        EXPECT_EQ(f.text.substr(0, 3), kBom) << f.name;
        for (const std::string& line : Lines(f.text.substr(3))) {
            if (line.rfind("<", 0) == 0)
                continue;
            Sold sold;
            if (!ParseSold(line, &sold)) {
                ADD_FAILURE() << f.name << ": not a sale line: " << line;
                continue;
            }
            ++seen[sold.id];
            EXPECT_EQ(NameTail(f.name), AddrTail("127.0.0." + std::to_string(sold.scale)))
                << "sale " << sold.id << " in " << f.name;
        }
    }
    return seen;
}

// An XML file holds its declaration, its table line and its closing line.
void ExpectWholeXml(const FileText& f)
{
    std::vector<std::string> lines = Lines(f.text.substr(3));
    ASSERT_GE(lines.size(), 3u) << f.name;
    EXPECT_EQ(lines[0], "<?xml version=\"1.0\" encoding=\"utf-8\"?>") << f.name;
    EXPECT_EQ(lines[1], "<table>") << f.name;
    EXPECT_EQ(lines.back(), "</table>") << f.name;
}

// Sale number n of the scale 127.0.0.<scale>, of either kind.
Bytes SaleMessage(int kind, uint32_t n, uint8_t scale, Bytes* ack)
{
    if (kind == 3) {
        Sale40 s;
        s.transNum = n;
        s.scaleNum = scale;
        *ack = Ack40(n);
        return Message40(s);
    }
    Sale20 s;
    s.header = "H" + std::to_string(n);
    s.ticketNum = n;
    s.scaleId = scale;
    *ack = Ack20(s);
    return Message20(s, 124);
}

// Settings of a start that is refused: the file format and the folder,
// the code it gives and its details (UTF-8).
struct StartRefusal {
    const char* name;
    int format;
    std::string folder;
    CQorScaleMk::eErr error;
    std::string detail;
};

class TrnService : public TrnTest {};

} // namespace

TEST_F(TrnService, StartAndStopRules)
{
    std::unique_ptr<Data40> data(new Data40());
    EXPECT_FALSE(m_dev->TrnEnd());
    EXPECT_EQ(m_dev->TrnGetModel(), modelUnknown);
    EXPECT_FALSE(m_dev->TransactionGetData()) << "no TrnBegin";
    EXPECT_FALSE(m_dev->TrnGetData(data.get()));
    EXPECT_FALSE(m_dev->TrnBegin(modelUnknown, 0));
    EXPECT_FALSE(m_dev->TrnBegin(modelUnknown, 0x10000)) << "a port above 65535 is none";
    EXPECT_EQ(TrnAccess::Listener(*m_dev), nullptr);

    ASSERT_TRUE(Begin());
    EXPECT_NE(TrnAccess::Processor(*m_dev), nullptr);
    EXPECT_FALSE(m_dev->TrnBegin(modelUnknown, m_port)) << "a listener runs";
    EXPECT_FALSE(m_dev->TrnBegin(modelUnknown, FreePort()));
    ASSERT_TRUE(StartProcessor(CQorScaleMk::fmtCSV));
    // Both threads are woken to stop; neither waits out a pass.
    uint64_t start = NowMs();
    EXPECT_TRUE(m_dev->TrnEnd());
    EXPECT_LT(NowMs() - start, 100u);
    EXPECT_EQ(TrnAccess::Listener(*m_dev), nullptr);
    EXPECT_EQ(TrnAccess::Processor(*m_dev), nullptr);
    EXPECT_EQ(m_dev->TrnGetModel(), modelUnknown);
    // The same port again.
    EXPECT_TRUE(m_dev->TrnBegin(modelUnknown, m_port));
    EXPECT_TRUE(m_dev->TrnEnd());
    EXPECT_FALSE(m_dev->TrnEnd());
}

// A port is 1 to 65535. Any other starts nothing, and never listens on
// the port its low 16 bits would name.
TEST_F(TrnService, PortOutOfRangeStartsNothing)
{
    const int unused = FreePort();
    ASSERT_GT(unused, 0);
    const int threads = ThreadCount();
    for (int port : {0, -1, 65536, 91313, unused + 65536}) {
        SCOPED_TRACE(port);
        EXPECT_FALSE(m_dev->TrnBegin(modelUnknown, port));
        EXPECT_EQ(TrnAccess::Listener(*m_dev), nullptr);
        EXPECT_EQ(TrnAccess::Processor(*m_dev), nullptr);
        EXPECT_EQ(ThreadCount(), threads);
        EXPECT_FALSE(m_dev->TrnEnd()) << "nothing to stop";
    }
    // The highest port is one: it listens there unless another program does.
    if (m_dev->TrnBegin(modelUnknown, 65535)) {
        EXPECT_TRUE(m_dev->TrnEnd());
    }
}

TEST_F(TrnService, PortThatCannotBeListenedOnLeavesNothingRunning)
{
    SilentListener blocker;
    ASSERT_GT(blocker.Port(), 0);
    int threads = ThreadCount();

    EXPECT_FALSE(m_dev->TrnBegin(modelUnknown, blocker.Port()));
    EXPECT_EQ(TrnAccess::Listener(*m_dev), nullptr);
    EXPECT_EQ(TrnAccess::Processor(*m_dev), nullptr);
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_FALSE(m_dev->TransactionGetData());
    EXPECT_FALSE(m_dev->TrnEnd());
}

// A folder that takes no files refuses the processor with a code of its
// own: 63 for one that is not there (or is no folder), 46 for one the
// driver may not write; the folder and the system's reason ("Not a
// directory" for a file) are the details. Behind a link error the code's
// text goes to the details.
TEST_F(TrnService, ProcessorStartsOnlyWithAFolderThatTakesFiles)
{
    // Root writes anywhere, a read-only folder too.
    if (qortest::RanUnprivileged())
        return;
    ASSERT_TRUE(Begin());
    std::string file = m_folder + "/plain-file";
    ASSERT_TRUE(qor::WriteRawFile(file.c_str(), "x", 1));
    std::string readOnly = m_folder + "/read-only";
    ASSERT_EQ(mkdir(readOnly.c_str(), 0555), 0);
    std::vector<StartRefusal> cases = {
        {"missing folder, CSV", CQorScaleMk::fmtCSV, m_folder + "/missing", CQorScaleMk::errFileNotFound,
         m_folder + "/missing: " + SystemReason(ENOENT)},
        {"missing folder, backslashes, XML", CQorScaleMk::fmtXML, m_folder + "\\missing\\",
         CQorScaleMk::errFileNotFound, m_folder + "/missing/: " + SystemReason(ENOENT)},
        {"a file, not a folder", CQorScaleMk::fmtXML, file, CQorScaleMk::errFileNotFound,
         file + ": " + SystemReason(ENOTDIR)},
        {"a folder in a file", CQorScaleMk::fmtCSV, file + "/sales", CQorScaleMk::errFileNotFound,
         file + "/sales: " + SystemReason(ENOTDIR)},
        {"read-only folder", CQorScaleMk::fmtCSV, readOnly, CQorScaleMk::errNoAccess,
         readOnly + ": " + SystemReason(EACCES)},
    };
    int threads = ThreadCount();
    for (const StartRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        TrnAccess::SetError(*m_dev, CQorScaleMk::errNone);
        TrnAccess::ClearDetails(*m_dev);
        EXPECT_FALSE(StartProcessor(c.format, c.folder));
        EXPECT_EQ(ThreadCount(), threads);
        EXPECT_EQ(m_dev->ErrorGet(nullptr), c.error);
        EXPECT_EQ(Utf(ErrAccumText(*m_dev)), c.detail);

        TrnAccess::SetError(*m_dev, CQorScaleMk::errNoLink);
        TrnAccess::ClearDetails(*m_dev);
        EXPECT_FALSE(StartProcessor(c.format, c.folder));
        EXPECT_EQ(m_dev->ErrorGet(nullptr), CQorScaleMk::errNoLink);
        EXPECT_EQ(Utf(ErrAccumText(*m_dev)), Utf(TrnAccess::ErrorText(*m_dev, c.error)) + "; " + c.detail);
    }
    rmdir(readOnly.c_str());
    unlink(file.c_str());
}

// The whole start checks the processor's conditions before anything
// listens. The port is held by the test all along: a start that tried to
// listen first would fail on it without the processor's reason, and one
// that checks first refuses for that reason. With the conditions met, the
// held port is what refuses it; on a free port it starts.
TEST_F(TrnService, ARefusedStartNeverListens)
{
    // Root writes anywhere, a read-only folder too.
    if (qortest::RanUnprivileged())
        return;
    const std::string readOnly = m_folder + "/read-only";
    ASSERT_EQ(mkdir(readOnly.c_str(), 0555), 0);
    std::vector<StartRefusal> cases = {
        {"a folder that is not there", CQorScaleMk::fmtCSV, m_folder + "/missing", CQorScaleMk::errFileNotFound,
         m_folder + "/missing: " + SystemReason(ENOENT)},
        {"no file format", CQorScaleMk::fmtText, m_folder, CQorScaleMk::errNoDataFormat, ""},
        {"the port held, the files ready", CQorScaleMk::fmtCSV, m_folder, CQorScaleMk::errNone, ""},
    };
    cases.push_back({"a folder the driver may not write", CQorScaleMk::fmtXML, readOnly,
                         CQorScaleMk::errNoAccess, readOnly + ": " + SystemReason(EACCES)});
    SilentListener held;
    ASSERT_GT(held.Port(), 0);
    const int threads = ThreadCount();
    for (const StartRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        CQorScaleMk::SetupAttrsTAG attrs{};
        attrs.DataFormat = c.format;
        std::strncpy(attrs.RttFolder, c.folder.c_str(), sizeof attrs.RttFolder - 1);
        m_dev->SetSetupAttrs(attrs);
        TrnAccess::ClearDetails(*m_dev);
        EXPECT_FALSE(m_dev->TrnServiceStart(held.Port()));
        EXPECT_EQ(m_dev->ErrorGet(nullptr), c.error);
        EXPECT_NE(Utf(ErrAccumText(*m_dev)).find(c.detail), std::string::npos) << Utf(ErrAccumText(*m_dev));
        EXPECT_EQ(TrnAccess::Listener(*m_dev), nullptr);
        EXPECT_EQ(ThreadCount(), threads);
    }

    // Ready, on a free port: both threads run, the sales go to the files.
    CQorScaleMk::SetupAttrsTAG ready{};
    ready.DataFormat = CQorScaleMk::fmtCSV;
    std::strncpy(ready.RttFolder, m_folder.c_str(), sizeof ready.RttFolder - 1);
    m_dev->SetSetupAttrs(ready);
    ASSERT_TRUE(m_dev->TrnServiceStart(FreePort()));
    EXPECT_NE(TrnAccess::Listener(*m_dev), nullptr);
    EXPECT_TRUE(TrnAccess::Processor(*m_dev)->Running);
    EXPECT_FALSE(m_dev->TrnServiceStart(FreePort())) << "one service at a time";
    Inject40({Record40()});
    EXPECT_TRUE(WaitDataLines(1, 2000));
    EXPECT_TRUE(m_dev->TrnEnd());
    rmdir(readOnly.c_str());
}

TEST_F(TrnService, SecondStartRunsNoSecondProcessor)
{
    ASSERT_TRUE(Begin());
    int threads = ThreadCount();
    ASSERT_TRUE(StartProcessor(CQorScaleMk::fmtCSV));
    EXPECT_EQ(ThreadCount(), threads + 1);
    EXPECT_TRUE(StartProcessor(CQorScaleMk::fmtCSV));
    EXPECT_EQ(ThreadCount(), threads + 1);
    Inject40({Record40()});
    ASSERT_TRUE(WaitDataLines(1, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(DataLines(), 1u);
}

TEST_F(TrnService, CsvLinesOfBothKinds)
{
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(StartProcessor(CQorScaleMk::fmtCSV));
    Inject40({Record40()});
    ASSERT_TRUE(WaitDataLines(1, 2000));
    ASSERT_TRUE(WaitCleared(*m_dev, 1000));
    Inject20({Record20()});
    ASSERT_TRUE(WaitDataLines(2, 2000));

    std::vector<FileText> files = Files();
    ASSERT_EQ(files.size(), 1u) << "CSV lines of one scale and day share a file";
    // No scale connected (the batches were put in the store directly): the
    // name has no address tail.
    EXPECT_EQ(files[0].name, "#rtt__" + Today());
    EXPECT_EQ(files[0].text, kBom + kCsv40 + "\r\n" + kCsv20 + "\r\n");
    std::vector<std::string> values = CsvValues(Lines(files[0].text.substr(3))[1]);
    ASSERT_EQ(values.size(), 30u);
    EXPECT_EQ(values[1], "K7");
    EXPECT_EQ(values[12], "7");
}

TEST_F(TrnService, XmlFileHeaderLinesEscapingAndLifetime)
{
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(StartProcessor(CQorScaleMk::fmtXML));
    TrnScaleClient scale(m_port);
    scale.SetSource("127.0.0.5");
    ASSERT_TRUE(scale.Connect());
    Sale40 s40;
    s40.transNum = 41;
    s40.plu = 5;
    s40.pluName = "A&B<C>\"D\"'E'";
    Sale20 s20;
    s20.header = std::string(35, '&');
    s20.clerkText = "\"\"\"\"";
    s20.tail = "<<<>>>";
    s20.ticketNum = 42;
    s20.clerk = 3;
    ASSERT_TRUE(scale.Push(Message40(s40), Ack40(41)));
    uint64_t firstBatch = NowMs(); // the kind switch publishes it at once
    ASSERT_TRUE(scale.Push(Message20(s20, 124), Ack20(s20)));
    ASSERT_TRUE(WaitDataLines(2, 4000));

    const std::string prefix = "#rtt_0`5_" + Today() + "_";
    auto closed = [&]() {
        std::vector<FileText> files = Files();
        return files.size() == 1 && files[0].text.find("</table>") != std::string::npos;
    };
    uint64_t end = NowMs() + 6000;
    while (!closed() && NowMs() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(closed());
    EXPECT_GE(NowMs() - firstBatch, 3900u);

    std::vector<FileText> files = Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name.substr(0, prefix.size()), prefix);
    EXPECT_GT(files[0].name.size(), prefix.size()) << "the tick count";
    ASSERT_EQ(files[0].text.substr(0, 3), kBom);
    std::vector<std::string> lines = Lines(files[0].text.substr(3));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    EXPECT_EQ(lines[1], "<table>");
    EXPECT_EQ(lines[2],
              "  <data TransNum=\"41\" Store=\"0\" Dept=\"0\" Group=\"0\" ScaleNum=\"0\" ScaleType=\"0\" "
              "PluType=\"0\" Clerk=\"0\" Plu=\"5\" Weight=\"0\" Qty=\"0\" PCS=\"0\" Tare=\"0.000\" Price=\"0.00\" "
              "Cost=\"0.00\" ItemCode=\"0\" Date=\"0.0.0 0:0\" Barcode=\"\" LabelTranNo=\"0\" "
              "PluName=\"A&amp;B&lt;C&gt;&quot;D&quot;&apos;E&apos;\" />");
    std::string amp35;
    for (int i = 0; i < 35; ++i)
        amp35 += "&amp;";
    const std::string head20 = "  <data TransNum=\"0\" ClerkText=\"&quot;&quot;&quot;&quot;\" Header=\"" + amp35 +
                               "\" Tail=\"&lt;&lt;&lt;&gt;&gt;&gt;\" TransType=\"0\"";
    EXPECT_EQ(lines[3].substr(0, head20.size()), head20);
    EXPECT_GT(lines[3].size(), 520u);
    EXPECT_NE(lines[3].find(" Clerk=\"3\" "), std::string::npos);
    EXPECT_EQ(lines[3].find(" Clerk=\"", lines[3].find(" Clerk=\"") + 1), std::string::npos);
    EXPECT_NE(lines[3].find(" TicketNum=\"42\" "), std::string::npos);
    const std::string tail20 = " CreditCustNum=\"0\" />";
    EXPECT_EQ(lines[3].substr(lines[3].size() - tail20.size()), tail20);
    EXPECT_EQ(lines[4], "</table>");

    // The next batch opens a new file.
    ASSERT_TRUE(scale.Connect());
    s40.transNum = 43;
    ASSERT_TRUE(scale.Push(Message40(s40), Ack40(43)));
    ASSERT_TRUE(WaitDataLines(3, 4000));
    files = Files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].name.substr(0, prefix.size()), prefix);
    EXPECT_NE(files[0].name, files[1].name);
    lines = Lines(files[0].text.find("TransNum=\"43\"") == std::string::npos ? files[1].text.substr(3)
                                                                              : files[0].text.substr(3));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "<table>");
    EXPECT_NE(lines[2].find("TransNum=\"43\""), std::string::npos);
}

// Texts as a scale may send them, with control bytes, line breaks, tabs,
// quotes and commas. The XML file parses with a real XML parser and gives
// every text back, '?' for each control character that XML cannot hold;
// the CSV file holds one line per sale, a line break of a text written as
// a blank, and a strict CSV reader reads every value back.
TEST_F(TrnService, EveryFileReadsBackWhateverBytesTheTextsHold)
{
    struct Text {
        std::string sent, xml, csv;
    };
    const std::vector<Text> texts = {
        {"AB\x01" "CD", "AB?CD", "AB\x01" "CD"},
        {"A\r\nB", "A\r\nB", "A  B"},
        {"\tC\rD\nE", "\tC\rD\nE", "\tC D E"},
        {"\x02\x08\x0B\x0C\x0E\x1F\x7F", "??????\x7F", "\x02\x08\x0B\x0C\x0E\x1F\x7F"},
        {Cp("Сыр & \"Б\"\r"), Cp("Сыр & \"Б\"\r"), Cp("Сыр & \"Б\" ")},
        {Cp("Сыр \"Российский\""), Cp("Сыр \"Российский\""), Cp("Сыр \"Российский\"")},
        {"\"\",\"\",", "\"\",\"\",", "\"\",\"\","},
        {"A,B\r\n\"C\"", "A,B\r\n\"C\"", "A,B  \"C\""},
        {"\"", "\"", "\""},
    };
    const uint32_t n = static_cast<uint32_t>(texts.size());
    for (int format : {CQorScaleMk::fmtCSV, CQorScaleMk::fmtXML}) {
        SCOPED_TRACE(format == CQorScaleMk::fmtCSV ? "CSV" : "XML");
        ASSERT_TRUE(Begin());
        ASSERT_TRUE(StartProcessor(format));
        TrnScaleClient scale(m_port);
        ASSERT_TRUE(scale.Connect());
        // Sales 1 to n carry the texts as product names, n + 1 to 2n as
        // headers of the other kind.
        for (uint32_t i = 0; i < n; ++i) {
            Sale40 s;
            s.transNum = i + 1;
            s.pluName = texts[i].sent;
            ASSERT_TRUE(scale.Push(Message40(s), Ack40(s.transNum))) << i;
        }
        for (uint32_t i = 0; i < n; ++i) {
            Sale20 s;
            s.ticketNum = n + i + 1;
            s.header = texts[i].sent;
            ASSERT_TRUE(scale.Push(Message20(s), Ack20(s))) << i;
        }
        EXPECT_TRUE(m_dev->TrnEnd());
        std::vector<FileText> files = Files();
        ASSERT_EQ(files.size(), 1u);
        const std::string utf8 = files[0].text.substr(3);

        if (format == CQorScaleMk::fmtXML) {
            std::string root, error;
            std::vector<XmlElement> elements;
            ASSERT_TRUE(ParseXml(m_folder + "/" + files[0].name, &root, &elements, &error)) << error;
            EXPECT_EQ(root, "table");
            ASSERT_EQ(elements.size(), 2 * n);
            for (uint32_t i = 0; i < 2 * n; ++i) {
                const bool kind3 = i < n;
                std::map<std::string, std::string>& attrs = elements[i].attrs;
                EXPECT_EQ(elements[i].tag, "data");
                EXPECT_EQ(attrs[kind3 ? "TransNum" : "TicketNum"], std::to_string(i + 1));
                EXPECT_EQ(Hex(ToBytes(attrs[kind3 ? "PluName" : "Header"])),
                          Hex(ToBytes(qor::Cp1251ToUtf8(texts[i % n].xml))))
                    << "sale " << i + 1;
            }
        } else {
            // Every line ends with CR LF and holds no other line break.
            std::vector<std::string> lines;
            for (size_t at = 0, end; at < utf8.size(); at = end + 2) {
                end = utf8.find("\r\n", at);
                ASSERT_NE(end, std::string::npos);
                lines.push_back(utf8.substr(at, end - at));
                EXPECT_EQ(lines.back().find_first_of("\r\n"), std::string::npos) << lines.back();
            }
            ASSERT_EQ(lines.size(), 2 * n);
            std::vector<std::vector<std::string>> records;
            std::string error;
            ASSERT_TRUE(ParseCsv(m_folder + "/" + files[0].name, &records, &error)) << error;
            ASSERT_EQ(records.size(), 2 * n);
            for (uint32_t i = 0; i < 2 * n; ++i) {
                const bool kind3 = i < n;
                const std::vector<std::string>& values = records[i];
                ASSERT_EQ(values.size(), kind3 ? 20u : 30u) << lines[i];
                EXPECT_EQ(values[kind3 ? 0 : 25], std::to_string(i + 1));
                EXPECT_EQ(Hex(ToBytes(values[kind3 ? 19 : 2])), Hex(ToBytes(qor::Cp1251ToUtf8(texts[i % n].csv))))
                    << "sale " << i + 1;
                EXPECT_EQ(CsvValues(lines[i]), values) << "sale " << i + 1;
            }
        }
        for (const FileText& f : files)
            unlink((m_folder + "/" + f.name).c_str());
    }
}

TEST_F(TrnService, WithoutAFileFormatNoProcessorStartsAndNoSaleIsTaken)
{
    ASSERT_TRUE(Begin());
    const int threads = ThreadCount();
    // Any format but CSV and XML, whatever the folder, refuses the start
    // with the error that names the two; behind a link error its text
    // goes to the details.
    for (int format : {0, 3, -1}) {
        SCOPED_TRACE(format);
        EXPECT_FALSE(StartProcessor(format, m_folder + "/missing"));
        EXPECT_EQ(m_dev->ErrorGet(nullptr), CQorScaleMk::errNoDataFormat);
        char text[1024] = {};
        m_dev->ErrorGet(text);
        EXPECT_EQ(qortest::Utf(text), "Не указан формат данных: CSV, XML.");
        EXPECT_EQ(ThreadCount(), threads);
    }
    TrnAccess::SetError(*m_dev, CQorScaleMk::errNoLink);
    EXPECT_FALSE(StartProcessor(CQorScaleMk::fmtText));
    EXPECT_EQ(m_dev->ErrorGet(nullptr), CQorScaleMk::errNoLink);
    EXPECT_EQ(qortest::Utf(qortest::ErrAccumText(*m_dev)), "Не указан формат данных: CSV, XML.");
    EXPECT_EQ(ThreadCount(), threads);

    // The listener alone keeps its sales for the host: none is taken.
    Inject40({Record40()});
    EXPECT_FALSE(WaitCleared(*m_dev, 600));
    CQorScaleMk::TransactionData::Data40TAG batch{};
    EXPECT_TRUE(m_dev->TrnGetData(&batch));
    EXPECT_EQ(batch.Count, 1);
    EXPECT_TRUE(Files().empty());
}

TEST_F(TrnService, ProcessorKeepsTheFormatAndFolderItStartedWith)
{
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(StartProcessor(CQorScaleMk::fmtCSV));
    CQorScaleMk::SetupAttrsTAG changed{};
    changed.DataFormat = CQorScaleMk::fmtText;
    std::strcpy(changed.RttFolder, "/nonexistent-folder");
    m_dev->SetSetupAttrs(changed);
    Inject40({Record40()});
    ASSERT_TRUE(WaitDataLines(1, 2000));
    std::vector<FileText> files = Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].text, kBom + kCsv40 + "\r\n");
}

TEST_F(TrnService, TrnEndRightAfterTheLastAckWritesEverySale)
{
    struct Case {
        const char* name;
        int format;
        int sales; // kind 3, the last one of kind 4 when more than one
    };
    const Case cases[] = {{"CSV, one sale", CQorScaleMk::fmtCSV, 1},
                          {"XML, three of both kinds", CQorScaleMk::fmtXML, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Begin());
        ASSERT_TRUE(StartProcessor(c.format));
        TrnScaleClient scale(m_port);
        ASSERT_TRUE(scale.Connect());
        for (int i = 1; i <= c.sales; ++i) {
            if (i == c.sales && c.sales > 1) {
                Sale20 s;
                s.ticketNum = static_cast<uint32_t>(i);
                ASSERT_TRUE(scale.Push(Message20(s, 120), Ack20(s)));
            } else {
                Sale40 s;
                s.transNum = static_cast<uint32_t>(i);
                ASSERT_TRUE(scale.Push(Message40(s), Ack40(s.transNum)));
            }
        }
        uint64_t start = NowMs();
        EXPECT_TRUE(m_dev->TrnEnd());
        EXPECT_LT(NowMs() - start, 1500u);
        EXPECT_EQ(DataLines(), static_cast<size_t>(c.sales));
        std::vector<FileText> files = Files();
        ASSERT_EQ(files.size(), 1u);
        if (c.format == CQorScaleMk::fmtXML) {
            std::vector<std::string> lines = Lines(files[0].text);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "</table>");
        }
        for (const FileText& f : files)
            unlink((m_folder + "/" + f.name).c_str());
    }
}

TEST_F(TrnService, DecimalCommaOnceACommandFileSetTheRussianLocale)
{
    // The library's locale stays changed for the rest of a process, so the
    // service runs in a child process; the files stay for the parent.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            CQorScaleMk::ResultDataTAG result{};
            m_dev->XML_Load("/nonexistent/commands.xml", &result);
            bool ok = Begin() && StartProcessor(CQorScaleMk::fmtCSV);
            if (ok) {
                Inject40({Record40()});
                ok = WaitDataLines(1, 2000) && WaitCleared(*m_dev, 2000);
                if (ok)
                    Inject20({Record20()});
                ok = ok && WaitDataLines(2, 2000);
            }
            m_dev->TrnEnd();
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    std::vector<FileText> files = Files();
    ASSERT_EQ(files.size(), 1u);
    std::vector<std::string> lines = Lines(files[0].text.substr(3));
    ASSERT_EQ(lines.size(), 2u);
    std::vector<std::string> v40 = CsvValues(lines[0]);
    ASSERT_EQ(v40.size(), 20u);
    EXPECT_EQ(v40[12], "0,150");
    EXPECT_EQ(v40[13], "125,50");
    EXPECT_EQ(v40[14], "12,50");
    EXPECT_EQ(v40[9], "1234");
    std::vector<std::string> v20 = CsvValues(lines[1]);
    ASSERT_EQ(v20.size(), 30u);
    EXPECT_EQ(v20[14], "1,500");
    EXPECT_EQ(v20[26], "0,250");
}

TEST_F(TrnService, TwoScalesTakingOverFileEachSaleUnderItsOwnScale)
{
    struct Case {
        const char* name;
        int format;
        int kind;
        size_t files; // CSV: one per scale and day; XML: one per turn of a scale
    };
    const Case cases[] = {{"CSV, kind 3", CQorScaleMk::fmtCSV, 3, 2}, {"XML, kind 4", CQorScaleMk::fmtXML, 4, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Begin());
        ASSERT_TRUE(StartProcessor(c.format));
        TrnScaleClient first(m_port);
        first.SetSource("127.0.0.31");
        TrnScaleClient second(m_port);
        second.SetSource("127.0.0.32");
        // Each takes over from the other well within an XML file's 4000 ms.
        uint32_t n = 0;
        for (int round = 0; round < 4; ++round) {
            TrnScaleClient& scale = round % 2 ? second : first;
            ASSERT_TRUE(scale.Connect());
            for (int k = 0; k < 3; ++k) {
                Bytes ack;
                Bytes message = SaleMessage(c.kind, ++n, round % 2 ? 32 : 31, &ack);
                ASSERT_TRUE(scale.Push(message, ack)) << "sale " << n;
            }
        }
        EXPECT_TRUE(m_dev->TrnEnd());

        std::vector<FileText> files = Files();
        // (More XML files only when a slow machine let a file's time run out.)
        if (c.format == CQorScaleMk::fmtCSV)
            EXPECT_EQ(files.size(), c.files);
        else
            EXPECT_GE(files.size(), c.files);
        std::map<uint32_t, int> seen = SalesIn(files);
        EXPECT_EQ(seen.size(), n);
        for (uint32_t i = 1; i <= n; ++i)
            EXPECT_EQ(seen[i], 1) << "sale " << i;
        if (c.format == CQorScaleMk::fmtXML)
            for (const FileText& f : files)
                ExpectWholeXml(f);
        for (const FileText& f : files)
            unlink((m_folder + "/" + f.name).c_str());
    }
}

TEST_F(TrnService, FolderGoneHoldsTheScaleAndEverySaleIsWrittenOnceItIsBack)
{
    const int formats[] = {CQorScaleMk::fmtCSV, CQorScaleMk::fmtXML};
    const std::string moved = m_folder + "-moved";
    for (int format : formats) {
        SCOPED_TRACE(format == CQorScaleMk::fmtCSV ? "CSV" : "XML");
        ASSERT_TRUE(Begin());
        ASSERT_TRUE(StartProcessor(format));
        TrnScaleClient first(m_port);
        first.SetSource("127.0.0.41");
        TrnScaleClient second(m_port);
        second.SetSource("127.0.0.42");
        Bytes ack;
        ASSERT_TRUE(first.Connect());
        for (uint32_t n = 1; n <= 3; ++n)
            ASSERT_TRUE(first.Push(SaleMessage(3, n, 41, &ack), ack));
        ASSERT_TRUE(second.Connect()); // the first scale's sales go out
        ASSERT_TRUE(second.Push(SaleMessage(3, 4, 42, &ack), ack));
        ASSERT_TRUE(WaitDataLines(3, 2000));

        // The folder goes, with the current file in it.
        ASSERT_EQ(rename(m_folder.c_str(), moved.c_str()), 0);
        ASSERT_TRUE(second.Push(SaleMessage(3, 5, 42, &ack), ack)); // not published yet
        ASSERT_TRUE(first.Connect());                              // now it is, and cannot be written
        ASSERT_TRUE(first.Send(SaleMessage(3, 6, 41, &ack)));
        EXPECT_TRUE(first.Silent(900)) << "no sale is acknowledged while the batch waits";
        EXPECT_TRUE(TrnAccess::Store(*m_dev)->Stalled.load());

        // The folder is back: the held batch is written, then the held sale answered.
        ASSERT_EQ(mkdir(m_folder.c_str(), 0700), 0);
        EXPECT_EQ(Hex(first.Read(ack.size(), 2000)), Hex(ack));
        ASSERT_TRUE(first.Push(SaleMessage(3, 7, 41, &ack), ack));
        EXPECT_TRUE(m_dev->TrnEnd());

        std::vector<FileText> before = FilesIn(moved);
        std::vector<FileText> after = Files();
        std::vector<FileText> all = before;
        all.insert(all.end(), after.begin(), after.end());
        std::map<uint32_t, int> seen = SalesIn(all);
        EXPECT_EQ(seen.size(), 7u);
        for (uint32_t n = 1; n <= 7; ++n)
            EXPECT_EQ(seen[n], 1) << "sale " << n;
        // The files made when the folder was back are whole.
        EXPECT_EQ(after.size(), 2u) << "one for each scale";
        if (format == CQorScaleMk::fmtXML)
            for (const FileText& f : after)
                ExpectWholeXml(f);
        for (const FileText& f : after)
            unlink((m_folder + "/" + f.name).c_str());
        for (const FileText& f : before)
            unlink((moved + "/" + f.name).c_str());
        rmdir(moved.c_str());
    }
}

namespace {

// What makes the current file refuse its lines for a while.
enum Refusal { kPipeWithAReader, kLinkToADevice, kFolderNotSearchable };

std::string RefusalName(const ::testing::TestParamInfo<Refusal>& info)
{
    switch (info.param) {
    case kPipeWithAReader: return "PipeWithAReader";
    case kLinkToADevice: return "LinkToADevice";
    case kFolderNotSearchable: return "FolderNotSearchable";
    }
    return "Refusal" + std::to_string(static_cast<int>(info.param));
}

class TrnRefusedLine : public TrnTest, public ::testing::WithParamInterface<Refusal> {
protected:
    void TearDown() override
    {
        if (m_allow)
            m_allow();
        TrnTest::TearDown();
    }

    // Makes the file take lines again; called once more at the end.
    std::function<void()> m_allow;
    int m_reader = -1; // the pipe's reader
};

} // namespace

// A file that refuses the line holds its batch, which is tried again until
// the file takes it, and the same file then goes on. Nothing goes where no
// reader of the files would find it (into a pipe, or a device).
TEST_P(TrnRefusedLine, HoldsTheBatchUntilTheSameFileTakesIt)
{
    const Refusal refusal = GetParam();
    // Root searches any folder.
    if (refusal == kFolderNotSearchable && qortest::RanUnprivileged())
        return;
    // An XML file that cannot be looked at is no file that has gone: it is
    // continued, and closed in the end.
    const int format = refusal == kFolderNotSearchable ? CQorScaleMk::fmtXML : CQorScaleMk::fmtCSV;
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(StartProcessor(format));
    TrnStore* store = TrnAccess::Store(*m_dev);
    std::vector<Trans40> sales(3, Record40()); // from the scale 127.0.0.5
    for (uint32_t n = 0; n < 3; ++n)
        sales[n].TransNum = n + 1;
    const uint32_t scale = inet_addr("127.0.0.5");
    Inject40({sales[0]}, scale);
    ASSERT_TRUE(WaitDataLines(1, 2000));
    const uint64_t firstWritten = NowMs();
    ASSERT_TRUE(WaitCleared(*m_dev, 1000));
    std::vector<FileText> files = Files();
    ASSERT_EQ(files.size(), 1u);
    const std::string file = m_folder + "/" + files[0].name;
    const std::string kept = file + ".kept";

    m_allow = [this, file, kept]() {
        if (m_reader >= 0)
            close(m_reader);
        m_reader = -1;
        if (access(kept.c_str(), F_OK) == 0) {
            unlink(file.c_str());
            rename(kept.c_str(), file.c_str());
        }
    };
    switch (refusal) {
    case kPipeWithAReader:
        ASSERT_EQ(rename(file.c_str(), kept.c_str()), 0);
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        m_reader = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_reader, 0);
        break;
    case kLinkToADevice:
        ASSERT_EQ(rename(file.c_str(), kept.c_str()), 0);
        ASSERT_EQ(symlink("/dev/null", file.c_str()), 0);
        break;
    case kFolderNotSearchable:
        m_allow = [this]() { chmod(m_folder.c_str(), 0700); };
        ASSERT_EQ(chmod(m_folder.c_str(), 0600), 0);
        break;
    }

    Inject40({sales[1], sales[2]}, scale);
    uint64_t end = NowMs() + 2000;
    while (!store->Stalled.load() && NowMs() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(store->Stalled.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // two more looks
    EXPECT_FALSE(TrnStoreIsClear(store)) << "the batch waits";
    if (m_reader >= 0) {
        char buf[64];
        EXPECT_LE(read(m_reader, buf, sizeof buf), 0) << "nothing went into the pipe";
    }

    m_allow();
    ASSERT_TRUE(WaitCleared(*m_dev, 2000));
    EXPECT_FALSE(store->Stalled.load());
    EXPECT_TRUE(m_dev->TrnEnd());
    files = Files();
    // (More XML files only when a slow machine let the file's time run out.)
    if (format == CQorScaleMk::fmtCSV || NowMs() - firstWritten < 3500) {
        EXPECT_EQ(files.size(), 1u) << "the same file goes on";
    }
    EXPECT_EQ(SalesIn(files), (std::map<uint32_t, int>{{1, 1}, {2, 1}, {3, 1}}));
    if (format == CQorScaleMk::fmtXML)
        for (const FileText& f : files)
            ExpectWholeXml(f);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TrnRefusedLine, ::testing::Values(kPipeWithAReader, kLinkToADevice, kFolderNotSearchable),
                         RefusalName);

// TrnEnd does not wait for a batch that cannot be written: the folder is
// gone, or a named pipe that nobody reads stands at the file's name (an
// open that waited for its reader would never return).
TEST_F(TrnService, TrnEndWhileNoLineCanBeWrittenEndsAtOnce)
{
    struct Case {
        const char* name;
        bool pipe; // else the folder goes
    };
    const Case cases[] = {{"folder gone", false}, {"pipe at the file's name", true}};
    const std::string moved = m_folder + "-moved";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Begin());
        ASSERT_TRUE(StartProcessor(CQorScaleMk::fmtCSV));
        const UnreadableFile pipe{m_folder + "/#rtt_" + AddrTail("127.0.0.7") + "_" + Today(), EINVAL, c.pipe};
        if (c.pipe)
            ASSERT_EQ(mkfifo(pipe.path.c_str(), 0600), 0);
        else
            ASSERT_EQ(rename(m_folder.c_str(), moved.c_str()), 0);
        TrnScaleClient scale(m_port);
        scale.SetSource("127.0.0.7");
        ASSERT_TRUE(scale.Connect());
        Bytes ack;
        ASSERT_TRUE(scale.Push(SaleMessage(3, 1, 7, &ack), ack));
        // A sale of the other kind publishes the first one, which cannot be
        // written, and is kept by the listener behind it.
        ASSERT_TRUE(scale.Push(SaleMessage(4, 2, 7, &ack), ack));
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        EXPECT_TRUE(TrnAccess::Store(*m_dev)->Stalled.load());

        bool ended = false;
        EXPECT_TRUE(ReturnsWithin(1000, pipe, [&] { ended = m_dev->TrnEnd(); }))
            << "no wait for a processor that cannot write";
        EXPECT_TRUE(ended);
        EXPECT_EQ(TrnAccess::Listener(*m_dev), nullptr);
        EXPECT_EQ(TrnAccess::Processor(*m_dev), nullptr);
        if (c.pipe) {
            struct stat st{};
            EXPECT_TRUE(lstat(pipe.path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the pipe stays";
            unlink(pipe.path.c_str());
        } else {
            EXPECT_TRUE(FilesIn(moved).empty());
            rmdir(moved.c_str());
            ASSERT_EQ(mkdir(m_folder.c_str(), 0700), 0);
        }
        EXPECT_TRUE(Files().empty());
    }
}

TEST_F(TrnService, ALineThatDoesNotFitIsTakenBackAndTheBatchResumesAfterIt)
{
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(StartProcessor(CQorScaleMk::fmtCSV));
    const std::string line = std::string(kCsv40) + "\r\n";
    std::vector<Trans40> records;
    std::string expected = kBom;
    for (uint32_t n = 1; n <= 5; ++n) {
        records.push_back(Record40());
        records.back().TransNum = n;
        expected += "\"" + std::to_string(n) + line.substr(2); // the first value is the number
    }

    // The file may grow by two lines and a half.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 3 + 2 * line.size() + line.size() / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Inject40(records);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::vector<FileText> files = Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].text, expected.substr(0, 3 + 2 * line.size())) << "no line in part";
    EXPECT_FALSE(TrnStoreIsClear(TrnAccess::Store(*m_dev))) << "the batch waits";

    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    ASSERT_TRUE(WaitCleared(*m_dev, 2000));
    files = Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].text, expected) << "every line once, in order";
    signal(SIGXFSZ, SIG_DFL);
}

TEST_F(TrnService, NoiseIsAnsweredButNeverWrittenAsASale)
{
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(StartProcessor(CQorScaleMk::fmtCSV));
    struct Case {
        const char* name;
        int kind;
        bool cutOff; // the scale ends the connection in the middle of a message
    };
    const Case cases[] = {{"another length, kind 3", 3, false}, {"another length, kind 4", 4, false},
                          {"cut off, kind 3", 3, true},         {"cut off, kind 4", 4, true}};
    uint32_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrnScaleClient scale(m_port);
        ASSERT_TRUE(scale.Connect());
        Bytes ack;
        ASSERT_TRUE(scale.Push(SaleMessage(c.kind, ++n, 1, &ack), ack));
        Bytes noise(100, 0x33);
        if (c.cutOff) {
            Bytes whole = SaleMessage(c.kind, 99, 1, &ack);
            noise.assign(whole.begin(), whole.begin() + 60);
        }
        ASSERT_TRUE(scale.Send(noise));
        if (c.cutOff) {
            ASSERT_TRUE(scale.EndSending());
        }
        // The all-zero sale's acknowledgement.
        Bytes zeroAck = c.kind == 3 ? Ack40(0) : Ack20("", "", "");
        EXPECT_EQ(Hex(scale.Read(zeroAck.size() + 1, 2000)), Hex(zeroAck));
    }
    EXPECT_TRUE(m_dev->TrnEnd());
    EXPECT_EQ(SalesIn(Files()), (std::map<uint32_t, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}}))
        << "the sales and nothing else";
}

// Money and weights as a back office reads them back: each scaled value
// exactly as its integer says it, where single precision would lose units
// (from 131072.01 up, and beyond 2^24), up to 2^31-1 and 2^32-1, in both
// kinds and both formats.
TEST_F(TrnService, ScaledValuesAreWrittenExactly)
{
    struct Row {
        uint32_t value;
        const char* hundredths;  // price, cost
        const char* thousandths; // tare, and the weight of kind 4
    };
    const Row rows[] = {
        {0, "0.00", "0.000"},
        {5, "0.05", "0.005"},
        {12550, "125.50", "12.550"},
        {13107199, "131071.99", "13107.199"},
        {13107200, "131072.00", "13107.200"},
        {13107201, "131072.01", "13107.201"},
        {16777217, "167772.17", "16777.217"},
        {99999999, "999999.99", "99999.999"},
        {131072001, "1310720.01", "131072.001"},
        {2147483647u, "21474836.47", "2147483.647"},
        {2147483648u, "21474836.48", "2147483.648"},
        {4294967295u, "42949672.95", "4294967.295"},
    };
    std::vector<Trans40> sales40;
    std::vector<Trans20> sales20;
    for (const Row& row : rows) {
        Trans40 r40 = Record40();
        r40.TransNum = static_cast<uint32_t>(sales40.size());
        r40.Weight = r40.Tare = r40.Price = r40.Cost = row.value;
        sales40.push_back(r40);
        Trans20 r20 = Record20();
        r20.TicketNum = static_cast<uint32_t>(sales20.size());
        r20.Weight = r20.Tare = r20.Price = r20.Cost = row.value;
        sales20.push_back(r20);
    }
    const size_t n = sizeof rows / sizeof rows[0];
    for (int format : {CQorScaleMk::fmtCSV, CQorScaleMk::fmtXML}) {
        SCOPED_TRACE(format == CQorScaleMk::fmtCSV ? "CSV" : "XML");
        ASSERT_TRUE(Begin());
        ASSERT_TRUE(StartProcessor(format));
        Inject40(sales40);
        ASSERT_TRUE(WaitDataLines(n, 2000));
        ASSERT_TRUE(WaitCleared(*m_dev, 1000));
        Inject20(sales20);
        ASSERT_TRUE(WaitDataLines(2 * n, 2000));
        EXPECT_TRUE(m_dev->TrnEnd());
        std::vector<FileText> files = Files();
        ASSERT_EQ(files.size(), 1u);
        const std::string path = m_folder + "/" + files[0].name;

        // Each sale's values by name, as the back office's reader gives them.
        std::vector<std::map<std::string, std::string>> read;
        std::string error;
        if (format == CQorScaleMk::fmtCSV) {
            std::vector<std::vector<std::string>> records;
            ASSERT_TRUE(ParseCsv(path, &records, &error)) << error;
            ASSERT_EQ(records.size(), 2 * n);
            for (size_t i = 0; i < records.size(); ++i) {
                const std::vector<std::string>& v = records[i];
                ASSERT_EQ(v.size(), i < n ? 20u : 30u);
                if (i < n)
                    read.push_back({{"Weight", v[9]}, {"Tare", v[12]}, {"Price", v[13]}, {"Cost", v[14]}});
                else
                    read.push_back({{"Weight", v[14]}, {"Price", v[17]}, {"Cost", v[18]}, {"Tare", v[26]}});
            }
        } else {
            std::string root;
            std::vector<XmlElement> elements;
            ASSERT_TRUE(ParseXml(path, &root, &elements, &error)) << error;
            ASSERT_EQ(elements.size(), 2 * n);
            for (const XmlElement& e : elements)
                read.push_back(e.attrs);
        }
        for (size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(rows[i].value);
            std::map<std::string, std::string>& r40 = read[i];
            // The weight of kind 3 is whole grams, a signed number.
            EXPECT_EQ(r40["Weight"], std::to_string(static_cast<int32_t>(rows[i].value)));
            EXPECT_EQ(r40["Tare"], rows[i].thousandths);
            EXPECT_EQ(r40["Price"], rows[i].hundredths);
            EXPECT_EQ(r40["Cost"], rows[i].hundredths);
            std::map<std::string, std::string>& r20 = read[n + i];
            EXPECT_EQ(r20["Weight"], rows[i].thousandths);
            EXPECT_EQ(r20["Tare"], rows[i].thousandths);
            EXPECT_EQ(r20["Price"], rows[i].hundredths);
            EXPECT_EQ(r20["Cost"], rows[i].hundredths);
        }
        unlink(path.c_str());
    }
}

// One file, one decimal separator. Lines appended to a file take the
// separator of the sales it holds, whoever wrote them and whatever a
// command file has done to the library's locale since; a new file takes
// the locale's.
TEST_F(TrnService, EachFileKeepsOneDecimalSeparator)
{
    // The day's CSV file holds sales with a decimal comma already; the
    // library's locale writes a point.
    const std::string csvName = "#rtt__" + Today();
    const std::string comma = std::string(kCsv40).replace(std::string(kCsv40).find("0.150"), 17,
                                                           "0,150\",\"125,50\",\"12,50");
    ASSERT_TRUE(qor::WriteRawFile((m_folder + "/" + csvName).c_str(), (kBom + comma + "\r\n").data(),
                                  kBom.size() + comma.size() + 2));
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(StartProcessor(CQorScaleMk::fmtCSV));
    Inject20({Record20()});
    ASSERT_TRUE(WaitDataLines(2, 2000));
    EXPECT_TRUE(m_dev->TrnEnd());
    std::vector<FileText> files = Files();
    ASSERT_EQ(files.size(), 1u);
    std::vector<std::string> lines = Lines(files[0].text.substr(3));
    ASSERT_EQ(lines.size(), 2u);
    std::vector<std::string> v20 = CsvValues(lines[1]);
    ASSERT_EQ(v20.size(), 30u);
    EXPECT_EQ(v20[14], "1,500");
    EXPECT_EQ(v20[17], "99,99");
    EXPECT_EQ(v20[26], "0,250");
    unlink((m_folder + "/" + csvName).c_str());

    // A command file read while a file is written sets the library's
    // locale to ru-RU for the rest of the process: the service runs in a
    // child process, and the files stay for the parent.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            bool ok = Begin() && StartProcessor(CQorScaleMk::fmtCSV);
            if (ok) {
                Inject40({Record40()});
                ok = WaitDataLines(1, 2000) && WaitCleared(*m_dev, 2000);
            }
            CQorScaleMk::ResultDataTAG result{};
            m_dev->XML_Load("/nonexistent/commands.xml", &result);
            if (ok) {
                Inject20({Record20()});
                ok = WaitDataLines(2, 2000);
            }
            // Started again the same day, the service goes on with the
            // same CSV file; an XML file is a new one.
            m_dev->TrnEnd();
            ok = ok && Begin() && StartProcessor(CQorScaleMk::fmtCSV);
            if (ok) {
                Inject40({Record40()});
                ok = WaitDataLines(3, 2000);
            }
            m_dev->TrnEnd();
            ok = ok && Begin() && StartProcessor(CQorScaleMk::fmtXML);
            if (ok) {
                Inject40({Record40()});
                ok = WaitDataLines(4, 2000);
            }
            m_dev->TrnEnd();
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    files = Files();
    ASSERT_EQ(files.size(), 2u);
    ASSERT_EQ(files[0].name, csvName);
    std::vector<std::vector<std::string>> records;
    std::string error;
    ASSERT_TRUE(ParseCsv(m_folder + "/" + files[0].name, &records, &error)) << error;
    ASSERT_EQ(records.size(), 3u);
    for (const std::vector<std::string>& v : records) {
        ASSERT_TRUE(v.size() == 20u || v.size() == 30u);
        if (v.size() == 20u) {
            EXPECT_EQ(v[12], "0.150");
            EXPECT_EQ(v[13], "125.50");
        } else {
            EXPECT_EQ(v[14], "1.500");
            EXPECT_EQ(v[26], "0.250");
        }
    }
    std::string root;
    std::vector<XmlElement> elements;
    ASSERT_TRUE(ParseXml(m_folder + "/" + files[1].name, &root, &elements, &error)) << error;
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].attrs["Tare"], "0,150");
    EXPECT_EQ(elements[0].attrs["Price"], "125,50");
    EXPECT_EQ(elements[0].attrs["Cost"], "12,50");
}
