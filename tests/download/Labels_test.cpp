// Label templates: file checks, the label header and data frames and the
// images in 512-byte chunks, against template files built in a temporary
// folder and a fake scale.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "download/KeysLabelsAccess.h"
#include "support/FakeScale.h"
#include "support/TempDir.h"
#include "support/UnreadableFiles.h"

using qortest::Bytes;
using qortest::Cp;
using qortest::FakeScale;
using qortest::Reply;

namespace {

// Builds label template files byte by byte, lets LabelLoad send them to a fake scale and compares
// the frames that arrive with frames put together here. Template::Build makes the bytes, the
// fixture's Write stores them in a folder of the test's own, and Connect opens the device and then
// sets the model. Replies have to be queued or a handler set before LabelLoad runs, because the
// upload waits for an answer to go on. Expected frames come from DataFrame, TitleFrame and
// ChunkFrame, which all close through TextFrame.
void Put16(Bytes& f, size_t at, uint16_t v)
{
    f[at] = static_cast<uint8_t>(v);
    f[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Low byte first whatever the host's order: 9000, or 0x2328, is stored as 28 23 00 00. The buffer
// must already reach at + 4.
void Put32(Bytes& f, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        f[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    // Without the i >> 8 term the bytes would repeat every 256, and all 512-byte chunks would look
    // alike. With it byte 512 differs from byte 0 by 2, so a swapped or repeated chunk is noticed.
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

struct Image {
    Bytes bytes;
    uint16_t number, width, height;
};

// A template file: the maker tag, label number, size, name, label data
// from 128 and the images after the 4224-byte minimum.
struct Template {
    // The accepted label numbers lie between the refused 50 and 100; the tests load 51 and 99.
    uint16_t label = 51;
    uint16_t width = 0x0190;
    uint16_t height = 0x00C8;
    std::string name = "ABC";
    Bytes data = Pattern(0x123, 1);
    std::vector<Image> images;
    size_t minSize = 4224;

    // Returns a file that passes the checks as long as the fields are within limits; the refusal
    // tests then damage single bytes of it.
    Bytes Build() const
    {
        // Short label data is padded with zeros to the minimum. The default 291 bytes end at 419,
        // so the file is 4224 bytes long.
        size_t size = 128 + data.size();
        if (size < minSize)
            size = minSize;
        Bytes f(size, 0);
        // The byte after the tag, at 11, stays zero from the fill, and the loader checks it too.
        std::memcpy(&f[8], "QOR", 3);
        Put16(f, 26, label);
        Put16(f, 28, width);
        Put16(f, 30, height);
        // The field holds 16 bytes and a full one has no terminator; a longer name is cut here.
        std::memcpy(&f[32], name.data(), name.size() < 16 ? name.size() : 16);
        Put32(f, 48, static_cast<uint32_t>(data.size()));
        std::copy(data.begin(), data.end(), f.begin() + 128);
        for (size_t i = 0; i < images.size(); ++i) {
            // An entry takes 14 bytes: offset, size, number, width, height. From 58 there is room
            // for five before the label data at 128; a sixth would overwrite it.
            size_t entry = 58 + 14 * i;
            // The current end of the file is where this image will start, so the offset must be
            // taken before the insert below. The first image of a default template gets 4224.
            Put32(f, entry, static_cast<uint32_t>(f.size()));
            Put32(f, entry + 4, static_cast<uint32_t>(images[i].bytes.size()));
            Put16(f, entry + 8, images[i].number);
            Put16(f, entry + 10, images[i].width);
            Put16(f, entry + 12, images[i].height);
            f.insert(f.end(), images[i].bytes.begin(), images[i].bytes.end());
        }
        return f;
    }
};

// The closing byte is the XOR of the body alone; header and colon do not count. An empty body
// gives 0.
Bytes TextFrame(const std::string& header, const Bytes& body)
{
    Bytes f = qortest::ToBytes(header + ":");
    uint8_t x = 0;
    for (uint8_t b : body) {
        f.push_back(b);
        x ^= b;
    }
    f.push_back(x);
    return f;
}

// Four digits are a minimum width, so values must stay within 0xFFFF to keep the frame's layout.
std::string Hex4(unsigned v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
}

// Body lengths of label frames have three digits, which caps a body at 0xFFF or 4095 bytes.
std::string Hex3(unsigned v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%03X", v);
    return b;
}

// The part number is fixed at 1 because label data is never split over frames.
Bytes DataFrame(unsigned label, const Bytes& data)
{
    Bytes body = qortest::ToBytes("N=0001.D=" + Hex4(static_cast<unsigned>(data.size())) + ":");
    body.insert(body.end(), data.begin(), data.end());
    return TextFrame("W06F" + Hex4(label) + ",0102L" + Hex3(static_cast<unsigned>(body.size())), body);
}

Bytes TitleFrame(unsigned image, unsigned width, unsigned height)
{
    Bytes body = qortest::ToBytes("W=" + Hex4(width) + ".H=" + Hex4(height) + ".");
    return TextFrame("W06F" + Hex4(image) + ",0201L" + Hex3(static_cast<unsigned>(body.size())), body);
}

// Chunks count from 1, and at + n must not pass the end of bytes. The length in the header
// includes the 14 characters in front of the data.
Bytes ChunkFrame(unsigned image, unsigned chunk, const Bytes& bytes, size_t at, size_t n)
{
    Bytes body = qortest::ToBytes("N=" + Hex4(chunk) + ".D=" + Hex4(static_cast<unsigned>(n)) + ":");
    body.insert(body.end(), bytes.begin() + at, bytes.begin() + at + n);
    return TextFrame("W06F" + Hex4(image) + ",0202L" + Hex3(static_cast<unsigned>(body.size())), body);
}

// ErrorGet fills the buffer with the message and returns the code; tests that need only the code
// pass null.
std::string ErrText(CQorScaleMk& d)
{
    char out[1024] = {};
    d.ErrorGet(out);
    return out;
}

class LabelLoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = ::testing::TempDir() + "labelsXXXXXX";
        // mkdtemp writes the final name into its argument, so it needs a writable, zero-terminated
        // copy of the pattern.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir = buf.data();
    }
    void TearDown() override
    {
        for (auto& p : files)
            std::remove(p.c_str());
        // Just one test makes this subfolder; elsewhere the call fails and is ignored. It must go
        // before the parent, since rmdir removes only empty folders.
        rmdir((dir + "/sub").c_str());
        rmdir(dir.c_str());
    }
    std::string Write(const Bytes& bytes)
    {
        // The count of files written so far makes the name unique, which relies on the path being
        // added to the list below.
        std::string path = dir + "/t" + std::to_string(files.size()) + ".lbl";
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            if (!bytes.empty()) {
                EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
            }
            std::fclose(f);
        }
        files.push_back(path);
        return path;
    }
    // The model is set after opening, so it holds whatever OpenDevice does to it. A failed ASSERT
    // leaves only this helper, not the calling test.
    void Connect(eModels model)
    {
        ASSERT_TRUE(d.OpenDevice(scale.Address(), scale.Port()));
        KeysLabels::SetModelInUse(d, model);
    }
    // Answers what the pushed replies do not cover: replies queued with Push are used up first.
    void AcceptAll()
    {
        scale.SetHandler([](const Bytes&) { return Reply::Send(qortest::TextAccept()); });
    }
    std::vector<Bytes> Sent()
    {
        std::vector<Bytes> out;
        for (auto& r : scale.Requests())
            out.push_back(r.bytes);
        return out;
    }

    std::string dir;
    std::vector<std::string> files;
    // Declared before the device, so it is destroyed after it and the device can still close
    // against a live peer.
    FakeScale scale;
    CQorScaleMk d;
};

TEST_F(LabelLoadTest, BadFilesAreRefusedBeforeAnythingIsSent)
{
    struct Case {
        const char* name;
        Bytes file;
        int error;
    };
    // Each row starts from a fresh valid template, so its one change is the reason for the
    // refusal.
    auto with = [](auto change) {
        Template t;
        Bytes f = t.Build();
        change(f);
        return f;
    };
    // Patches the first image entry, whose offset is at 58 and size at 62.
    auto imageEntry = [](uint32_t offset, uint32_t size) {
        return [=](Bytes& f) {
            Put32(f, 58, offset);
            Put32(f, 62, size);
        };
    };
    Template longData;
    // 128 + 4082 is still below the 4224-byte minimum, so the file is complete and only the data's
    // length is at fault.
    longData.data = Pattern(4082, 3);
    Template secondTooLarge;
    // The first image is fine: all entries must be checked before the header goes out, not one by
    // one during the upload.
    secondTooLarge.images = {{Pattern(10, 1), 1, 1, 1}, {Pattern(8193, 2), 2, 1, 1}};
    Bytes shortFile = Template().Build();
    shortFile.resize(4223);
    const size_t size = Template().Build().size();

    // The 8193-byte image at 200 also runs past the end, yet the size error is expected, so the
    // size limit is tested before the range. In the wrapping row 0xFFFFFFF0 + 0x20 is 0x10 in 32
    // bits, which would pass a plain 32-bit end check. The row before it ends at 4124 + 101 =
    // 4225, one past the file.
    const Case cases[] = {
        {"one byte short", shortFile, CQorScaleMk::errLabelFormat},
        {"empty file", Bytes(), CQorScaleMk::errLabelFormat},
        {"tag", with([](Bytes& f) { f[9] = 'o'; }), CQorScaleMk::errLabelFormat},
        {"tag's zero byte", with([](Bytes& f) { f[11] = 'X'; }), CQorScaleMk::errLabelFormat},
        {"label 50", with([](Bytes& f) { Put16(f, 26, 50); }), CQorScaleMk::errLabelFormat},
        {"label 100", with([](Bytes& f) { Put16(f, 26, 100); }), CQorScaleMk::errLabelFormat},
        {"label 0", with([](Bytes& f) { Put16(f, 26, 0); }), CQorScaleMk::errLabelFormat},
        {"label 51 in the high byte", with([](Bytes& f) { Put16(f, 26, 51 << 8); }), CQorScaleMk::errLabelFormat},
        {"data beyond the end", with([&](Bytes& f) { Put32(f, 48, static_cast<uint32_t>(size - 128 + 1)); }),
         CQorScaleMk::errLabelFormat},
        {"data length 0xFFFFFFFF", with([](Bytes& f) { Put32(f, 48, 0xFFFFFFFF); }), CQorScaleMk::errLabelFormat},
        {"label data of 4082 bytes", longData.Build(), CQorScaleMk::errLabelFormat},
        {"image of 8193 bytes", with(imageEntry(200, 8193)), CQorScaleMk::errImageTooLarge},
        {"image beyond the end", with(imageEntry(static_cast<uint32_t>(size - 100), 101)),
         CQorScaleMk::errLabelFormat},
        {"image offset wraps", with(imageEntry(0xFFFFFFF0u, 0x20)), CQorScaleMk::errLabelFormat},
        {"second image too large", secondTooLarge.Build(), CQorScaleMk::errImageTooLarge},
    };
    Connect(modelVX20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the code so that a row cannot pass on the error of the one before.
        KeysLabels::ErrorSet(d, 0);
        EXPECT_FALSE(d.LabelLoad(Write(c.file).c_str()));
        EXPECT_EQ(d.ErrorGet(nullptr), c.error);
    }
    EXPECT_EQ(ErrText(d), Cp("Слишком большое изображение (не более 8192 байт)."));

    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
    const std::string missing[] = {dir + "/none.lbl", dir + "/sub", ""};
    for (const std::string& p : missing) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(d.LabelLoad(p.c_str()));
        EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errFileNotFound);
        EXPECT_EQ(ErrText(d), Cp("Файл не найден."));
    }
    EXPECT_FALSE(d.LabelLoad(nullptr));
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errFileNotFound);

    // Gives a frame still on its way time to arrive before the count is read.
    usleep(20000);
    EXPECT_EQ(scale.RequestCount(), 0u);
}

TEST_F(LabelLoadTest, ModelsWithoutLabelTemplates)
{
    std::string path = Write(Template().Build());
    Connect(modelVX40EStat);
    EXPECT_FALSE(d.LabelLoad(path.c_str()));
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errNotSupported);
    EXPECT_EQ(ErrText(d), Cp("Не поддерживается для модели VX40E Stat"));
    KeysLabels::SetModelInUse(d, modelUnknown);
    // The path does not exist, yet the model error wins: the model is checked before the file is
    // opened.
    EXPECT_FALSE(d.LabelLoad("/nonexistent/file"));
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errUnknownModel);
    EXPECT_EQ(scale.RequestCount(), 0u);
}

TEST_F(LabelLoadTest, SmallestTemplateSendsHeaderAndData)
{
    Template t;
    t.width = 0x0190; // stored as 0x90 0x01: the header's numbers are unsigned
    Bytes file = t.Build();
    ASSERT_EQ(file.size(), 4224u);
    // Later image entries count for nothing once the first offset is 0.
    Put32(file, 72, 300);
    // 9000 is over the 8192-byte image limit, so the load would fail if this entry were read.
    Put32(file, 76, 9000);
    AcceptAll();
    Connect(modelVX20);
    EXPECT_TRUE(d.LabelLoad(Write(file).c_str()));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    // 0033 is label 51, S=0123 the 291 data bytes and 01B the 27 characters of the body, whose XOR
    // is the 0x25 added below.
    Bytes header = qortest::ToBytes("W06F0033,0101L01B:S=0123.W=0190.H=00C8.Z=ABC.");
    header.push_back(0x25);
    EXPECT_EQ(qortest::Hex(sent[0]), qortest::Hex(header));
    EXPECT_EQ(sent[1], DataFrame(51, t.data));
    // 0x131 is 305: 14 characters for part number and size, then 291 data bytes.
    EXPECT_EQ(qortest::ToString(Bytes(sent[1].begin(), sent[1].begin() + 32)),
              "W06F0033,0102L131:N=0001.D=0123:");
    EXPECT_EQ(d.ErrorGet(nullptr), 0);
}

TEST_F(LabelLoadTest, BothTextModelsSendTheSameFrames)
{
    Template t;
    t.label = 99;
    t.name = "0123456789ABCDEFGHIJ"; // only the 16 bytes of the field go out
    t.data = Pattern(40, 9);
    t.images = {{Pattern(3, 4), 0x1234, 8, 9}};
    std::string path = Write(t.Build());
    AcceptAll();
    Connect(modelVX20);
    EXPECT_TRUE(d.LabelLoad(path.c_str()));
    auto vx20 = Sent();
    // Empties the record of requests so that the second upload can be compared by itself.
    scale.ClearReceived();
    KeysLabels::SetModelInUse(d, modelVX60W);
    EXPECT_TRUE(d.LabelLoad(path.c_str()));
    auto vx60 = Sent();
    EXPECT_EQ(vx20, vx60);
    ASSERT_EQ(vx20.size(), 4u);
    // 028 and 0028 are equal by coincidence: the body is 21 + 19 = 40 characters, and the label
    // data is 40 bytes as well.
    EXPECT_EQ(qortest::ToString(vx20[0]).substr(0, 58),
              "W06F0063,0101L028:S=0028.W=0190.H=00C8.Z=0123456789ABCDEF.");
    EXPECT_EQ(vx20[0].size(), 59u);
    EXPECT_EQ(vx20[2], TitleFrame(0x1234, 8, 9));
    EXPECT_EQ(vx20[3], ChunkFrame(0x1234, 1, t.images[0].bytes, 0, 3));
}

TEST_F(LabelLoadTest, ImagesGoInChunksOf512AfterTheirTitle)
{
    Template t;
    // 1024 bytes fill two chunks exactly, with no empty third one; 1025 need a third chunk of one
    // byte. The empty image gets neither title nor chunk.
    t.images = {{Pattern(1024, 5), 7, 0x40, 0x20}, {Pattern(1025, 6), 8, 0x100, 0x80}, {Bytes(), 9, 1, 1}};
    AcceptAll();
    Connect(modelVX20);
    EXPECT_TRUE(d.LabelLoad(Write(t.Build()).c_str()));
    auto sent = Sent();
    const Bytes& a = t.images[0].bytes;
    const Bytes& b = t.images[1].bytes;
    std::vector<Bytes> expected = {
        DataFrame(51, t.data),
        TitleFrame(7, 0x40, 0x20),
        ChunkFrame(7, 1, a, 0, 512),
        ChunkFrame(7, 2, a, 512, 512),
        TitleFrame(8, 0x100, 0x80),
        ChunkFrame(8, 1, b, 0, 512),
        ChunkFrame(8, 2, b, 512, 512),
        ChunkFrame(8, 3, b, 1024, 1),
    };
    ASSERT_EQ(sent.size(), 1 + expected.size()); // the header first; nothing for the empty image
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(sent[i + 1], expected[i]) << "frame " << i + 1;
    // 0x20E is 526, a full chunk of 512 plus the 14 characters before it.
    EXPECT_EQ(qortest::ToString(Bytes(sent[4].begin(), sent[4].begin() + 32)),
              "W06F0007,0202L20E:N=0002.D=0200:");
    // 18 characters up to the header's colon, 14 before the data, 1 data byte and the XOR byte.
    EXPECT_EQ(sent[8].size(), 34u);
}

TEST_F(LabelLoadTest, RefusedChunkSkipsTheRestOfItsImageOnly)
{
    Template t;
    // 1536 bytes make three chunks; the third must never go out once the second is refused.
    t.images = {{Pattern(1536, 1), 1, 10, 10}, {Pattern(100, 2), 2, 20, 20}};
    Connect(modelVX20);
    for (int i = 0; i < 4; ++i) // header, data, title, chunk 1
        scale.Push(Reply::Send(qortest::TextAccept()));
    scale.Push(Reply::Send(qortest::TextRefuse(0x80))); // chunk 2
    AcceptAll();
    // The call returns false although the second image went through.
    EXPECT_FALSE(d.LabelLoad(Write(t.Build()).c_str()));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[4], ChunkFrame(1, 2, t.images[0].bytes, 512, 512));
    EXPECT_EQ(sent[5], TitleFrame(2, 20, 20));
    EXPECT_EQ(sent[6], ChunkFrame(2, 1, t.images[1].bytes, 0, 100));
    // The refusal's error stays through the later accepted frames.
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errValueRange);
}

TEST_F(LabelLoadTest, RefusedLabelFramesEndTheUpload)
{
    Template t;
    t.images = {{Pattern(8192, 1), 1, 10, 10}}; // the largest image passes the checks
    std::string path = Write(t.Build());
    Connect(modelVX60W);
    // The answer to the header. Unlike a refused image chunk, it stops everything, so one request
    // is all the scale sees.
    scale.Push(Reply::Send(qortest::TextRefuse(0x99)));
    EXPECT_FALSE(d.LabelLoad(path.c_str()));
    EXPECT_EQ(scale.RequestCount(), 1u);
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errMemoryEnded);

    scale.ClearReceived();
    scale.Push(Reply::Send(qortest::TextAccept()));
    // Now the header passes and the label data is refused; no image title may follow.
    scale.Push(Reply::Send(qortest::TextRefuse(0xFE)));
    EXPECT_FALSE(d.LabelLoad(path.c_str()));
    EXPECT_EQ(scale.RequestCount(), 2u);
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errChecksum);
}

TEST_F(LabelLoadTest, LabelDataGoesInOneFrameUpTo4081Bytes)
{
    AcceptAll();
    Connect(modelVX20);
    // With no label data at all the data frame is still sent, with size 0000.
    for (size_t n : {size_t(0), size_t(607), size_t(608), size_t(3039), size_t(3040), size_t(4081)}) {
        SCOPED_TRACE(n);
        scale.ClearReceived();
        Template t;
        t.data = Pattern(n, static_cast<uint8_t>(n));
        EXPECT_TRUE(d.LabelLoad(Write(t.Build()).c_str()));
        auto sent = Sent();
        ASSERT_EQ(sent.size(), 2u);
        // 18 header bytes with the colon, 14 before the data and 1 XOR byte make the 33.
        EXPECT_EQ(sent[1].size(), 33 + n);
        EXPECT_EQ(sent[1], DataFrame(51, t.data));
    }
    auto last = Sent();
    ASSERT_EQ(last.size(), 2u);
    // 4081 + 14 is 4095, the largest length three hex digits can hold; this is where the limit on
    // label data comes from.
    EXPECT_EQ(qortest::ToString(Bytes(last[1].begin(), last[1].begin() + 32)), "W06F0033,0102LFFF:N=0001.D=0FF1:");
}

// Only a regular file is a template: a pipe, a device or a folder is
// refused at once, never waited on, and nothing goes out.
class LabelLoadUnreadable : public LabelLoadTest, public ::testing::WithParamInterface<qortest::UnreadableKind> {};

TEST_P(LabelLoadUnreadable, IsAFileNotFoundAtOnce)
{
    if (qortest::RanUnprivileged(GetParam()))
        return;
    // In a folder of its own, removed with whatever the kind leaves in it.
    const qortest::TempDir scratch;
    const qortest::UnreadableFile file = qortest::MakeUnreadable(GetParam(), scratch.Path());
    Connect(modelVX20);
    // Starts as true, so a load that never finished cannot pass for a refusal.
    bool loaded = true;
    EXPECT_TRUE(qortest::ReturnsWithin(1000, file, [&] { loaded = d.LabelLoad(file.path.c_str()); }));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errFileNotFound);
    EXPECT_EQ(scale.RequestCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LabelLoadUnreadable, qortest::AllUnreadableKinds(), qortest::UnreadableName);

TEST_F(LabelLoadTest, ImageSendChecksItsChunk)
{
    Connect(modelVX20);
    Bytes big(513, 1);
    // One byte over the chunk size is refused, as is a null pointer with a length; neither sends a
    // title.
    EXPECT_FALSE(KeysLabels::ImageSend(d, big.data(), 513, 1, 1, 1, 1));
    EXPECT_FALSE(KeysLabels::ImageSend(d, nullptr, 5, 2, 1, 1, 1));
    EXPECT_EQ(scale.RequestCount(), 0u);
    // A later chunk goes without a title.
    scale.Push(Reply::Send(qortest::TextAccept()));
    // Width and height travel only in the title that goes before chunk 1, so here they appear
    // nowhere in the frame.
    EXPECT_TRUE(KeysLabels::ImageSend(d, big.data(), 512, 3, 0xABCD, 1, 1));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], ChunkFrame(0xABCD, 3, big, 0, 512));
}

} // namespace
