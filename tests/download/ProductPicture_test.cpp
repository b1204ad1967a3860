// The picture step of the tagged product record, against a real FTP server
// on loopback and the fake scale.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "download/ProductsAccess.h"
#include "support/FtpServer.h"
#include "support/Ports.h"

using namespace qortest;

namespace {

Product WithPicture(const std::string& path, const char* name)
{
    Product p = MakeProduct(1, 5);
    std::snprintf(p.ImagePath, sizeof p.ImagePath, "%s", path.c_str());
    std::snprintf(p.ImageName, sizeof p.ImageName, "%s", name);
    std::snprintf(p.Ingredients, sizeof p.Ingredients, "%s", "flour");
    return p;
}

bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The record's last field is the image name, just before the XOR byte.
void ExpectImageField(const Bytes& record, const std::string& name)
{
    std::string f = ToString(record);
    ASSERT_FALSE(f.empty());
    f.pop_back();
    char len[8];
    std::snprintf(len, sizeof len, "%X", static_cast<unsigned>(name.size()));
    EXPECT_TRUE(EndsWith(f, std::string("F=65.53,") + len + ":" + name)) << f;
}

} // namespace

TEST(ProductPicture, MissingPictureIsUploadedBeforeTheRecord)
{
    FtpServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    TempDir dir;
    std::string local = dir.Write("apple.png", "PNG-apple");
    LinkedDevice s(modelVX20);
    server.Aim(s.dev.m_Ftp);
    // The picture must be on the scale when its record arrives.
    std::atomic<bool> onServerAtRecord{false};
    s.scale.SetHandler([&](const Bytes& request) {
        if (ToString(request).rfind("W02A", 0) == 0)
            onServerAtRecord = server.HasFile("image/apple.png");
        return Reply::Send(TextAccept());
    });

    EXPECT_TRUE(s.dev.SetProduct(WithPicture(local, "apple.png")));
    EXPECT_TRUE(onServerAtRecord);
    EXPECT_EQ(server.ReadFile("image/apple.png"), "PNG-apple");
    auto frames = s.Frames();
    ASSERT_EQ(frames.size(), 2u);
    ExpectImageField(frames[0], "apple.png");
    EXPECT_EQ(s.dev.m_eErr, CQorScaleMk::errNone);
}

TEST(ProductPicture, PictureAlreadyOnTheScaleIsNotSentAgain)
{
    FtpServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    server.PutFile("image/pear.png", "old");
    TempDir dir;
    std::string local = dir.Write("pear.png", "new");
    LinkedDevice s(modelVX60W);
    server.Aim(s.dev.m_Ftp);
    s.AnswerAll(TextAccept());

    EXPECT_TRUE(s.dev.SetProduct(WithPicture(local, "pear.png")));
    EXPECT_EQ(server.ReadFile("image/pear.png"), "old");
    EXPECT_FALSE(server.HasCommand("STOR"));
    auto frames = s.Frames();
    ASSERT_EQ(frames.size(), 2u);
    ExpectImageField(frames[0], "pear.png");
}

TEST(ProductPicture, PictureThatCouldNotBePutStillNamedButTheCallFails)
{
    enum Fault { kLoginRefused, kNoLocalFile, kNoServer, kLongAddress };
    for (Fault fault : {kLoginRefused, kNoLocalFile, kNoServer, kLongAddress}) {
        SCOPED_TRACE(fault);
        FtpServer::Options o;
        if (fault == kLoginRefused)
            o.password = "not-the-scales";
        FtpServer server(o);
        ASSERT_TRUE(server.Ok()) << server.Error();
        TempDir dir;
        std::string local = dir.Write("plum.png", "PNG-plum");
        if (fault == kNoLocalFile)
            local = dir.Path() + "/missing.png";
        LinkedDevice s(modelVX20);
        server.Aim(s.dev.m_Ftp);
        if (fault == kNoServer)
            s.dev.m_Ftp.SetPort(FreeLoopbackPort());
        if (fault == kLongAddress)
            std::snprintf(s.dev.m_ScaleConn.Address, sizeof s.dev.m_ScaleConn.Address, "%s", "127.000.000.0001");
        s.AnswerAll(TextAccept());

        EXPECT_FALSE(s.dev.SetProduct(WithPicture(local, "plum.png")));
        EXPECT_EQ(s.dev.m_eErr, CQorScaleMk::errImageUpload);
        EXPECT_EQ(s.Error(), Cp("Загрузки файла изображения товара."));
        EXPECT_FALSE(server.HasFile("image/plum.png"));
        // The record with its image field and the ingredient piece went.
        auto frames = s.Frames();
        ASSERT_EQ(frames.size(), 2u);
        ExpectImageField(frames[0], "plum.png");
        if (fault == kNoLocalFile) {
            // The upload's own error text goes to the error accumulator.
            ftp::ResultDataTAG direct;
            server.Aim(s.dev.m_Ftp);
            EXPECT_FALSE(s.dev.m_Ftp.Upload(nullptr, local.c_str(), nullptr, &direct));
            EXPECT_EQ(direct.Bad, 1);
            EXPECT_NE(s.ErrorAccum().find(direct.Text), std::string::npos) << direct.Text;
        } else {
            // No file was tried: the FTP client's reason says why.
            EXPECT_NE(s.dev.m_Ftp.LastFailureText()[0], '\0');
            EXPECT_EQ(s.ErrorAccum(), s.dev.m_Ftp.LastFailureText());
        }
        EXPECT_EQ(s.ErrorAccum().find(ftp::kDefaultPassword), std::string::npos);
    }
}

TEST(ProductPicture, ARefusedRecordKeepsThePictureError)
{
    TempDir dir;
    LinkedDevice s(modelVX20);
    s.dev.m_Ftp.SetHost("127.0.0.1");
    s.dev.m_Ftp.SetPort(FreeLoopbackPort());
    s.AnswerAll(TextRefuse(0x80));
    EXPECT_FALSE(s.dev.SetProduct(WithPicture(dir.Path() + "/x.png", "x.png")));
    EXPECT_EQ(s.dev.m_eErr, CQorScaleMk::errImageUpload);
    EXPECT_EQ(s.Frames().size(), 1u);
}

TEST(ProductPicture, NoImageNameMeansNoServerTraffic)
{
    FtpServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    TempDir dir;
    LinkedDevice s(modelVX20);
    server.Aim(s.dev.m_Ftp);
    s.AnswerAll(TextAccept());
    Product p = WithPicture(dir.Write("a.png", "a"), "");
    EXPECT_TRUE(s.dev.SetProduct(p));
    EXPECT_TRUE(server.Commands().empty());
    EXPECT_EQ(ToString(s.Frames()[0]).find("F=65."), std::string::npos);
}

// A picture whose upload a lost link cut short is on the scale under its
// name but not whole: it goes again, whole, before its record; one of the
// local file's size is taken as the picture and not sent.
TEST(ProductPictureSize, ACutPictureIsSentAgain)
{
    for (bool mlsd : {true, false}) {
        SCOPED_TRACE(mlsd ? "MLSD" : "LIST");
        FtpServer::Options o;
        o.mlsd = mlsd;
        FtpServer server(o);
        ASSERT_TRUE(server.Ok()) << server.Error();
        server.PutFile("image/apple.png", "PNG-");
        server.PutFile("image/pear.png", "PNG-PEAR");
        TempDir dir;
        const std::string apple = dir.Write("apple.png", "PNG-apple");
        const std::string pear = dir.Write("pear.png", "PNG-pear");
        LinkedDevice s(modelVX20);
        server.Aim(s.dev.m_Ftp);
        s.AnswerAll(TextAccept());

        EXPECT_TRUE(s.dev.SetProduct(WithPicture(apple, "apple.png")));
        EXPECT_EQ(server.ReadFile("image/apple.png"), "PNG-apple");
        EXPECT_TRUE(server.HasCommand("STOR"));
        EXPECT_TRUE(s.dev.SetProduct(WithPicture(pear, "pear.png")));
        EXPECT_EQ(server.ReadFile("image/pear.png"), "PNG-PEAR") << "of the local size: not sent";
        size_t stores = 0;
        for (const std::string& c : server.Commands())
            stores += c.compare(0, 4, "STOR") == 0;
        EXPECT_EQ(stores, 1u);
        auto frames = s.Frames();
        ASSERT_EQ(frames.size(), 4u);
        ExpectImageField(frames[0], "apple.png");
        ExpectImageField(frames[2], "pear.png");
        EXPECT_EQ(s.dev.m_eErr, CQorScaleMk::errNone);
    }
}
