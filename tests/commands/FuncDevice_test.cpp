// Func commands that read the scale, set its clock, run the transaction
// service, and move pictures and label templates, run as command documents
// against the loopback fake scale and a real FTP server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/SysText.h"

#include "commands/FuncAccess.h"
#include "support/Ports.h"
#include "support/FtpServer.h"
#include "support/TempDir.h"
#include "support/UnreadableFiles.h"

using namespace qortest;
using namespace qortest::functest;

namespace {


bool Connects(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

std::string Func(const std::string& attributes)
{
    return "  <func " + attributes + "/>\r\n";
}

// A label template of the smallest size: label 51, 400 x 200 dots, name
// ABC and three bytes of label data.
std::string LabelTemplate()
{
    std::string f(4224, '\0');
    f.replace(8, 3, "QOR");
    f.replace(26, 2, Le(51, 2));
    f.replace(28, 2, Le(0x190, 2));
    f.replace(30, 2, Le(0xC8, 2));
    f.replace(32, 3, "ABC");
    f.replace(48, 4, Le(3, 4));
    f.replace(128, 3, "xyz");
    return f;
}

} // namespace

TEST(FuncDevice, VersionAndStatusReports)
{
    FakeScale scale;
    scale.SetHandler(TextScale);
    CQorScaleMk d;
    Result r = RunDoc(d, SetupElement(scale, 4) + Func("name=\"VERSION\"") + Func("name=\"status\"") +
                          Func("name=\"status\" format=\"0\"") + Func("name=\"status\"") +
                          Func("name=\"status\" iformat=\"1\""));
    EXPECT_TRUE(r.Executed);
    EXPECT_EQ(r.Good, 5u);
    EXPECT_EQ(r.Bad, 0u);
    auto frames = Frames(scale);
    EXPECT_EQ(frames, (std::vector<std::string>{"I00A023\n", "I60A60\n", "I60A60\n", "I60A60\n", "I60A60\n"}));

    // The reports are the status rendered in the format of the element (a
    // later element without one takes the plain text), each on a line of
    // its own.
    CQorScaleMk::CurrStatusTAG st;
    ASSERT_TRUE(d.GetStatus(&st));
    char text[2176] = {}, csv[2176] = {}, xml[2176] = {};
    d.GetStatusByFormat(st, CQorScaleMk::fmtText, sizeof text, text);
    d.GetStatusByFormat(st, CQorScaleMk::fmtCSV, sizeof csv, csv);
    d.GetStatusByFormat(st, CQorScaleMk::fmtXML, sizeof xml, xml);
    ASSERT_NE(std::string(text), "");
    EXPECT_EQ(Utf(DataAccumText(d)),
              Utf(Cp("Версия: ") + "ABCDEF\r\n" + text + "\r\n" + csv + "\r\n" + text + "\r\n" + xml));

    // A binary scale, and a scale that refuses both reads.
    FakeScale binary;
    binary.SetHandler(BinaryScale);
    r = RunDoc(d, SetupElement(binary, 2) + Func("name=\"version\""));
    EXPECT_EQ(r.Good, 1u);
    EXPECT_EQ(DataAccumText(d), Cp("Версия: ") + "AB 1.2.3");

    FakeScale refusing;
    refusing.SetHandler([](const Bytes&) { return Reply::Send(TextRefuse(0x81)); });
    r = RunDoc(d, SetupElement(refusing, 4) + Func("name=\"version\"") + Func("name=\"status\""));
    EXPECT_TRUE(r.Executed);
    EXPECT_EQ(r.Good, 0u);
    EXPECT_EQ(r.Bad, 2u);
    EXPECT_EQ(DataAccumText(d), "");
}

// The data area holds 2047 characters. A report that does not fit fails
// its command with 50 and a detail that says so; what the area holds
// stays, and a later report that fits still goes in.
TEST(FuncDevice, ReportsFitTheDataAreaOrFail)
{
    FakeScale scale;
    // Text setup parameters hold the text of the length asked for.
    size_t textLength = 1;
    scale.SetHandler([&textLength](const Bytes& req) {
        const std::string s = ToString(req);
        if (s.compare(0, 4, "R85A") != 0)
            return TextScale(req);
        const unsigned num = static_cast<unsigned>(std::stoul(s.substr(4, 4), nullptr, 16));
        const bool text = num == 502 || num == 569 || num == 626 || (num >= 630 && num <= 678);
        const std::string value = text ? std::string(num >= 640 ? textLength : 1, 'T') : "0";
        char head[32];
        std::snprintf(head, sizeof head, "R85A%04X:D=%02X.", num, static_cast<unsigned>(value.size()));
        // Filled up to the 1024 bytes that end an answer at once, so that
        // the 144 reads of a list do not each wait out the silence.
        std::string answer = head + value;
        answer.resize(1022, ' ');
        return Reply::Text(answer + "\r\n");
    });
    CQorScaleMk d;

    // Twelve statuses in XML and a version: the statuses that fit, each
    // on its lines, the rest failed; the short version still fits after
    // them.
    std::string doc = SetupElement(scale, 4);
    for (int k = 0; k < 12; ++k)
        doc += Func("name=\"status\" format=\"1\"");
    doc += Func("name=\"version\"");
    Result r = RunDoc(d, doc);
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errMemoryEnded);
    CQorScaleMk::CurrStatusTAG st;
    ASSERT_TRUE(d.GetStatus(&st));
    char text[2176] = {};
    d.GetStatusByFormat(st, CQorScaleMk::fmtXML, sizeof text, text);
    const std::string status = text;
    ASSERT_EQ(status.substr(status.size() - 2), "\r\n");
    const size_t fit = 2047 / status.size();
    ASSERT_LT(fit, 12u);
    std::string area;
    for (size_t k = 0; k < fit; ++k)
        area += status;
    area += Cp("Версия: ABCDEF");
    ASSERT_LE(area.size(), 2047u);
    EXPECT_EQ(r.Good, fit + 1);
    EXPECT_EQ(r.Bad, 12 - fit);
    EXPECT_EQ(DataAccumText(d), area);
    const std::string details = Utf(ErrAccumText(d));
    EXPECT_NE(details.find("отчёт не помещается в область данных: " + std::to_string(status.size()) +
                           " байт, свободно " + std::to_string(2047 - fit * status.size()) + "; func=status: 50"),
              std::string::npos)
        << details;

    // A list in XML (1370 characters with one-character texts, 35 more
    // for each more character of the 35 long texts): one that fits is
    // delivered whole; one longer than the area is not cut or dropped
    // without a word, and what the area held stays.
    d.m_SetupAttrs.DataFormat = CQorScaleMk::fmtXML;
    struct Case {
        size_t textLength;
        size_t listLength;
        const char* detail; // after the version's report; nullptr: the list fits
    } cases[] = {
        {1, 1370, nullptr},
        {21, 2070, "отчёт не помещается в область данных: 2072 байт, свободно 2033"},
        {25, 2210, "отчёт не помещается в область данных: более 2176 байт, свободно 2033"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.textLength);
        textLength = c.textLength;
        r = RunDoc(d, Func("name=\"version\"") + Func("name=\"setupparamsgetall\""));
        EXPECT_TRUE(r.Executed);
        const std::string data = DataAccumText(d);
        if (!c.detail) {
            EXPECT_EQ(r.Good, 145u);
            EXPECT_EQ(r.Bad, 0u);
            ASSERT_EQ(data.size(), 14 + 2 + c.listLength) << Utf(data);
            EXPECT_EQ(data.substr(0, 16), Cp("Версия: ABCDEF") + "\r\n");
            EXPECT_EQ(data.substr(data.size() - 10), "</table>\r\n");
        } else {
            EXPECT_EQ(r.Good, 1u);
            EXPECT_EQ(r.Bad, 1u);
            EXPECT_EQ(data, Cp("Версия: ABCDEF"));
            EXPECT_EQ(Utf(ErrAccumText(d)), std::string("[1-Ok, 1-Err]  ") + c.detail + "; func=setupparamsgetall: 50");
        }
    }
}

// A func command that fails says so on a line of its own, with its code:
// its method's, 48 when no answer came or none that could be read, the
// link's when there is none (6 refused, 7 lost). Several failed funcs of
// a document each show theirs; the run ends with the first one's.
TEST(FuncDevice, AFailedFuncCarriesItsCodeOnItsLine)
{
    const std::string funcs = Func("name=\"version\"") + Func("name=\"status\"") +
                              Func("name=\"datetime\" sdate=\"32.01.24\" stime=\"12:00\"") +
                              Func("name=\"group\" inumber=\"1\" sname=\"Milk\"");
    enum Peer { kSilent, kUnreadable, kRefused, kGone };
    struct Case {
        const char* title;
        Peer peer;
        std::string accum; // UTF-8
        int error;
    } cases[] = {
        // As a scale of another model than the one named does.
        {"a scale that never answers", kSilent,
         "func=version: 48; func=status: 48; func=datetime: 82; func=group: 48", 48},
        {"answers that cannot be read", kUnreadable,
         "func=version: 48; func=status: 48; func=datetime: 82; func=group: 48", 48},
        {"no link: the connection was refused", kRefused,
         "func=version: 6; func=status: 6; func=datetime: 82; func=group: 6", 6},
        {"the link lost at the first command", kGone,
         "@lost@; func=version: 7; func=status: 7; func=datetime: 82; func=group: 7", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        FakeScale scale;
        switch (c.peer) {
        case kSilent: scale.SetHandler([](const Bytes&) { return Reply::Silence(); }); break;
        case kUnreadable: scale.SetHandler([](const Bytes&) { return Reply::Text("??"); }); break;
        case kRefused: break;
        case kGone: scale.Push(Reply::ResetNow()); break;
        }
        const int port = c.peer == kRefused ? qortest::FreeLoopbackPort() : scale.Port();
        CQorScaleMk d;
        Result r = RunDoc(d, "  <setup prm_scaleip=\"127.0.0.1\" prm_scaleport=\"" + std::to_string(port) +
                                 "\" prm_model=\"4\"/>\r\n" + funcs);
        EXPECT_TRUE(r.Executed);
        EXPECT_EQ(r.Good, 0u);
        EXPECT_EQ(r.Bad, 4u);
        std::string accum = "[0-Ok, 4-Err]  " + c.accum;
        if (accum.find("@lost@") != std::string::npos)
            accum.replace(accum.find("@lost@"), 6, SystemReason(ECONNRESET));
        EXPECT_EQ(Utf(ErrAccumText(d)), accum);
        EXPECT_EQ(d.ErrorGet(nullptr), c.error);
    }
}

TEST(FuncDevice, SetupParameterList)
{
    FakeScale scale;
    // Binary setup parameters: the texts answer "S" and their number, the
    // numbers their number modulo 7.
    scale.SetHandler([](const Bytes& req) {
        if (req.size() >= 14 && req[0] == 'R' && req[1] == 'P') {
            unsigned num = req[10] | (req[11] << 8);
            std::string value = num >= 801 && num <= 805 ? "S" + std::to_string(num) : Le(num % 7, 4);
            return Reply::Send(BinaryFrame('W', 'P', 0, ToBytes(Le(num, 4) + value)));
        }
        return BinaryScale(req);
    });
    CQorScaleMk d;
    // An earlier failure stays counted beside the list's own counts.
    Result r = RunDoc(d, SetupElement(scale, 2, " prm_dataformat=\"0\"") + Func("name=\"msgtext\" inumber=\"0\"") +
                          Func("name=\"setupparamsgetall\""));
    EXPECT_TRUE(r.Executed);
    EXPECT_EQ(r.Good, 26u);
    EXPECT_EQ(r.Bad, 1u);
    EXPECT_EQ(scale.RequestCount(), 26u);
    const std::string list = DataAccumText(d);
    // 404, 414, 419, 427, 428 ... and the texts 801 to 805.
    EXPECT_EQ(list.substr(0, 10), "5,1,6,0,1,") << list;
    EXPECT_NE(list.find("\"S801\",\"S802\",\"S803\",\"S804\",\"S805\","), std::string::npos) << list;
    EXPECT_EQ(list.find('\0'), std::string::npos);

    // A list that cannot be made is a failed item, and nothing is added.
    scale.ClearReceived();
    d.m_SetupAttrs.DataFormat = CQorScaleMk::fmtText;
    r = RunDoc(d, Func("name=\"setupparamsgetall\""));
    EXPECT_TRUE(r.Executed);
    EXPECT_EQ(r.Good, 0u);
    EXPECT_EQ(r.Bad, 1u);
    EXPECT_EQ(DataAccumText(d), "");
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errNoDataFormat);
    EXPECT_EQ(scale.RequestCount(), 0u);
}

TEST(FuncDevice, DateAndTime)
{
    FakeScale scale;
    scale.SetHandler(TextScale);
    const std::string lastDay = TextFrame("W45F01,00L1E:", "Y=17.M=0C.D=1F.h=17.m=3B.s=1E.");
    struct Case {
        const char* date;
        const char* time;
        CQorScaleMk::eErr error; // errNone: sent and accepted
        std::string frame;
    };
    const Case cases[] = {
        {"31.12.23", "23:59:30", CQorScaleMk::errNone, lastDay},
        {"31.12.2023", "23:59:30", CQorScaleMk::errNone, lastDay},
        {"31122023", "235930", CQorScaleMk::errNone, lastDay},
        // A separated year has two digits or four.
        {"01.01.1234567", "00:00", CQorScaleMk::errDateFormat, ""},
        {"01.01.12345678", "00:00", CQorScaleMk::errDateFormat, ""},
        {"01.01.24", "12:00:12345678", CQorScaleMk::errTimeFormat, ""},
        {"31.12.23", "24:00", CQorScaleMk::errTimeFormat, ""},
        {"32.12.23", "12:00", CQorScaleMk::errDateFormat, ""},
        {"31.13.23", "12:00", CQorScaleMk::errDateFormat, ""},
        // Separated fields are read by their separators: 1 May, not day 15
        // of month 24.
        {"1.5.24", "12:00", CQorScaleMk::errNone, TextFrame("W45F01,00L1E:", "Y=18.M=05.D=01.h=0C.m=00.s=00.")},
        {"", "", CQorScaleMk::errDateFormat, ""},
    };
    CQorScaleMk d;
    for (const Case& c : cases) {
        scale.ClearReceived();
        Result r = RunDoc(d, SetupElement(scale, 4) + Func(std::string("name=\"datetime\" sdate=\"") + c.date + "\" stime=\"" +
                                                 c.time + "\""));
        const bool ok = c.error == CQorScaleMk::errNone;
        EXPECT_TRUE(r.Executed) << c.date << " " << c.time;
        EXPECT_EQ(r.Good, ok ? 1u : 0u) << c.date << " " << c.time;
        EXPECT_EQ(r.Bad, ok ? 0u : 1u) << c.date << " " << c.time;
        EXPECT_EQ(d.ErrorGet(nullptr), c.error) << c.date << " " << c.time;
        auto frames = Frames(scale);
        if (ok) {
            ASSERT_EQ(frames.size(), 1u) << c.date;
            EXPECT_EQ(Hex(ToBytes(frames[0])), Hex(ToBytes(c.frame))) << c.date;
        } else {
            EXPECT_TRUE(frames.empty()) << c.date << " " << c.time;
        }
    }
}

TEST(FuncDevice, TransactionService)
{
    FakeScale scale;
    TempDir dir;
    CQorScaleMk d;
    const int port = qortest::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    Result r = RunDoc(d, SetupElement(scale, 4, " prm_rttport=\"" + std::to_string(port) + "\" prm_rttfolder=\"" + dir.Path() +
                                          "\" prm_dataformat=\"0\"") +
                          Func("name=\"rttbegin\"") + Func("name=\"rttbegin\""));
    // The port of the settings; a second start fails while it listens,
    // with the code of the port that cannot take a service.
    EXPECT_TRUE(r.Executed);
    EXPECT_EQ(r.Good, 1u);
    EXPECT_EQ(r.Bad, 1u);
    EXPECT_EQ(ErrAccumText(d), "[1-Ok, 1-Err]  func=rttbegin: 84");
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errRttPort);
    EXPECT_TRUE(Connects(port));

    r = RunDoc(d, Func("name=\"rttend\""));
    EXPECT_EQ(r.Good, 1u);
    EXPECT_FALSE(Connects(port));
    r = RunDoc(d, Func("name=\"rttend\""));
    EXPECT_EQ(r.Bad, 1u);

    // The element's own port comes before the settings' one, and is kept
    // into later elements; no port at all is error 84.
    const int other = qortest::FreeLoopbackPort();
    r = RunDoc(d, Func("name=\"rttbegin\" iport=\"" + std::to_string(other) + "\"") + Func("name=\"rttend\"") +
                   Func("name=\"rttbegin\"") + Func("name=\"rttend\""));
    EXPECT_EQ(r.Good, 4u);
    EXPECT_EQ(r.Bad, 0u);
    d.m_SetupAttrs.RttPort = 0;
    r = RunDoc(d, Func("name=\"rttbegin\""));
    EXPECT_EQ(r.Bad, 1u);
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errRttPort);

    // A port out of range, the element's own or the settings', starts
    // nothing, and never the port its low 16 bits would name.
    const int unused = qortest::FreeLoopbackPort();
    for (long long bad : {-1LL, 65536LL, 91313LL, unused + 65536LL}) {
        SCOPED_TRACE(bad);
        d.m_SetupAttrs.RttPort = port;
        r = RunDoc(d, Func("name=\"rttbegin\" iport=\"" + std::to_string(bad) + "\""));
        EXPECT_EQ(r.Good, 0u);
        EXPECT_EQ(r.Bad, 1u);
        EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errRttPort);
        d.m_SetupAttrs.RttPort = static_cast<int32_t>(bad);
        r = RunDoc(d, Func("name=\"rttbegin\""));
        EXPECT_EQ(r.Bad, 1u);
        EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errRttPort);
        EXPECT_FALSE(Connects(unused));
        EXPECT_FALSE(Connects(port));
    }
}

// A service that could not write what it acknowledges does not start,
// and never listens: a folder that is not there (63) or that the driver
// may not write (46), or no file format (54; 2 is no value of the
// attribute, and a new device has none). The port is held by the test
// all along, so a start that listened first would fail there, for no
// reason of the files; one that finds them ready does (84). A link error
// before it is none of the command's: the scale is not what it needs.
TEST(FuncDevice, RttBeginThatCouldWriteNothingNeverListens)
{
    // Root writes anywhere, a read-only folder too.
    if (qortest::RanUnprivileged())
        return;
    TempDir dir;
    const std::string missing = dir.Path() + "/missing";
    const std::string readOnly = dir.Path() + "/read-only";
    ASSERT_EQ(mkdir(readOnly.c_str(), 0555), 0);
    struct Case {
        const char* title;
        std::string folder;
        const char* format;
        CQorScaleMk::eErr error;
        std::string detail;
    };
    std::vector<Case> cases = {
        {"a folder that is not there", missing, "1", CQorScaleMk::errFileNotFound,
         missing + ": " + SystemReason(ENOENT) + "; func=rttbegin: 63"},
        {"no file format", dir.Path(), "2", CQorScaleMk::errNoDataFormat, "func=rttbegin: 54"},
        {"the files ready, the port held", dir.Path(), "0", CQorScaleMk::errRttPort, "func=rttbegin: 84"},
    };
    cases.push_back({"a folder the driver may not write", readOnly, "0", CQorScaleMk::errNoAccess,
                         readOnly + ": " + SystemReason(EACCES) + "; func=rttbegin: 46"});
    SilentListener held;
    ASSERT_GT(held.Port(), 0);
    for (const Case& c : cases) {
        for (bool linked : {true, false}) {
            SCOPED_TRACE(std::string(c.title) + (linked ? "" : ", no scale address"));
            FakeScale scale;
            CQorScaleMk d;
            const std::string setup = "  <setup prm_scaleip=\"" + std::string(linked ? "127.0.0.1" : "") +
                                      "\" prm_scaleport=\"" + std::to_string(scale.Port()) +
                                      "\" prm_model=\"4\" prm_rttport=\"" + std::to_string(held.Port()) +
                                      "\" prm_rttfolder=\"" + c.folder + "\" prm_dataformat=\"" + c.format + "\"/>\r\n";
            Result r = RunDoc(d, setup + Func("name=\"rttbegin\""));
            EXPECT_EQ(r.Good, 0u);
            EXPECT_EQ(r.Bad, 1u);
            EXPECT_EQ(d.ErrorGet(nullptr), c.error);
            EXPECT_EQ(Utf(ErrAccumText(d)), "[0-Ok, 1-Err]  " + c.detail);
            r = RunDoc(d, Func("name=\"rttend\""));
            EXPECT_EQ(r.Bad, 1u) << "nothing runs";
            EXPECT_EQ(Utf(ErrAccumText(d)), "[0-Ok, 1-Err]  func=rttend: 84");
        }
    }
    rmdir(readOnly.c_str());
}

// A document's transaction folder is taken as written or refused, never
// changed into another: one with a character cp1251 lacks (written as it
// is in a UTF-8 file, or as a character reference in any document) or of
// 260 bytes and more fails its setup element with 63 and the folder as
// written, and no "rttbegin" of the run listens, not even on the folder
// a '?' would name, or on the one of the last start. A '?' written as one
// is a '?', and a folder of 259 bytes is taken.
TEST(FuncDevice, ADocumentsTransactionFolderIsTakenAsWrittenOrRefused)
{
    TempDir dir;
    // What a cp1251 '?' would name is there to be found.
    ASSERT_EQ(mkdir((dir.Path() + "/Z?").c_str(), 0700), 0);
    const std::string longest = dir.Path() + "/" + std::string(258 - dir.Path().size(), 'L');
    ASSERT_EQ(longest.size(), 259u);
    ASSERT_EQ(mkdir(longest.c_str(), 0700), 0);
    const std::string tooLong = dir.Path() + "/" + std::string(265 - dir.Path().size(), 'M');
    const int port = qortest::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    struct Case {
        const char* title;
        std::string folder; // UTF-8, as the document writes it
        bool file;          // the document is a UTF-8 command file; else text
        std::string shown;  // the refused folder in the details; empty: taken
    } cases[] = {
        {"a letter cp1251 lacks, in a file", dir.Path() + "/Zö", true, dir.Path() + "/Z&#246;"},
        {"one that names no folder either", dir.Path() + "/Zö2", true, dir.Path() + "/Z&#246;2"},
        {"a character reference, in a file", dir.Path() + "/Z&#246;", true, dir.Path() + "/Z&#246;"},
        {"a character reference, in a text", dir.Path() + "/Z&#x1F34E;", false, dir.Path() + "/Z&#127822;"},
        {"a '?' written in a file", dir.Path() + "/Z?", true, ""},
        {"a '?' as a reference in a text", dir.Path() + "/Z&#63;", false, ""},
        {"259 bytes", longest, false, ""},
        {"266 bytes", tooLong, true, tooLong + ": <=259 знаков"},
    };
    CQorScaleMk d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The last start's folder, which a refused one must not stand for.
        d.m_SetupAttrs.RttFolder[0] = 0;
        std::strcat(d.m_SetupAttrs.RttFolder, dir.Path().c_str());
        d.m_SetupAttrs.DataFormat = CQorScaleMk::fmtCSV;
        const std::string doc = "  <setup prm_scaleip=\"\" prm_rttport=\"" + std::to_string(port) +
                                "\" prm_rttfolder=\"" + c.folder + "\" prm_dataformat=\"0\"/>\r\n" +
                                Func("name=\"rttbegin\"") + Func("name=\"rttbegin\" iport=\"" +
                                                                 std::to_string(port) + "\"");
        Result r;
        std::memset(&r, 0x5A, sizeof r);
        if (c.file)
            d.XML_Load(dir.Write("commands.xml", doc).c_str(), &r);
        else
            d.XML_Launcher(Cp(doc).c_str(), &r);
        if (c.shown.empty()) {
            EXPECT_EQ(r.Good, 1u);
            EXPECT_EQ(r.Bad, 1u) << "the second start: a service runs";
            EXPECT_TRUE(Connects(port));
            EXPECT_TRUE(d.TrnEnd());
            continue;
        }
        EXPECT_EQ(r.Good, 0u);
        EXPECT_EQ(r.Bad, 3u);
        EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errFileNotFound);
        const std::string item = "prm_rttfolder=" + c.shown;
        EXPECT_EQ(Utf(ErrAccumText(d)), "[0-Ok, 3-Err]  " + item + ": 63; " + item + "; func=rttbegin: 63; " +
                                            item + "; func=rttbegin: 63");
        EXPECT_FALSE(Connects(port));
        EXPECT_FALSE(d.TrnEnd()) << "nothing listens";
        EXPECT_EQ(std::string(d.m_SetupAttrs.RttFolder), dir.Path()) << "the element's settings are not taken";
    }
    rmdir(longest.c_str());
    rmdir((dir.Path() + "/Z?").c_str());
}

// Pictures, image folders and label files are named as the document
// writes them or refused, never moved from, to or as other files: a path
// with a character cp1251 lacks (in a UTF-8 file, or as a reference) or
// longer than its field fails its item with the code of a file that is
// not there, the path as written in the details, and nothing reaches the
// scale or its image folder. A '?' written as one stays a wildcard, and a
// refused label file is refused as long as later elements keep it. A
// product's picture counts only on the models that take pictures.
TEST(FuncDevice, PathsAreTakenAsWrittenOrRefused)
{
    FtpServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    TempDir dir;
    // What each path would name with its '?'.
    dir.Write("?.png", "\x89PNG?");
    dir.Write("?.lbl", LabelTemplate());
    const std::string picture = dir.Write("apple.png", "\x89PNGapple");
    const std::string label = dir.Write("label.lbl", LabelTemplate());
    const std::string p = dir.Path();
    const std::string longPicture = p + "/" + std::string(265 - p.size(), 'P') + ".png";
    FakeScale scale;
    scale.SetHandler(TextScale);
    struct Case {
        const char* title;
        std::string body; // UTF-8, after the setup element
        bool file;        // a UTF-8 command file; else a text
        uint32_t good, bad;
        CQorScaleMk::eErr error;
        std::string detail; // UTF-8, after the counts
        size_t frames;      // that reach the scale
        std::vector<std::string> images; // in the image folder afterwards (it held pear.png)
    };
    const std::string pic = "simagefilename=" + p + "/&#246;.png";
    const Case cases[] = {
        {"a product's picture, a letter cp1251 lacks",
         "  <product iplu=\"7\" simagefilename=\"" + p + "/ö.png\"/>\r\n", true, 0, 1, CQorScaleMk::errImageUpload,
         pic + "; ПЛУ=7: 79", 0, {"pear.png"}},
        {"a product's picture, a reference", "  <product iplu=\"7\" simagefilename=\"" + p + "/&#246;.png\"/>\r\n",
         false, 0, 1, CQorScaleMk::errImageUpload, pic + "; ПЛУ=7: 79", 0, {"pear.png"}},
        {"a product's picture of 266 bytes, then a product",
         "  <product iplu=\"7\" simagefilename=\"" + longPicture + "\"/>\r\n  <product iplu=\"8\"/>\r\n", false, 1,
         1, CQorScaleMk::errImageUpload, "simagefilename=" + longPicture + ": <=259 знаков; ПЛУ=7: 79", 1, {"pear.png"}},
        {"imageload, the file", Func("name=\"imageload\" simagefilename=\"" + p + "/ö.png\""), true, 0, 1,
         CQorScaleMk::errFileNotFound, pic + "; func=imageload: 63", 0, {"pear.png"}},
        {"imageload, the folder", Func("name=\"imageload\" sfolder=\"Bilder&#246;\" simagefilename=\"" + picture + "\""),
         false, 0, 1, CQorScaleMk::errFileNotFound, "sfolder=Bilder&#246;; func=imageload: 63", 0, {"pear.png"}},
        {"imageload, a folder of 128 bytes",
         Func("name=\"imageload\" sfolder=\"" + std::string(128, 'f') + "\" simagefilename=\"" + picture + "\""),
         false, 0, 1, CQorScaleMk::errFileNotFound,
         "sfolder=" + std::string(128, 'f') + ": <=127 знаков; func=imageload: 63", 0, {"pear.png"}},
        {"imageload, a '?' wildcard written", Func("name=\"imageload\" simagefilename=\"" + p + "/appl?.png\""),
         true, 1, 0, CQorScaleMk::errNone, "", 0, {"apple.png", "pear.png"}},
        {"imagedelete, a mask", Func("name=\"imagedelete\" simagefilename=\"ö*.png\""), true, 0, 1,
         CQorScaleMk::errImageUpload, "simagefilename=&#246;*.png; func=imagedelete: 79", 0, {"pear.png"}},
        // The next element names no file: it takes none from this one.
        {"labelload, and the next that names no file",
         Func("name=\"labelload\" slabelfilename=\"" + p + "/ö.lbl\"") + Func("name=\"labelload\""), true, 0, 2,
         CQorScaleMk::errFileNotFound, "slabelfilename=" + p + "/&#246;.lbl; func=labelload: 63; func=labelload: 63",
         0, {"pear.png"}},
        {"labelload, a label file taken again", Func("name=\"labelload\" slabelfilename=\"" + p + "/&#246;.lbl\"") +
                                                   Func("name=\"labelload\" slabelfilename=\"" + label + "\""),
         false, 1, 1, CQorScaleMk::errFileNotFound, "slabelfilename=" + p + "/&#246;.lbl; func=labelload: 63", 2, {"pear.png"}},
    };
    CQorScaleMk d;
    d.m_Ftp.SetPort(server.Port());
    RunDoc(d, SetupElement(scale, 5));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        for (const std::string& name : server.List("image"))
            unlink(server.Path("image/" + name).c_str());
        server.PutFile("image/pear.png", "pear");
        scale.ClearReceived();
        Result r;
        std::memset(&r, 0x5A, sizeof r);
        if (c.file)
            d.XML_Load(dir.Write("commands.xml", c.body).c_str(), &r);
        else
            d.XML_Launcher(Cp(c.body).c_str(), &r);
        EXPECT_EQ(r.Good, c.good);
        EXPECT_EQ(r.Bad, c.bad);
        EXPECT_EQ(d.ErrorGet(nullptr), c.error);
        const std::string counts = "[" + std::to_string(c.good) + "-Ok, " + std::to_string(c.bad) + "-Err]  ";
        EXPECT_EQ(Utf(ErrAccumText(d)), c.bad ? counts + c.detail : "");
        EXPECT_EQ(scale.RequestCount(), c.frames);
        EXPECT_EQ(server.List("image"), c.images);
        EXPECT_EQ(server.List(""), std::vector<std::string>{"image/"}) << "no other folder";
    }

    // A model that takes no pictures writes the product as ever.
    FakeScale binary;
    binary.SetHandler(BinaryScale);
    Result r = RunDoc(d, SetupElement(binary, 2) + "  <product iplu=\"7\" simagefilename=\"" + p + "/&#246;.png\"/>\r\n");
    EXPECT_EQ(r.Good, 1u);
    EXPECT_EQ(r.Bad, 0u);
    EXPECT_EQ(binary.RequestCount(), 1u);
}

TEST(FuncDevice, PicturesInTheImageFolder)
{
    FtpServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    server.MakeDir("pics");
    TempDir dir;
    const std::string content = "\x89PNG\r\n\x1a\npicture";
    const std::string picture = dir.Write("apple.png", content);
    FakeScale scale;
    scale.SetHandler(TextScale);
    CQorScaleMk d;
    d.m_Ftp.SetPort(server.Port());

    Result r = RunDoc(d, SetupElement(scale, 5) +
                          // A missing file fails; the failure stays counted.
                          Func("name=\"imageload\" simagefilename=\"" + dir.Path() + "/missing.png\"") +
                          // Uploaded to "image/" and linked to PLU 12.
                          Func("name=\"imageload\" idept=\"1\" iplu=\"12\" simagefilename=\"" + picture + "\"") +
                          Func("name=\"imageload\" sfolder=\"Pics\" simagefilename=\"" + picture + "\"") +
                          Func("name=\"imagedelete\" simagefilename=\"*.png\""));
    EXPECT_TRUE(r.Executed);
    EXPECT_EQ(r.Good, 3u);
    EXPECT_EQ(r.Bad, 1u);
    const std::string errors = ErrAccumText(d);
    EXPECT_EQ(errors.substr(0, 15), "[3-Ok, 1-Err]  ") << Utf(errors);
    EXPECT_GT(errors.size(), 15u) << "the FTP client's reason";

    // Stored in "image/" first, then deleted from there by the mask.
    const std::vector<std::string> ftpCommands = server.Commands();
    std::vector<std::string> folders;
    std::string folder;
    for (const std::string& c : ftpCommands) {
        if (c.compare(0, 4, "CWD ") == 0)
            folder = c.substr(4);
        else if (c == "STOR apple.png" || c == "DELE apple.png")
            folders.push_back(c.substr(0, 4) + " " + folder);
    }
    EXPECT_EQ(folders, (std::vector<std::string>{"STOR image", "STOR pics", "DELE image"}))
        << ::testing::PrintToString(ftpCommands);
    EXPECT_FALSE(server.HasFile("image/apple.png"));
    EXPECT_EQ(server.ReadFile("pics/apple.png"), content);

    const std::string body = "F=01.57,2:" + Le(1, 2) + "F=02.4C,4:" + Le(12, 4) + "F=65.53,9:apple.png";
    char head[32];
    std::snprintf(head, sizeof head, "W02A0000C,01L%04X:", static_cast<unsigned>(body.size()));
    auto frames = Frames(scale);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Hex(ToBytes(frames[0])), Hex(ToBytes(TextFrame(head, body))));

    // The image folder is not a thing of model 4.
    const size_t commands = server.Commands().size();
    r = RunDoc(d, SetupElement(scale, 4) + Func("name=\"imageload\" simagefilename=\"" + picture + "\"") +
                   Func("name=\"imagedelete\" simagefilename=\"*.png\""));
    EXPECT_EQ(r.Good, 0u);
    EXPECT_EQ(r.Bad, 2u);
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errNotSupported53);
    EXPECT_EQ(server.Commands().size(), commands);
}

// Deletions the server refuses count one by one, with their lines, beside
// the ones it made.
TEST(FuncDevice, ImageDeleteCountsEveryFileThatMatched)
{
    struct Case {
        const char* title;
        std::vector<std::string> refused;
        uint32_t good, bad;
        int error;
    } cases[] = {
        {"one deleted, one refused", {"b.png"}, 1, 1, CQorScaleMk::errImageUpload},
        {"both refused", {"a.png", "b.png"}, 0, 2, CQorScaleMk::errImageUpload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        FtpServer::Options o;
        o.refuseDelete = c.refused;
        FtpServer server(o);
        ASSERT_TRUE(server.Ok()) << server.Error();
        server.PutFile("image/a.png", "a");
        server.PutFile("image/b.png", "b");
        server.PutFile("image/c.txt", "c");
        FakeScale scale;
        scale.SetHandler(TextScale);
        CQorScaleMk d;
        d.m_Ftp.SetPort(server.Port());

        Result r = RunDoc(d, SetupElement(scale, 5) + Func("name=\"imagedelete\" simagefilename=\"*.png\""));
        EXPECT_TRUE(r.Executed);
        EXPECT_EQ(r.Good, c.good);
        EXPECT_EQ(r.Bad, c.bad);
        EXPECT_EQ(d.ErrorGet(nullptr), c.error);
        const std::string errors = Utf(ErrAccumText(d));
        EXPECT_EQ(errors.find("[" + std::to_string(c.good) + "-Ok, " + std::to_string(c.bad) + "-Err]  Файл: "), 0u)
            << errors;
        for (const std::string& name : {std::string("a.png"), std::string("b.png")}) {
            bool refused = std::find(c.refused.begin(), c.refused.end(), name) != c.refused.end();
            EXPECT_EQ(errors.find("Файл: " + name + "; Ошибка: ") != std::string::npos, refused) << errors;
            EXPECT_EQ(server.HasFile("image/" + name), refused) << name;
        }
        EXPECT_TRUE(server.HasFile("image/c.txt"));
    }
}

// Image commands that reach no file fail with 79, the FTP client's
// reason and their line.
TEST(FuncDevice, FailedImageCommandsSayWhy)
{
    FtpServer::Options other;
    other.password = "another password";
    FtpServer refusing(other);
    ASSERT_TRUE(refusing.Ok()) << refusing.Error();
    FtpServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    // A server that takes the connection and never says a word.
    SilentListener silent;
    ASSERT_GT(silent.Port(), 0);
    const int silentPort = silent.Port();
    TempDir dir;
    const std::string picture = dir.Write("apple.png", "picture");

    struct Case {
        const char* title;
        int port;
        std::string func;
        std::string reason; // UTF-8; empty: the client's own text, whatever it is
    } cases[] = {
        {"imageload, login refused", refusing.Port(), "name=\"imageload\" simagefilename=\"" + picture + "\"", ""},
        {"imagedelete, login refused", refusing.Port(), "name=\"imagedelete\" simagefilename=\"*.png\"", ""},
        {"imageload, a server that never answers", silentPort,
         "name=\"imageload\" simagefilename=\"" + picture + "\"", ""},
        {"imageload, no path", server.Port(), "name=\"imageload\"", qor::SystemErrorText(ENOENT)},
        {"imageload, a wildcard that matches nothing", server.Port(),
         "name=\"imageload\" simagefilename=\"" + dir.Path() + "/*.jpg\"", qor::SystemErrorText(ENOENT)},
        {"imagedelete, no mask", server.Port(), "name=\"imagedelete\"", qor::SystemErrorText(ENOENT)},
        {"imagedelete, a mask that matches nothing", server.Port(), "name=\"imagedelete\" simagefilename=\"*.jpg\"",
         qor::SystemErrorText(ENOENT)},
    };
    FakeScale scale;
    scale.SetHandler(TextScale);
    CQorScaleMk d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        d.m_Ftp.SetPort(c.port);
        d.m_Ftp.SetTimeouts(300, 500);
        Result r = RunDoc(d, SetupElement(scale, 5) + Func(c.func));
        EXPECT_TRUE(r.Executed);
        EXPECT_EQ(r.Good, 0u);
        EXPECT_EQ(r.Bad, 1u);
        EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errImageUpload);
        const std::string reason = c.reason.empty() ? std::string(d.m_Ftp.LastFailureText()) : Cp(c.reason);
        EXPECT_FALSE(reason.empty());
        const std::string command = c.func.substr(6, c.func.find('"', 6) - 6);
        EXPECT_EQ(ErrAccumText(d), "[0-Ok, 1-Err]  " + reason + "; func=" + command + ": 79");
    }
    EXPECT_TRUE(server.List("image").empty());
}

// A shop names its files in Russian: a command file in a Cyrillic folder
// names a Cyrillic picture and label file, all found, and the picture
// lands on the scale's FTP server under its own name.
TEST(FuncDevice, CyrillicPictureAndLabelFilesOfACommandFile)
{
    FtpServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    TempDir dir;
    const std::string shop = dir.Path() + "/Магазин";
    for (const std::string& sub : {std::string(), std::string("/Картинки"), std::string("/Этикетки")})
        ASSERT_EQ(mkdir((shop + sub).c_str(), 0700), 0);
    const std::string picture = "\x89PNG\r\n\x1a\nяблоко";
    dir.Write("Магазин/Картинки/яблоко.png", picture);
    dir.Write("Магазин/Этикетки/этикетка 51.lbl", LabelTemplate());
    const std::string document = dir.Write(
        "Магазин/товары.xml",
        "  <product iplu=\"7\" sname1=\"Яблоки\" simagefilename=\"" + shop + "/Картинки/яблоко.png\"/>\r\n" +
            Func("name=\"labelload\" slabelfilename=\"" + shop + "/Этикетки/этикетка 51.lbl\""));
    FakeScale scale;
    scale.SetHandler(TextScale);
    CQorScaleMk d;
    d.m_Ftp.SetPort(server.Port());
    RunDoc(d, SetupElement(scale, 5));

    Result r;
    std::memset(&r, 0x5A, sizeof r);
    d.XML_Load(Cp(document).c_str(), &r);
    EXPECT_TRUE(r.Executed);
    EXPECT_EQ(r.Good, 2u) << Utf(ErrAccumText(d));
    EXPECT_EQ(r.Bad, 0u);
    EXPECT_EQ(server.ReadFile("image/яблоко.png"), picture);
    const auto frames = Frames(scale);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_NE(frames[0].find("F=65.53,A:" + Cp("яблоко.png")), std::string::npos) << "the record names the picture";
    EXPECT_NE(frames[0].find(Cp("Яблоки")), std::string::npos);
    EXPECT_EQ(frames[1], TextFrame("W06F0033,0101L01B:", "S=0003.W=0190.H=00C8.Z=ABC."));
    EXPECT_EQ(frames[2], TextFrame("W06F0033,0102L011:", "N=0001.D=0003:xyz"));
}

TEST(FuncDevice, LabelTemplatesAndCategories)
{
    TempDir dir;
    const std::string path = dir.Write("label51.lbl", LabelTemplate());
    FakeScale scale;
    scale.SetHandler(TextScale);
    CQorScaleMk d;
    // The label file is not kept into the next element: one without it
    // loads nothing.
    Result r = RunDoc(d, SetupElement(scale, 5) + Func("name=\"labelload\" slabelfilename=\"" + path + "\"") +
                          Func("name=\"labelload\"") + Func("name=\"category\" inumber=\"12\" sname=\"Fish\""));
    EXPECT_TRUE(r.Executed);
    EXPECT_EQ(r.Good, 2u);
    EXPECT_EQ(r.Bad, 1u);
    const std::string header = TextFrame("W06F0033,0101L01B:", "S=0003.W=0190.H=00C8.Z=ABC.");
    const std::string data = TextFrame("W06F0033,0102L011:", "N=0001.D=0003:xyz");
    auto frames = Frames(scale);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(Hex(ToBytes(frames[0])), Hex(ToBytes(header)));
    EXPECT_EQ(Hex(ToBytes(frames[1])), Hex(ToBytes(data)));
    EXPECT_EQ(Hex(ToBytes(frames[2])), Hex(ToBytes(TextFrame("W32F08,012L000D:", "P=04.FishB=1."))));

    scale.ClearReceived();
    r = RunDoc(d, SetupElement(scale, 5) + Func("name=\"labelload\" slabelfilename=\"" + dir.Path() + "/none.lbl\""));
    EXPECT_EQ(r.Bad, 1u);
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errFileNotFound);
    EXPECT_EQ(scale.RequestCount(), 0u);
}
