// Product images: the image link records and the front ends of the image
// folder client, against the fake scale and a real FTP server on loopback.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "download/ProductsAccess.h"
#include "support/FtpServer.h"

using namespace qortest;

// Drives the image calls of the device class and checks both places their effects show: the frames
// that reach the fake scale and the files in the FTP server's folders. SetProductImage needs the
// scale alone. SetImage uses both in a fixed order, file first and link record second, so a failed
// upload must leave the scale untouched. ImageLoad and ImageDel talk to the FTP server only and
// report through a result structure that the caller may leave out.
TEST(ProductImage, LinkRecordCarriesDepartmentPluAndName)
{
    LinkedDevice s(modelVX60W);
    s.AnswerAll(TextAccept());
    Product p = MakeProduct(1, 42);
    std::snprintf(p.ImageName, sizeof p.ImageName, "%s", "a.png");
    // Name1 and Price are filled in so that the byte comparison below would show them if they
    // slipped into the record.
    std::snprintf(p.Name1, sizeof p.Name1, "%s", "not sent");
    p.Price = 100;
    EXPECT_TRUE(s.dev.SetProductImage(p));

    Bytes body;
    Append(body, "F=01.57,2:");
    AppendLE(body, 1, 2);
    Append(body, "F=02.4C,4:");
    AppendLE(body, 42, 4);
    Append(body, "F=65.53,5:a.png");
    auto frames = s.Frames();
    ASSERT_EQ(frames.size(), 1u);
    // The body is 12 bytes for the department, 14 for the PLU and 15 for the name, 41 or 0x29 in
    // all, as the header's L0029 says. With the 17 header characters that leaves two bytes for the
    // framing.
    EXPECT_EQ(frames[0].size(), 60u);
    EXPECT_EQ(Hex(frames[0]), Hex(TextFrame("W02A0002A,01L0029", body)));
}

TEST(ProductImage, RefusedBeforeAnythingIsSent)
{
    struct Case {
        eModels model;
        const char* name;
        CQorScaleMk::eErr err;
    } cases[] = {
        {modelVX20, "", CQorScaleMk::errNone},
        {modelVX40EStat, "a.png", CQorScaleMk::errNotSupported},
        {modelVX40EDyn, "a.png", CQorScaleMk::errNotSupported},
        {modelUnknown, "a.png", CQorScaleMk::errUnknownModel},
        {modelUnknown, "", CQorScaleMk::errNone}, // the name is tested first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + c.name);
        LinkedDevice s(c.model);
        // The scale would accept anything, so a false result can only come from the device's own
        // checks.
        s.AnswerAll(TextAccept());
        Product p = MakeProduct(1, 42);
        std::snprintf(p.ImageName, sizeof p.ImageName, "%s", c.name);
        EXPECT_FALSE(s.dev.SetProductImage(p));
        EXPECT_EQ(s.dev.m_eErr, c.err);
        if (c.err == CQorScaleMk::errNotSupported) {
            EXPECT_EQ(s.Error(), Cp("Не поддерживается для модели ") +
                                     (c.model == modelVX40EStat ? "VX40E Stat" : "VX40E Dyn"));
        }
        EXPECT_EQ(s.scale.RequestCount(), 0u);
    }
}

TEST(ProductImage, NameWithoutItsNulIsCutAtTheFieldsLastByte)
{
    LinkedDevice s(modelVX20);
    s.AnswerAll(TextAccept());
    Product p = MakeProduct(1, 1);
    // Fills the whole field and leaves no terminator; the device must stop by itself at 63
    // characters.
    std::memset(p.ImageName, 'q', sizeof p.ImageName);
    EXPECT_TRUE(s.dev.SetProductImage(p));
    std::string f = ToString(s.Frames().at(0));
    // Counts back from the end: 1 closing byte, 63 name bytes, then the 11 characters of the field
    // head, where 3F is 63 in hex.
    EXPECT_EQ(f.substr(f.size() - 1 - 8 - 3 - 63), "F=65.53,3F:" + std::string(63, 'q') + f.back());
}

TEST(SetImage, UploadsThenLinksWithDecimalDigitBytes)
{
    FtpServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    TempDir dir;
    std::string local = dir.Write("cake.jpg", "JPEG-cake");
    LinkedDevice s(modelVX20);
    server.Aim(s.dev.m_Ftp);
    s.AnswerAll(TextAccept());

    EXPECT_TRUE(s.dev.SetImage(0, 123, local.c_str()));
    EXPECT_EQ(server.ReadFile("image/cake.jpg"), "JPEG-cake");

    Bytes body;
    Append(body, "F=01.57,2:");
    AppendLE(body, 1, 2);
    Append(body, "F=02.4C,3:");
    // SetImage sends the PLU as one byte per decimal digit, so 123 becomes 1, 2, 3 with length 3,
    // while SetProductImage sends four little-endian bytes. The header still carries it in hex, as
    // 0007B.
    body.insert(body.end(), {1, 2, 3});
    // Only the file name goes into the record, without its local folder.
    Append(body, "F=65.53,8:cake.jpg");
    auto frames = s.Frames();
    ASSERT_EQ(frames.size(), 1u);
    char header[32];
    std::snprintf(header, sizeof header, "W02A0007B,01L%04X", static_cast<unsigned>(body.size()));
    EXPECT_EQ(Hex(frames[0]), Hex(TextFrame(header, body)));
}

TEST(SetImage, FailuresSendNoRecord)
{
    FtpServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    TempDir dir;
    std::string local = dir.Write("pie.jpg", "JPEG-pie");
    // The file exists, so this row fails for its 64-character name and not for a missing file.
    std::string longName = dir.Write(std::string(64, 'n'), "x");
    struct Case {
        eModels model;
        unsigned plu;
        std::string path;
        CQorScaleMk::eErr err;
    } cases[] = {
        {modelVX20, 123, dir.Path() + "/missing.jpg", CQorScaleMk::errNone}, // upload failed
        {modelVX20, 10000000, local, CQorScaleMk::errNone},                  // 8 digits
        {modelVX20, 123, longName, CQorScaleMk::errNone},                    // name over 63
        {modelVX40EDyn, 123, local, CQorScaleMk::errNotSupported},
        {static_cast<eModels>(6), 123, local, CQorScaleMk::errUnknownModel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.plu));
        LinkedDevice s(c.model);
        server.Aim(s.dev.m_Ftp);
        s.AnswerAll(TextAccept());
        EXPECT_FALSE(s.dev.SetImage(0, c.plu, c.path.c_str()));
        EXPECT_EQ(s.dev.m_eErr, c.err);
        EXPECT_EQ(s.scale.RequestCount(), 0u);
    }
    // The server is shared by all rows, so this covers the whole loop: a PLU, name or model that
    // is refused is refused before the upload starts.
    EXPECT_FALSE(server.HasCommand("STOR"));
}

TEST(ImageFrontEnds, LoadAndDeleteHandTheWholeResultOver)
{
    FtpServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    TempDir dir;
    std::string local = dir.Write("one.png", "1");
    CQorScaleMk dev;
    server.Aim(dev.m_Ftp);
    std::snprintf(dev.m_ScaleConn.Address, sizeof dev.m_ScaleConn.Address, "%s", "127.0.0.1");
    // Plants an old error to show that a good load resets it to errNone.
    Products::ErrorSet(dev, CQorScaleMk::errChecksum);

    ftp::ResultDataTAG r;
    // The fill pattern makes a field that the call leaves unwritten stand out.
    std::memset(&r, 0x55, sizeof r);
    EXPECT_TRUE(dev.ImageLoad(nullptr, local.c_str(), &r));
    EXPECT_EQ(r.Good, 1);
    EXPECT_EQ(r.Bad, 0);
    EXPECT_STREQ(r.Text, "");
    EXPECT_EQ(server.ReadFile("image/one.png"), "1");
    EXPECT_EQ(dev.m_eErr, CQorScaleMk::errNone);

    std::memset(&r, 0x55, sizeof r);
    // An empty file name fails without counting as a bad file, yet both counters are still
    // written.
    EXPECT_FALSE(dev.ImageDel("", "", &r));
    EXPECT_EQ(r.Good, 0);
    EXPECT_EQ(r.Bad, 0);

    // A null folder means the image folder, as it did for the load.
    EXPECT_TRUE(dev.ImageDel(nullptr, "one.png", &r));
    EXPECT_EQ(r.Good, 1);
    EXPECT_FALSE(server.HasFile("image/one.png"));

    // A failed file is in the result only, never a device error.
    std::memset(&r, 0x55, sizeof r);
    EXPECT_FALSE(dev.ImageLoad("", (dir.Path() + "/missing.png").c_str(), &r));
    EXPECT_EQ(r.Bad, 1);
    EXPECT_EQ(dev.m_eErr, CQorScaleMk::errNone);
    // No result area: nothing is written anywhere.
    EXPECT_TRUE(dev.ImageLoad(nullptr, local.c_str(), nullptr));
}

TEST(ImageFrontEnds, OverlongScaleAddressKeepsTheStoredOne)
{
    FtpServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    TempDir dir;
    std::string local = dir.Write("two.png", "2");
    CQorScaleMk dev;
    server.Aim(dev.m_Ftp);
    // At 16 characters this is one longer than the longest dotted IPv4 address. The transfers
    // below still reach the server, so the address already held by the FTP client stays in use.
    std::snprintf(dev.m_ScaleConn.Address, sizeof dev.m_ScaleConn.Address, "%s", "127.000.000.0001");
    server.MakeDir("pics/new");
    ftp::ResultDataTAG r;
    // The backslash is turned into a slash: the file lands in pics/new.
    EXPECT_TRUE(dev.ImageLoad("pics\\new", local.c_str(), &r));
    EXPECT_EQ(server.ReadFile("pics/new/two.png"), "2");
    // Here the name is a pattern, and it removes the file without naming it.
    EXPECT_TRUE(dev.ImageDel("pics/new", "*", &r));
    EXPECT_FALSE(server.HasFile("pics/new/two.png"));
}
