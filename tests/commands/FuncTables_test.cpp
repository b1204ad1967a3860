// Func commands of products and store tables, run as command documents
// against the loopback fake scale: what each command sends, and how the
// run counts and reports it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands/FuncAccess.h"

using namespace qortest;
using namespace qortest::functest;

namespace {

// Each row pairs one func element with the exact bytes the fake scale must receive for it. A test
// joins the elements into one document, RunDoc executes it through a CQorScaleMk, and Frames gives
// back what the scale got, to be compared with the rows by position. The order of rows is
// therefore the order of sending, and a row added in the middle must stand where its frame is
// sent.
struct Command {
    // In the binary table an empty element marks a further frame of the command in the row above
    // it.
    std::string element; // the func element without "  " and "/>"
    // An empty frame, used in the binary table, means that the command must send nothing.
    std::string frame;   // what reaches the scale
};

// Closes every element itself, so a row has to end inside its tag. It does not skip empty
// elements: one would become a bare "/>" in the document, which is why the binary test, having
// such a row, builds its text by hand.
std::string Document(const FakeScale& scale, int model, const std::vector<Command>& commands)
{
    // The setup element comes first, so that the commands after it run with this scale and model.
    std::string doc = SetupElement(scale, model);
    for (const Command& c : commands)
        doc += "  " + c.element + "/>\r\n";
    return doc;
}

// The fields that follow the text in a msgscroll frame, the same whatever the element says here.
// They are 70 characters long; with "E=01.S=02.Hi", 12 more, the data has 82 bytes, which is the
// 052 (hex) in the expected header.
const char kScrollTail[] = "A=00.B=1.w=00.h=000000.i=000000.j=000000.k=000000.o=00.p=00.q=00.r=04.";

} // namespace

// Every row here succeeds and sends exactly one frame, so the number of rows serves as the
// expected count of good commands and of frames alike.
TEST(FuncTables, EveryTableOnATextScale)
{
    FakeScale scale;
    scale.SetHandler(TextScale);
    CQorScaleMk d;
    // The hex number after L counts the data bytes after the colon and must be recomputed when a
    // row's text changes. "D=04.Milk" is 9 bytes, hence L009; groupandorigin has four 10-character
    // field heads and 2+4+2+2 bytes of raw values, 50 in all, hence L0032. Inside the data, each
    // text has its own two-digit hex length in front. The deletion frames carry the PLU in hex,
    // 999999 being 0F423F, and leave the department out.
    const std::vector<Command> commands = {
        // A format attribute is no part of the group's name.
        {"<func name=\"group\" inumber=\"1\" sname=\"Milk\" format=\"1\"", TextFrame("W20F02,0001L009:", "D=04.Milk")},
        // Attributes before the name count as well; the name in any case.
        {"<func inumber=\"3\" sname=\"Fish\" name=\"Group\"", TextFrame("W20F02,0003L009:", "D=04.Fish")},
        {"<func name=\"groupandorigin\" idept=\"1\" iplu=\"123\" igroup=\"5\" iorigin=\"7\"",
         TextFrame("W02A0007B,01L0032:", "F=01.57,2:" + Le(1, 2) + "F=02.4C,4:" + Le(123, 4) + "F=09.57,2:" +
                                              Le(5, 2) + "F=37.57,2:" + Le(7, 2))},
        {"<func name=\"msgingred\" inumber=\"5\" stext=\"AB\"", TextFrame("W20F03,0005L007:", "D=02.AB")},
        {"<func name=\"shopname\" inumber=\"1\" stext=\"Shop\" saddress=\"Street 1\" sphone=\"123\"",
         TextFrame("W32F01,0001L01E:", "P=04.ShopT=03.123S=08.Street 1")},
        {"<func name=\"msgtext\" inumber=\"1\" stext=\"Sale\"", TextFrame("W20F03,0001L009:", "D=04.Sale")},
        {"<func name=\"msgscroll\" inumber=\"1\" stext=\"Hi\"",
         TextFrame("W32F03,0001L052:", std::string("E=01.S=02.Hi") + kScrollTail)},
        {"<func name=\"origin\" inumber=\"1\" stext=\"Italy\"", TextFrame("W20F04,0001L00A:", "D=05.Italy")},
        {"<func name=\"pcs\" inumber=\"1\" stext=\"kg\"", TextFrame("W20F05,0001L007:", "D=02.kg")},
        // 0.1 kg of tare is 100 g.
        {"<func name=\"tare\" inumber=\"1\" itare=\"0.1\" stext=\"Box\"",
         TextFrame("W20F07,0001L014:", "T=01.V=0064.D=03.Box")},
        {"<func name=\"clerk\" inumber=\"1\" sname=\"Anna\" snick=\"A\" ilevel=\"2\"",
         TextFrame("W32F04,0001L019:", "P=04.AnnaQ=01.AR=00.L=02.")},
        {"<func name=\"clerk\" inumber=\"2\" sname=\"Bob\" spwd=\"7\" ilevel=\"2\"",
         TextFrame("W32F04,0002L018:", "P=03.BobQ=00.R=01.7L=02.")},
        {"<func name=\"barcode\" inumber=\"1\" itype=\"9\" sname=\"Rule1\" srule=\"X\"",
         TextFrame("W20F08,0001L015:", "T=09.D=05.Rule1F=01.X")},
        {"<func name=\"datetime\" sdate=\"31.12.23\" stime=\"23:59:30\"",
         TextFrame("W45F01,00L1E:", "Y=17.M=0C.D=1F.h=17.m=3B.s=1E.")},
        // Only the PLU: that one product, whatever the attribute order.
        {"<func iplu=\"12\" name=\"productdelete\"", "C43F13,0000000C\n"},
        {"<func name=\"productdelete\" idept=\"2\" iplu=\"999999\"", "C43F13,020F423F\n"},
        {"<func name=\"productdelete\"", "C43A02\n"},
    };
    Result r = RunDoc(d, Document(scale, 4, commands));
    EXPECT_TRUE(r.Executed);
    EXPECT_EQ(r.Good, commands.size());
    EXPECT_EQ(r.Bad, 0u);
    EXPECT_EQ(ErrAccumText(d), "");
    // Of all these commands only msgingred leaves a line in the data area: number 5 and the two
    // bytes of "AB". Cp brings the UTF-8 literal into the encoding of the accumulated text.
    EXPECT_EQ(DataAccumText(d), Cp("Загрузил состав: 5, Длина=2"));

    auto frames = Frames(scale);
    // Must stop the test on a mismatch, since the loop below indexes frames by the row number.
    ASSERT_EQ(frames.size(), commands.size());
    // Compared as hex because some frames hold raw bytes that would not print; the element is
    // added to name the failing row.
    for (size_t i = 0; i < commands.size(); ++i)
        EXPECT_EQ(Hex(ToBytes(frames[i])), Hex(ToBytes(commands[i].frame))) << commands[i].element;
}

TEST(FuncTables, FailuresAreCountedAndReported)
{
    FakeScale scale;
    // Queued replies answer the first requests in order, and the handler takes over once they are
    // used up. Moving the group or the deletion in the document would give these refusals to other
    // commands.
    scale.Push(Reply::Send(TextRefuse(0x80))); // the group
    scale.Push(Reply::Send(TextRefuse(0x80))); // the deletion of everything
    scale.SetHandler(TextScale);               // the key read gets a short answer
    CQorScaleMk d;
    // Seven elements, each failing for a different reason and none ending the run. Group and
    // productdelete are refused by the scale, keyboard fails after its read, and the four between
    // them fail before anything is sent. The deletion of everything adds a sentence of its own to
    // the error text besides its coded entry, so that text has eight entries for seven failures.
    const std::string doc = SetupElement(scale, 4) +
                            "  <func name=\"group\" inumber=\"1\" sname=\"Milk\"/>\r\n"
                            "  <func name=\"productdelete\"/>\r\n"
                            "  <func name=\"tare\" inumber=\"2\" itare=\"1a\" stext=\"Box\"/>\r\n"
                            "  <func name=\"msgtext\" inumber=\"0\" stext=\"Sale\"/>\r\n"
                            "  <func name=\"clerk\" inumber=\"1\" sname=\"Anna\"/>\r\n"
                            "  <func name=\"category\" inumber=\"1\" sname=\"Fish\"/>\r\n"
                            "  <func name=\"keyboard\" skeys=\"1,2\"/>\r\n";
    Result r = RunDoc(d, doc);
    EXPECT_TRUE(r.Executed);
    EXPECT_EQ(r.Good, 0u);
    // Refused group, deletion, tare value, sale number, clerk level,
    // category on model 4, and a key upload that wrote nothing.
    EXPECT_EQ(r.Bad, 7u);
    // Each on its line with its own code; the run ends with the first.
    EXPECT_EQ(ErrAccumText(d), Cp("[0-Ok, 7-Err]  func=group: 45; Не смог удалить все товары...; "
                                  "func=productdelete: 45; func=tare: 56; func=msgtext: 69; func=clerk: 78; "
                                  "func=category: 44; func=keyboard: 74"));
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errValueRange);

    auto frames = Frames(scale);
    // Three frames for seven elements: tare, msgtext, clerk and category must not reach the scale.
    ASSERT_EQ(frames.size(), 3u);
    // Sixteen characters are the whole header up to the colon, enough to tell that the group was
    // sent first.
    EXPECT_EQ(frames[0].substr(0, 16), "W20F02,0001L009:");
    EXPECT_EQ(frames[1], "C43A02\n");
    // The key upload begins by reading the present keys. As the answer is too short, no write may
    // follow, so this read is the last frame.
    EXPECT_EQ(frames[2], "R04F15,0000\n");
}

TEST(FuncTables, EveryTableOnABinaryScaleAddsTheKeyCounts)
{
    FakeScale scale;
    scale.SetHandler(BinaryScale);
    CQorScaleMk d;
    // The key record: the words 2 and 1 that the read request carries too, then 144 slots of four
    // bytes. Keys 1 and 2 fill the first two slots; the other 142 stay zero, among them the third,
    // whose value was refused.
    std::string keys = Le(2, 2) + Le(1, 2) + Le(1, 4) + Le(2, 4) + std::string(142 * 4, '\0');
    // Binary records have fixed fields, so texts are padded to full width and no length is written
    // before them: "AB" takes 400 bytes as an ingredient message and 31 as a barcode rule. The
    // name of the barcode rule is not in its record. The date is six plain bytes, 0x18 0x05 0x11
    // standing for 24, 5 and 17. Unlike the text frames, a product deletion carries the department
    // as well, and deleting everything is the same record with both numbers zero.
    const std::vector<Command> commands = {
        // Key 3 (value 0) is refused; the other two are written.
        {"<func name=\"keyboard\" inumber=\"2\" itype=\"1\" skeys=\"1,2,0\"",
         ToString(BinaryFrame('R', 'K', 0, ToBytes(Le(2, 2) + Le(1, 2))))},
        {"", StoreFrame('K', keys)},
        {"<func name=\"msgingred\" inumber=\"5\" stext=\"AB\"", StoreFrame('M', Le(5, 4) + Pad("AB", 400))},
        {"<func name=\"shopname\" inumber=\"1\" stext=\"Shop\" saddress=\"Street 1\" sphone=\"123\"",
         StoreFrame('S', Le(1, 4) + Pad("Shop", 26) + Pad("123", 20) + Pad("Street 1", 80))},
        {"<func name=\"msgtext\" inumber=\"1\" stext=\"Sale\"", StoreFrame('G', Le(1, 4) + Pad("Sale", 30))},
        {"<func name=\"msgscroll\" inumber=\"1\" stext=\"Hi\"",
         StoreFrame('H', Le(1, 4) + Le(0x10000, 4) + Pad("Hi", 80) + std::string(16, '\0'))},
        {"<func name=\"origin\" inumber=\"1\" stext=\"Italy\"", StoreFrame('O', Le(1, 4) + Pad("Italy", 32))},
        {"<func name=\"pcs\" inumber=\"1\" stext=\"kg\"", StoreFrame('Y', Le(1, 4) + Pad("kg", 10))},
        {"<func name=\"barcode\" inumber=\"3\" itype=\"4\" sname=\"Rule\" srule=\"AB\"",
         StoreFrame('B', Le(3, 4) + "\x04" + Pad("AB", 31))},
        {"<func name=\"datetime\" sdate=\"17.05.2024\" stime=\"14:30:05\"",
         ToString(BinaryFrame('W', 'Z', 0, Bytes{0x18, 0x05, 0x11, 0x0E, 0x1E, 0x05}))},
        {"<func name=\"productdelete\" idept=\"1\" iplu=\"123\"", StoreFrame('L', Le(1, 2) + Le(123, 4))},
        {"<func name=\"productdelete\"", StoreFrame('L', std::string(6, '\0'))},
        // No group table on this model: refused, nothing sent.
        {"<func name=\"group\" inumber=\"1\" sname=\"Milk\"", ""},
    };
    // The two products run first, so that the func commands have to add to counts that are already
    // above zero. Their frames take positions 0 and 1 in what the scale receives.
    std::string doc = SetupElement(scale, 2) + "  <product iplu=\"1\" sname1=\"A\"/>\r\n  <product iplu=\"2\" sname1=\"B\"/>\r\n";
    for (const Command& c : commands)
        if (!c.element.empty())
            doc += "  " + c.element + "/>\r\n";
    Result r = RunDoc(d, doc);
    EXPECT_TRUE(r.Executed);
    // Two products, two keys, ten table writes; the refused key and the
    // group fail. Earlier counts stay.
    EXPECT_EQ(r.Good, 14u);
    EXPECT_EQ(r.Bad, 2u);
    const std::string errors = ErrAccumText(d);
    EXPECT_EQ(errors.substr(0, 16), "[14-Ok, 2-Err]  ") << Utf(errors);
    // The refused key is reported by its position, 3, with the code for a bad value. The separator
    // after it shows that another entry, the group's, follows.
    EXPECT_NE(errors.find("3: 56; "), std::string::npos) << Utf(errors);

    auto frames = Frames(scale);
    // Rows without a frame are left out here, so positions in this list no longer match those in
    // commands.
    std::vector<std::string> expected;
    for (const Command& c : commands)
        if (!c.frame.empty())
            expected.push_back(c.frame);
    // The 2 stands for the product frames, which are counted here but not compared.
    ASSERT_EQ(frames.size(), 2 + expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(Hex(ToBytes(frames[2 + i])), Hex(ToBytes(expected[i]))) << i;
}

// Func elements as asked: dates read by their separators, every argument
// from its default at each element, scale setup parameters wherever the
// name stands, and codes that say what failed. Each row is a document of
// its own on a model 5 scale, checked by the frames the scale receives,
// the counts, the failed items' lines and the data area.
TEST(FuncTables, ElementsAsAsked)
{
    // The header can be constant because the data always has six fields of five characters, 30
    // bytes or 1E in hex. This holds only while each value fits two hex digits, so the year is
    // passed as 24, not 2024.
    auto clock = [](unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
        char data[64];
        std::snprintf(data, sizeof data, "Y=%02X.M=%02X.D=%02X.h=%02X.m=%02X.s=%02X.", y, mo, d, h, mi, s);
        return TextFrame("W45F01,00L1E:", data);
    };
    // The parameter number goes into the header in hex and the length covers the five characters
    // of "D=01." as well: parameter 540 with value "2" gives W85A021C,0001L0006: and then D=01.2.
    auto param = [](unsigned num, const std::string& value) {
        char head[32];
        std::snprintf(head, sizeof head, "W85A%04X,0001L%04X:", num, static_cast<unsigned>(value.size() + 5));
        char len[8];
        std::snprintf(len, sizeof len, "%02X", static_cast<unsigned>(value.size()));
        return TextFrame(head, std::string("D=") + len + "." + value);
    };
    // Longer than the 505 bytes a text frame takes. The cut text with "D=1F9." before it makes 511
    // bytes, the 1FF of the expected header.
    const std::string text602(602, 'i');
    // The date is judged before the time: a row with both wrong expects 82, the date's code, and
    // not 83. Years of two and four digits are taken, three digits are refused, and missing
    // seconds count as zero.
    struct Row {
        const char* title;
        // One or more complete elements, closing "/>" included, unlike the rows of Command.
        std::string funcs;
        // Exact frames in order; an empty list requires that nothing is sent.
        std::vector<std::string> frames;
        // These count work done, not elements: the single scalesetup element with three parameters
        // expects 3 good.
        unsigned good, bad;
        // Compared as a whole, so every detail line and its order matter. The test puts the counts
        // in front itself.
        std::string failed; // UTF-8, the error details after the counts
        std::string data;   // UTF-8
    } rows[] = {
        // Dates and times with one-digit fields.
        {"day and month of one digit", "<func name=\"datetime\" sdate=\"12.1.2024\" stime=\"10:00\"/>",
         {clock(24, 1, 12, 10, 0, 0)}, 1, 0, "", ""},
        {"a one-digit day", "<func name=\"datetime\" sdate=\"3.11.2024\" stime=\"10:00\"/>",
         {clock(24, 11, 3, 10, 0, 0)}, 1, 0, "", ""},
        {"one-digit day and hour", "<func name=\"datetime\" sdate=\"1.10.2024\" stime=\"1:30\"/>",
         {clock(24, 10, 1, 1, 30, 0)}, 1, 0, "", ""},
        {"a one-digit minute", "<func name=\"datetime\" sdate=\"01.10.24\" stime=\"10:5:00\"/>",
         {clock(24, 10, 1, 10, 5, 0)}, 1, 0, "", ""},
        {"slashes", "<func name=\"datetime\" sdate=\"1/1/2024\" stime=\"0:0:7\"/>", {clock(24, 1, 1, 0, 0, 7)}, 1,
         0, "", ""},
        {"digits alone, two at a time", "<func name=\"datetime\" sdate=\"17052024\" stime=\"1430\"/>",
         {clock(24, 5, 17, 14, 30, 0)}, 1, 0, "", ""},
        {"no time", "<func name=\"datetime\" sdate=\"1.1.2024\"/>", {}, 0, 1, "func=datetime: 83", ""},
        {"an empty time", "<func name=\"datetime\" sdate=\"1.1.2024\" stime=\"\"/>", {}, 0, 1, "func=datetime: 83",
         ""},
        {"no date", "<func name=\"datetime\" stime=\"10:00\"/>", {}, 0, 1, "func=datetime: 82", ""},
        {"a bad date before no time", "<func name=\"datetime\" sdate=\"32.1.2024\"/>", {}, 0, 1,
         "func=datetime: 82", ""},
        {"a three-digit year", "<func name=\"datetime\" sdate=\"1.1.202\" stime=\"10:00\"/>", {}, 0, 1,
         "func=datetime: 82", ""},
        {"a three-digit minute", "<func name=\"datetime\" sdate=\"1.1.24\" stime=\"10:005\"/>", {}, 0, 1,
         "func=datetime: 83", ""},
        // Arguments start from their defaults at each element.
        {"a clerk without a level after a level-3 clerk",
         "<func name=\"clerk\" inumber=\"1\" sname=\"Boss\" spwd=\"9\" ilevel=\"3\"/>"
         "<func name=\"clerk\" inumber=\"2\" sname=\"Kassir\" spwd=\"1111\"/>",
         {TextFrame("W32F04,0001L019:", "P=04.BossQ=00.R=01.9L=03.")}, 1, 1, "func=clerk: 78", ""},
        {"a barcode rule without a type after one with",
         "<func name=\"barcode\" inumber=\"1\" itype=\"9\" sname=\"Rule1\" srule=\"X\"/>"
         "<func name=\"barcode\" inumber=\"2\" sname=\"Rule2\" srule=\"Y\"/>",
         {TextFrame("W20F08,0001L015:", "T=09.D=05.Rule1F=01.X")}, 1, 1, "func=barcode: 67", ""},
        {"scale setup parameters before and after the name",
         "<func p540=\"2\" p541=\"3\" name=\"scalesetup\" p404=\"1\"/>",
         {param(540, "2"), param(541, "3"), param(404, "1")}, 3, 0, "", ""},
        {"numbered attributes of another command", "<func p601=\"1\" name=\"version\"/>", {"I00A023\n"}, 1, 0, "",
         "Версия: ABCDEF"},
        {"numbered attributes of no command", "<func p601=\"1\"/>", {}, 0, 1, "func=: 39", ""},
        // Codes that say what failed.
        {"a group without its name", "<func name=\"group\" inumber=\"1\" sname=\"\"/>", {}, 0, 1, "func=group: 45",
         ""},
        {"a category without its name", "<func name=\"category\" inumber=\"1\"/>", {}, 0, 1, "func=category: 45",
         ""},
        {"a barcode rule beyond its frame",
         "<func name=\"barcode\" inumber=\"4\" itype=\"1\" sname=\"NineteenCharacters!\" srule=\"" +
             std::string(78, 'f') + "\"/>",
         {}, 0, 1, "правило ШК 4: имя и правило 97 байт, не более 96; func=barcode: 49", ""},
        {"an ingredient message cut to its frame", "<func name=\"msgingred\" inumber=\"1\" stext=\"" + text602 + "\"/>",
         {TextFrame("W20F03,0001L1FF:", "D=1F9." + text602.substr(0, 505))}, 1, 0, "",
         "Загрузил состав: 1, Длина=505"},
    };
    FakeScale scale;
    scale.SetHandler(TextScale);
    // One object runs all rows, so a count, an argument or a report line left over from one
    // document would show up in the next row.
    CQorScaleMk d;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        // The fake scale is shared too; without this, Frames would also return the frames of
        // earlier rows.
        scale.ClearReceived();
        Result r = RunDoc(d, SetupElement(scale, 5) + "  " + row.funcs + "\r\n");
        EXPECT_TRUE(r.Executed);
        EXPECT_EQ(r.Good, row.good);
        EXPECT_EQ(r.Bad, row.bad);
        // The error text has its counts only when something failed; a fully good run must leave it
        // empty, not "[1-Ok, 0-Err]".
        const std::string failed =
            row.bad ? "[" + std::to_string(row.good) + "-Ok, " + std::to_string(row.bad) + "-Err]  " + row.failed : "";
        EXPECT_EQ(Utf(ErrAccumText(d)), failed);
        EXPECT_EQ(Utf(DataAccumText(d)), row.data);
        auto frames = Frames(scale);
        ASSERT_EQ(frames.size(), row.frames.size());
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(Hex(ToBytes(frames[i])), Hex(ToBytes(row.frames[i]))) << i;
    }
}

// The length an ingredient message reports is the length loaded: its
// binary record holds 400 bytes, its text frame 505.
TEST(FuncTables, IngredientMessageReportsWhatWasLoaded)
{
    FakeScale scale;
    scale.SetHandler(BinaryScale);
    CQorScaleMk d;
    // Longer than either limit, so the length reported tells which of the two was applied.
    const std::string text(602, 'i');
    Result r = RunDoc(d, SetupElement(scale, 2) + "  <func name=\"msgingred\" inumber=\"7\" stext=\"" + text + "\"/>\r\n");
    EXPECT_EQ(r.Good, 1u);
    // Cutting a text that is too long is no failure: the message counts as good, and only the
    // reported length shows the cut.
    EXPECT_EQ(r.Bad, 0u);
    EXPECT_EQ(Utf(DataAccumText(d)), "Загрузил состав: 7, Длина=400");
    auto frames = Frames(scale);
    ASSERT_EQ(frames.size(), 1u);
    // The four-byte number and then the first 400 bytes of the text; no padding is needed, as the
    // text fills its field.
    EXPECT_EQ(Hex(ToBytes(frames[0])), Hex(ToBytes(StoreFrame('M', Le(7, 4) + text.substr(0, 400)))));
}
