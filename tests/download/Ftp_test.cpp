// The image-folder FTP client against a real FTP server on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "download/ftp.h"
#include "platform/FtpSession.h"
#include "platform/SysText.h"
#include "support/FakeScale.h"
#include "support/FtpServer.h"
#include "support/Ports.h"
#include "support/TempDir.h"

using qortest::Cp;
using qortest::FtpServer;
using qortest::TempDir;

namespace {

std::string Bytes256()
{
    std::string s;
    for (int i = 0; i < 256; ++i)
        s += static_cast<char>(i);
    return s + "\r\n\n\r";
}

void MakeDir(const std::string& path)
{
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            out.push_back(text.substr(pos));
            break;
        }
        out.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return out;
}


class FtpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Ok()) << server.Error();
        server.Aim(client);
        std::memset(&result, 0x5A, sizeof result); // every operation zeroes it
    }

    std::string Text() const { return std::string(result.Text); }

    FtpServer server;
    TempDir local;
    ftp client;
    ftp::ResultDataTAG result;
};

TEST_F(FtpTest, DefaultsAreTheScaleServersAccount)
{
    ftp fresh;
    EXPECT_STREQ(fresh.GetUser(), "qor");
    EXPECT_STREQ(ftp::kDefaultPassword, "tvrmq5816");
    EXPECT_EQ(fresh.GetPort(), 21);
    EXPECT_EQ(fresh.m_hSession, nullptr);
    EXPECT_EQ(fresh.m_uiLastError, 0u);
    EXPECT_EQ(fresh.m_achHost[0], 0);
    EXPECT_FALSE(fresh.SetPort(0));
    EXPECT_FALSE(fresh.SetPort(65536));
    EXPECT_EQ(fresh.GetPort(), 21);
    EXPECT_FALSE(fresh.SetLogin(nullptr, "x"));
    EXPECT_FALSE(fresh.SetLogin(std::string(64, 'u').c_str(), "x"));
    EXPECT_STREQ(fresh.GetUser(), "qor");
}

TEST_F(FtpTest, SingleFileArrivesByteForByteInBinaryPassiveMode)
{
    std::string path = local.Write("a.bin", Bytes256());
    client.SetHost(""); // the host argument is used when given
    EXPECT_TRUE(client.Upload(server.Host(), path.c_str(), nullptr, &result));
    EXPECT_EQ(result.Good, 1);
    EXPECT_EQ(result.Bad, 0);
    EXPECT_EQ(Text(), "");
    EXPECT_EQ(server.ReadFile("image/a.bin"), Bytes256());
    EXPECT_EQ(client.m_hSession, nullptr);

    std::vector<std::string> cmds = server.Commands();
    auto at = [&](const std::string& c) {
        for (size_t i = 0; i < cmds.size(); ++i)
            if (cmds[i] == c)
                return static_cast<int>(i);
        return -1;
    };
    EXPECT_GE(at("USER qor"), 0);
    EXPECT_GE(at("TYPE I"), 0);
    EXPECT_GT(at("STOR a.bin"), at("TYPE I"));
    EXPECT_TRUE(server.HasCommand("EPSV") || server.HasCommand("PASV"));
    EXPECT_FALSE(server.HasCommand("PORT"));
    EXPECT_FALSE(server.HasCommand("EPRT"));
    for (const std::string& c : cmds)
        EXPECT_EQ(c.find(ftp::kDefaultPassword), std::string::npos) << c;
}

TEST_F(FtpTest, UploadOverwritesAndUsesTheStoredHostWhenNoneIsGiven)
{
    server.PutFile("image/a.png", "old");
    std::string path = local.Write("a.png", "new");
    EXPECT_TRUE(client.Upload("", path.c_str(), "", &result));
    EXPECT_EQ(server.ReadFile("image/a.png"), "new");
}

TEST_F(FtpTest, RemoteFolderForms)
{
    server.MakeDir("pics/new");
    struct Case {
        const char* folder;
        const char* remote;
    } cases[] = {
        {nullptr, "image/a.png"},       {"", "image/a.png"},           {"image", "image/a.png"},
        {"image/", "image/a.png"},      {"pics\\new", "pics/new/a.png"}, {"pics/new/", "pics/new/a.png"},
        {"pics\\new\\", "pics/new/a.png"},
    };
    std::string path = local.Write("a.png", "png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder ? c.folder : "(null)");
        unlink(server.Path(c.remote).c_str());
        EXPECT_TRUE(client.Upload(nullptr, path.c_str(), c.folder, &result));
        EXPECT_EQ(result.Good, 1);
        EXPECT_TRUE(server.HasFile(c.remote));
    }
    EXPECT_EQ(server.List("image"), std::vector<std::string>{"a.png"});
    EXPECT_EQ(server.List("pics/new"), std::vector<std::string>{"a.png"});
}

TEST_F(FtpTest, FolderUploadSendsItsFilesAndSkipsSubFolders)
{
    std::string dir = local.Path() + "/pics";
    MakeDir(dir);
    MakeDir(dir + "/sub");
    local.Write("pics/one.png", "1");
    local.Write("pics/two.png", "22");
    local.Write("pics/sub/deep.png", "3");
    // Either separator, with or without a closing one.
    for (std::string path : {dir, dir + "/", local.Path() + "\\pics\\"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(client.Upload(nullptr, path.c_str(), nullptr, &result));
        EXPECT_EQ(result.Good, 2);
        EXPECT_EQ(result.Bad, 0);
        EXPECT_EQ(server.List("image"), (std::vector<std::string>{"one.png", "two.png"}));
        EXPECT_EQ(server.ReadFile("image/two.png"), "22");
    }
}

TEST_F(FtpTest, WildcardUploadSendsEveryMatch)
{
    std::string dir = local.Path() + "/pics";
    MakeDir(dir);
    for (const char* n : {"a.png", "b.png", "c.png", "d.txt", "ab.png"})
        local.Write(std::string("pics/") + n, n);
    MakeDir(dir + "/folder.png");
    struct Case {
        std::string path;
        std::vector<std::string> arrived;
    } cases[] = {
        {local.Path() + "\\pics\\*.png", {"a.png", "ab.png", "b.png", "c.png"}},
        {dir + "/?.png", {"a.png", "b.png", "c.png"}},
        {dir + "/*.txt", {"d.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        for (const std::string& n : server.List("image"))
            unlink(server.Path("image/" + n).c_str());
        EXPECT_TRUE(client.Upload(nullptr, c.path.c_str(), nullptr, &result));
        EXPECT_EQ(result.Good, static_cast<int>(c.arrived.size()));
        EXPECT_EQ(result.Bad, 0);
        EXPECT_EQ(server.List("image"), c.arrived);
    }
    // A wildcard that matches nothing uploads nothing.
    EXPECT_FALSE(client.Upload(nullptr, (dir + "/*.gif").c_str(), nullptr, &result));
    EXPECT_EQ(result.Good + result.Bad, 0);
}

TEST_F(FtpTest, WildcardWithoutAFolderSearchesTheCurrentFolder)
{
    local.Write("x.png", "x");
    local.Write("y.bmp", "y");
    qortest::ChangeDir here(local.Path());
    EXPECT_TRUE(client.Upload(nullptr, "*.png", nullptr, &result));
    EXPECT_EQ(result.Good, 1);
    EXPECT_EQ(server.List("image"), std::vector<std::string>{"x.png"});
}

// Local paths are the library's cp1251 text, and so are the names on the
// scale's server, where a Cyrillic picture lands under its own name. A
// file whose name cp1251 cannot hold is left out, with its reason.
TEST_F(FtpTest, CyrillicNamesArriveUnderTheirOwnNames)
{
    const std::string dir = local.Path() + "/Картинки";
    MakeDir(dir);
    local.Write("Картинки/яблоко.png", "я");
    local.Write("Картинки/груша.png", "г");
    local.Write("Картинки/日本.png", "j");
    server.MakeDir("Товары");

    EXPECT_TRUE(client.Upload(nullptr, Cp(dir + "/яблоко.png").c_str(), nullptr, &result));
    EXPECT_EQ(result.Good, 1);
    EXPECT_EQ(server.ReadFile("image/яблоко.png"), "я");
    EXPECT_TRUE(server.HasCommand("STOR яблоко.png"));
    EXPECT_TRUE(client.FileExists(Cp("яблоко.png").c_str()));
    EXPECT_FALSE(client.FileExists(Cp("груша.png").c_str()));
    client.CloseSession();

    const std::string skipped = Cp("Файл: ??.png; Ошибка: ") + qor::SystemErrorText(EILSEQ) + "\r\n";
    for (const std::string& path : {dir, dir + "/*.png"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(client.Upload(nullptr, Cp(path).c_str(), Cp("Товары").c_str(), &result));
        EXPECT_EQ(result.Good, 2);
        EXPECT_EQ(result.Bad, 1);
        EXPECT_EQ(Text(), skipped);
        EXPECT_EQ(server.List("Товары"), (std::vector<std::string>{"груша.png", "яблоко.png"}));
    }
    EXPECT_TRUE(client.Upload(nullptr, Cp(dir + "/г*").c_str(), nullptr, &result));
    EXPECT_EQ(result.Good, 1);
    EXPECT_EQ(result.Bad, 0);
    EXPECT_EQ(server.ReadFile("image/груша.png"), "г");

    EXPECT_TRUE(client.Delete(Cp("Товары").c_str(), Cp("я*.png").c_str(), &result));
    EXPECT_EQ(result.Good, 1);
    EXPECT_EQ(server.List("Товары"), std::vector<std::string>{"груша.png"});
}

TEST_F(FtpTest, MissingLocalFileFailsWithTheSystemTextAlone)
{
    std::string path = local.Path() + "/absent.png";
    EXPECT_FALSE(client.Upload(nullptr, path.c_str(), nullptr, &result));
    EXPECT_EQ(result.Good, 0);
    EXPECT_EQ(result.Bad, 1);
    EXPECT_EQ(Text(), "No such file or directory\r\n");
    EXPECT_EQ(client.m_hSession, nullptr);
}

TEST_F(FtpTest, MissingRemoteFolderFailsEveryFile)
{
    std::string one = local.Write("a.png", "a");
    EXPECT_FALSE(client.Upload(nullptr, one.c_str(), "nosuch", &result));
    EXPECT_EQ(result.Good, 0);
    EXPECT_EQ(result.Bad, 1);
    std::string bare = Text();
    ASSERT_GT(bare.size(), 2u);
    EXPECT_EQ(bare.compare(bare.size() - 2, 2, "\r\n"), 0);
    EXPECT_EQ(bare.find(Cp("Файл")), std::string::npos);

    local.Write("b.png", "b");
    EXPECT_FALSE(client.Upload(nullptr, (local.Path() + "/*.png").c_str(), "nosuch", &result));
    EXPECT_EQ(result.Good, 0);
    EXPECT_EQ(result.Bad, 2);
    EXPECT_EQ(Text(), Cp("Файл: a.png; Ошибка: ") + bare + Cp("Файл: b.png; Ошибка: ") + bare);
    EXPECT_FALSE(server.HasFile("nosuch/a.png"));
}

TEST_F(FtpTest, ErrorTextStaysWithin1023AndShorterLinesStillFit)
{
    // Eight lines of about 130 characters fill the text; the ninth does not
    // fit, the short last one does.
    for (char c = 'a'; c <= 'i'; ++c)
        local.Write(std::string(1, c) + std::string(59, 'n') + ".png", "x");
    local.Write("z.png", "z");
    EXPECT_FALSE(client.Upload(nullptr, (local.Path() + "/*.png").c_str(), "nosuch", &result));
    EXPECT_EQ(result.Bad, 10);
    EXPECT_EQ(result.Good, 0);
    std::string text = Text();
    EXPECT_LE(text.size(), 1023u);
    std::vector<std::string> lines = Lines(text);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_LT(lines.size(), 10u);
    EXPECT_EQ(lines.back().compare(0, 11, Cp("Файл: z.png")), 0) << text;
    EXPECT_EQ(text.compare(text.size() - 2, 2, "\r\n"), 0);
}

TEST_F(FtpTest, OverLongErrorLineIsCutTo255AndTheFileCounts)
{
    std::string name = std::string(240, 'L') + ".png";
    local.Write(name, "x");
    EXPECT_FALSE(client.Upload(nullptr, (local.Path() + "/*.png").c_str(), "nosuch", &result));
    EXPECT_EQ(result.Bad, 1);
    EXPECT_EQ(Text().size(), 255u);
    EXPECT_EQ(Text().compare(0, 6 + name.size(), Cp("Файл: ") + name), 0);
}

TEST_F(FtpTest, CombinedRemotePathOver259IsCutAndTheFileCounts)
{
    std::string folder = std::string(100, 'f');
    server.MakeDir(folder);
    std::string name = std::string(200, 'n');
    local.Write(name, "x");
    EXPECT_TRUE(client.Upload(nullptr, (local.Path() + "/n*").c_str(), folder.c_str(), &result));
    EXPECT_EQ(result.Good, 1);
    // 259 characters with the folder and its '/'.
    EXPECT_TRUE(server.HasFile(folder + "/" + name.substr(0, 259 - 101)));
}

TEST_F(FtpTest, RefusedArgumentsEndBeforeAnyConnection)
{
    std::string name63 = std::string(59, 'a') + ".png";
    std::string name64 = std::string(60, 'a') + ".png";
    std::string ok63 = local.Write(name63, "x");
    std::string long64 = local.Write(name64, "x");
    std::string folder127 = std::string(126, 'f');
    std::string folder128 = std::string(127, 'f');
    server.MakeDir(folder127);
    struct Case {
        const char* what;
        const char* host;
        std::string path;
        std::string folder;
    } cases[] = {
        {"empty path", nullptr, "", ""},
        {"file name of 64", nullptr, long64, ""},
        {"wildcard name of 64", nullptr, local.Path() + "/" + std::string(64, '*'), ""},
        {"remote folder of 128", nullptr, ok63, folder128},
        {"host of 16", "127.000.000.0001", ok63, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(&result, 0x5A, sizeof result);
        EXPECT_FALSE(client.Upload(c.host, c.path.c_str(), c.folder.c_str(), &result));
        EXPECT_EQ(result.Good, 0);
        EXPECT_EQ(result.Bad, 0);
        EXPECT_EQ(Text(), "");
        EXPECT_EQ(client.m_hSession, nullptr);
    }
    EXPECT_FALSE(client.Upload(nullptr, nullptr, nullptr, &result));
    EXPECT_FALSE(client.Delete("", "", &result));
    EXPECT_FALSE(client.Delete(nullptr, nullptr, &result));
    EXPECT_FALSE(client.Delete(folder128.c_str(), "*", &result));
    EXPECT_FALSE(client.Delete("", std::string(254, 'm').c_str(), &result)); // "image/" + 254 = 260
    EXPECT_EQ(result.Good + result.Bad, 0);
    EXPECT_FALSE(server.HasCommand("USER"));

    // At the limits everything goes through.
    EXPECT_TRUE(client.Upload(nullptr, ok63.c_str(), folder127.c_str(), &result));
    EXPECT_TRUE(server.HasFile(folder127 + "/" + name63));
    EXPECT_TRUE(client.Upload(nullptr, ok63.c_str(), nullptr, nullptr)); // no result wanted
    EXPECT_FALSE(client.Delete("", std::string(253, 'm').c_str(), &result)); // runs, matches nothing
    EXPECT_TRUE(server.HasCommand("USER"));
}

TEST_F(FtpTest, SetHostTakesAtMost15Characters)
{
    EXPECT_TRUE(client.SetHost("127.000.000.001"));
    EXPECT_FALSE(client.SetHost("127.000.000.0001"));
    EXPECT_FALSE(client.SetHost(nullptr));
    EXPECT_STREQ(client.m_achHost, "127.000.000.001");
}

TEST_F(FtpTest, FileExistsLooksInTheImageFolderAndKeepsTheSession)
{
    EXPECT_FALSE(client.FileExists("a.png"));
    EXPECT_FALSE(client.FileExists("")); // the image folder is empty
    server.PutFile("image/a.png", "a");
    server.PutFile("pics/b.png", "b");
    EXPECT_TRUE(client.FileExists("a.png"));
    EXPECT_TRUE(client.FileExists(""));
    EXPECT_TRUE(client.FileExists("*.png"));
    EXPECT_FALSE(client.FileExists("b.png"));
    EXPECT_FALSE(client.FileExists("a.pn"));
    EXPECT_TRUE(client.FileExists(nullptr)); // as an empty name
    EXPECT_NE(client.m_hSession, nullptr);

    // The upload that follows reuses the session and ends it.
    std::string path = local.Write("c.png", "c");
    EXPECT_TRUE(client.Upload(nullptr, path.c_str(), nullptr, &result));
    EXPECT_EQ(client.m_hSession, nullptr);
    EXPECT_TRUE(client.FileExists("c.png"));
    client.CloseSession();
    EXPECT_EQ(client.m_hSession, nullptr);
}

TEST_F(FtpTest, DeleteByNameAndMask)
{
    server.PutFile("image/a.png", "a");
    server.PutFile("image/b.png", "b");
    server.PutFile("image/c.txt", "c");
    server.MakeDir("image/sub.png");
    server.PutFile("pics/new/d.png", "d");

    EXPECT_TRUE(client.Delete("", "a.png", &result));
    EXPECT_EQ(result.Good, 1);
    EXPECT_EQ(result.Bad, 0);
    EXPECT_EQ(client.m_hSession, nullptr);
    EXPECT_FALSE(server.HasFile("image/a.png"));

    EXPECT_TRUE(client.Delete(nullptr, "*.png", &result)); // skips the folder sub.png
    EXPECT_EQ(result.Good, 1);
    EXPECT_EQ(server.List("image"), (std::vector<std::string>{"c.txt", "sub.png/"}));

    EXPECT_FALSE(client.Delete("", "*.png", &result)); // only a folder matches
    EXPECT_EQ(result.Good + result.Bad, 0);
    EXPECT_FALSE(client.Delete("", "none.png", &result));
    EXPECT_FALSE(client.Delete("nosuch", "*", &result));
    EXPECT_EQ(result.Good + result.Bad, 0);

    EXPECT_TRUE(client.Delete("pics\\new", "d.png", &result));
    EXPECT_FALSE(server.HasFile("pics/new/d.png"));

    EXPECT_TRUE(client.Delete("image/", "*", &result));
    EXPECT_EQ(result.Good, 1);
    EXPECT_EQ(server.List("image"), std::vector<std::string>{"sub.png/"});
}

TEST_F(FtpTest, DeleteFailsWhenAnyFileFailsAndCutsLongNames)
{
    // A remote name of 64 characters or more is cut to 63: that file is not
    // found, so it counts as failed with its line.
    std::string longName = std::string(70, 'q') + ".png";
    server.PutFile("image/" + longName, "q");
    server.PutFile("image/a.png", "a");
    EXPECT_FALSE(client.Delete("", "*.png", &result));
    EXPECT_EQ(result.Good, 1);
    EXPECT_EQ(result.Bad, 1);
    EXPECT_FALSE(server.HasFile("image/a.png"));
    EXPECT_TRUE(server.HasFile("image/" + longName));
    std::string text = Text();
    std::string head = Cp("Файл: ") + longName.substr(0, 63) + Cp("; Ошибка: ");
    EXPECT_EQ(text.compare(0, head.size(), head), 0) << text;
    EXPECT_EQ(text.compare(text.size() - 2, 2, "\r\n"), 0);
}

TEST_F(FtpTest, ServerWithoutMachineListingsIsListedWithList)
{
    FtpServer::Options o;
    o.mlsd = false;
    FtpServer plain(o);
    ASSERT_TRUE(plain.Ok()) << plain.Error();
    plain.Aim(client);
    plain.PutFile("image/with space.png", "s");
    plain.PutFile("image/b.png", "b");
    plain.MakeDir("image/dir.png");
    EXPECT_TRUE(client.FileExists("with space.png"));
    EXPECT_FALSE(client.FileExists("with.png"));
    EXPECT_TRUE(client.Delete("", "*.png", &result));
    EXPECT_EQ(result.Good, 2);
    EXPECT_EQ(result.Bad, 0);
    EXPECT_EQ(plain.List("image"), std::vector<std::string>{"dir.png/"});
    EXPECT_TRUE(plain.HasCommand("LIST"));
}

TEST(FtpLogin, RefusedLoginProducesNoCountsAndKeepsTheCode)
{
    FtpServer::Options o;
    o.password = "another";
    FtpServer server(o);
    ASSERT_TRUE(server.Ok()) << server.Error();
    server.PutFile("image/a.png", "a");
    TempDir local;
    std::string path = local.Write("a.png", "a");
    ftp client;
    server.Aim(client);
    ftp::ResultDataTAG result;

    EXPECT_FALSE(client.Upload(nullptr, path.c_str(), nullptr, &result));
    EXPECT_EQ(result.Good, 0);
    EXPECT_EQ(result.Bad, 0);
    EXPECT_STREQ(result.Text, "");
    EXPECT_EQ(client.m_uiLastError, static_cast<uint32_t>(CURLE_LOGIN_DENIED));
    EXPECT_EQ(client.m_hSession, nullptr);

    client.m_uiLastError = 0;
    EXPECT_FALSE(client.FileExists("a.png"));
    EXPECT_EQ(client.m_uiLastError, static_cast<uint32_t>(CURLE_LOGIN_DENIED));

    client.m_uiLastError = 0;
    EXPECT_FALSE(client.Delete("", "*", &result));
    EXPECT_EQ(result.Good + result.Bad, 0);
    EXPECT_EQ(client.m_uiLastError, 0u); // Delete keeps no code
    EXPECT_TRUE(server.HasFile("image/a.png"));

    // With the server's own password the same calls succeed.
    ASSERT_TRUE(client.SetLogin("qor", "another"));
    EXPECT_TRUE(client.FileExists("a.png"));
    EXPECT_TRUE(client.Upload(nullptr, path.c_str(), nullptr, &result));
}

TEST(FtpLogin, UnreachableOrSilentServerFailsInTime)
{
    TempDir local;
    std::string path = local.Write("a.png", "a");
    ftp client;
    client.SetHost("127.0.0.1");
    client.SetPort(qortest::FreeLoopbackPort());
    ftp::ResultDataTAG result;
    EXPECT_FALSE(client.Upload(nullptr, path.c_str(), nullptr, &result));
    EXPECT_EQ(client.m_uiLastError, static_cast<uint32_t>(CURLE_COULDNT_CONNECT));
    EXPECT_EQ(result.Good + result.Bad, 0);

    // A server that takes the connection and never greets.
    qortest::SilentListener silent;
    ASSERT_GT(silent.Port(), 0);
    client.SetPort(silent.Port());
    client.SetTimeouts(500, 1000);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.FileExists("a.png"));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 5000);
    EXPECT_NE(client.m_uiLastError, 0u);
}

TEST(FtpSessionText, HostsThatCouldChangeTheRequestAreRefused)
{
    qor::FtpSession session;
    ASSERT_TRUE(session.Ready());
    for (const char* host : {"", "a/b", "user@host", "a b", "host?x", "h#1", "a\r\nb"}) {
        SCOPED_TRACE(host);
        EXPECT_FALSE(session.Connect(host, 21, "qor", "pw"));
        EXPECT_EQ(session.LastError(), static_cast<int>(CURLE_URL_MALFORMAT));
        EXPECT_EQ(session.LastErrorText().find("pw"), std::string::npos);
    }
}

TEST(FtpSessionText, WildcardMatch)
{
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.png", "a.png", true},   {"*.png", ".png", true},   {"*.png", "a.png.txt", false},
        {"?.png", "ab.png", false}, {"a*b*c", "aXbYbZc", true}, {"a[1].png", "a[1].png", true},
        {"a[1].png", "a1.png", false}, {"", "x", true},        {"*", "", true},
        {"A.PNG", "a.png", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qor::FtpWildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

} // namespace

// A picture is on the scale when the image folder holds a file of exactly
// its name and its size, in either kind of listing; a pattern is no name.
TEST(FtpFileOfASize, ByNameAndSizeInEitherListing)
{
    for (bool mlsd : {true, false}) {
        SCOPED_TRACE(mlsd ? "MLSD" : "LIST");
        FtpServer::Options o;
        o.mlsd = mlsd;
        FtpServer server(o);
        ASSERT_TRUE(server.Ok()) << server.Error();
        server.PutFile("image/apple.png", "PNG-apple");
        server.PutFile("image/with space.png", "");
        server.PutFile("pics/pear.png", "PNG-pear");
        server.MakeDir("image/dir.png");
        ftp client;
        server.Aim(client);
        EXPECT_TRUE(client.FileExists("apple.png", 9));
        EXPECT_FALSE(client.FileExists("apple.png", 4)) << "a file cut short";
        EXPECT_FALSE(client.FileExists("apple.png", 10));
        EXPECT_TRUE(client.FileExists("with space.png", 0));
        EXPECT_FALSE(client.FileExists("apple.pn", 9));
        EXPECT_FALSE(client.FileExists("*.png", 9));
        EXPECT_FALSE(client.FileExists("pear.png", 8)) << "another folder";
        EXPECT_FALSE(client.FileExists("dir.png", 0));
        EXPECT_FALSE(client.FileExists("dir.png", -1));
        EXPECT_FALSE(client.FileExists("", 0));
        EXPECT_FALSE(client.FileExists(nullptr, 0));
        EXPECT_EQ(server.HasCommand("LIST"), !mlsd);
    }
}
