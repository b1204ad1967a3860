// The command document scanner, the command file reader and the value
// rules of the runner.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "commands/CommandsAccess.h"
#include "support/TempDir.h"
#include "support/UnreadableFiles.h"

using qortest::Cp;
using qortest::ScanEvents;
using Events = std::vector<std::string>;

namespace {

// The library's locale is "ru-RU" once a command file was read.
void UseLibraryLocale()
{
    static CQorScaleMk device;
    static bool done = false;
    if (!done) {
        CQorScaleMk::ResultDataTAG r{};
        device.XML_Load("", &r);
        done = true;
    }
}

struct ScanCase {
    const char* title;
    std::string text;
    Events events;
};

} // namespace

TEST(XmlScan, DocumentsGiveTheirEvents)
{
    UseLibraryLocale();
    const ScanCase cases[] = {
        {"indented product with attributes",
         "  <product iplu=\"12\" sname1=\"Milk 3,2%\"/>",
         {"product", "iplu=12", "sname1=Milk 3,2%", "/>", "end"}},
        {"an element right after a line break",
         "\r\n<func name=\"version\"/>",
         {"func", "name=version", "/>", "end"}},
        {"line feeds alone end tokens too",
         "<func name=\"version\"/>\n<func\nname=\"status\"/>",
         {"func", "name=version", "/>", "func", "name=status", "/>", "end"}},
        {"two blanks after the line break",
         "\r\n  <func name=\"version\"/>",
         {"func", "name=version", "/>", "end"}},
        {"tabs separate like blanks",
         "\t<image\tiplu=\"3\"\t/>",
         {"image", "iplu=3", "/>", "end"}},
        {"an end tag right after > ends the element as /> does",
         "  <func name=\"version\"></func>",
         {"func", "name=version", "/>", "end"}},
        {"/> is reported once, the line break after it ends its token",
         "  <product iplu=\"1\"/>\r\n  <product iplu=\"2\"/>",
         {"product", "iplu=1", "/>", "product", "iplu=2", "/>", "end"}},
        {"an element right after /> or >",
         "<goods><product iplu=\"1\"/><product iplu=\"2\"/></goods>",
         {"product", "iplu=1", "/>", "product", "iplu=2", "/>", "end"}},
        {"an attribute at the start of a line",
         "  <product iplu=\"1\"\r\nsname1=\"x\"\r\n/>",
         {"product", "iplu=1", "sname1=x", "/>", "end"}},
        {"inside quotes line breaks and < are part of the value",
         "  <product sname1=\"a\r\n<b> c\"/>",
         {"product", "sname1=a\r\n<b> c", "/>", "end"}},
        {"product and record in any case, setup only in lower case",
         "  <PRODUCT PLU=\"5\"/>  <Record Name=\"x\"/>  <Setup/>",
         {"product", "plu=5", "/>", "product", "name=x", "/>", "end"}},
        {"blanks around = as XML allows them",
         "  <func name = \"version\"/>",
         {"func", "name=version", "/>", "end"}},
        {"entities inside a value",
         "  <func stext=\"a&lt;b&gt;c&amp;d&quot;e&apos;f\"/>",
         {"func", "stext=a<b>c&d\"e'f", "/>", "end"}},
        {"text outside tags gives nothing, whatever it holds",
         "&lt;x=\"1\" iplu=\"5\" 5\" wide\r\n  <product iplu=\"2\"/>",
         {"product", "iplu=2", "/>", "end"}},
        {"a comment with blanks ends at -->",
         "<!-- <product iplu=\"1\"/> -->\r\n <product iplu=\"2\"/>",
         {"product", "iplu=2", "/>", "end"}},
        {"a comment without blanks ends at its -->, a line break after it too",
         "<!--x-->\r\n  <product iplu=\"1\"/> -->  <product iplu=\"2\"/>",
         {"product", "iplu=1", "/>", "product", "iplu=2", "/>", "end"}},
        {"elements inside a comment stay in it across lines",
         "<!--\r\n<product iplu=\"1\"/>\r\n-->\r\n<product iplu=\"2\"/>",
         {"product", "iplu=2", "/>", "end"}},
        {"an element without its /> ends with the document",
         "  <product iplu=\"1\"",
         {"product", "iplu=1", "end"}},
        {"a quote left open takes the next element in, and what is glued to where it closes is a slip",
         "  <product iplu=\"1/>  <product iplu=\"2\"/>",
         {"product", "slip@37", "end"}},
        {"a NUL byte ends the document where it stands",
         std::string("  <product iplu=\"1\"/>\0  <product iplu=\"2\"/>", 43),
         {"product", "iplu=1", "/>", "nul@21", "end"}},
        {"a NUL byte inside a quote",
         std::string("  <product sname1=\"a\0b\"/>", 25),
         {"product", "quote@18", "nul@20", "end"}},
        {"Russian names are lower-cased in cp1251",
         Cp("  <product ИМЯ=\"Молоко\"/>"),
         {"product", Cp("имя=Молоко"), "/>", "end"}},
        {"empty document",
         "",
         {"end"}},
    };
    for (const ScanCase& c : cases)
        EXPECT_EQ(ScanEvents(c.text), c.events) << c.title;
}

// Character references, as XML writers write a line break, a tab or a
// letter the document's encoding lacks, give their character in cp1251;
// one that names no character of XML stays as written.
TEST(XmlScan, CharacterReferencesGiveTheirCharacters)
{
    UseLibraryLocale();
    struct Case {
        const char* title;
        std::string value; // as written between the quotes
        std::string read;  // as the attribute gives it, cp1251
    };
    const Case cases[] = {
        {"decimal", "&#65;&#0066;", "AB"},
        {"hexadecimal, either case of digits", "&#x41;&#x0042;&#x4a;&#x4B;", "ABJK"},
        {"line breaks and a tab", "A&#10;B&#xD;&#xA;C&#9;D", "A\nB\r\nC\tD"},
        {"a Cyrillic letter", "&#1071;&#x44F;", Cp("Яя")},
        {"characters cp1251 lacks", "&#26085;&#x1F34E;&#xFFFD;", "???"},
        {"a quote and markup are no delimiters", "a&#34;b&#60;c&#62;&#38;lt;", "a\"b<c>&lt;"},
        {"no character of XML", "&#0;&#1;&#x1F;&#xD800;&#xFFFE;&#x110000;&#1114112;",
         "&#0;&#1;&#x1F;&#xD800;&#xFFFE;&#x110000;&#1114112;"},
        {"no digits or digits out of place", "&#;&#x;&#xZZ;&#12a;&#X41;&# 65;&65;",
         "&#;&#x;&#xZZ;&#12a;&#X41;&# 65;&65;"},
        {"an over-long number", "&#" + std::string(40, '9') + ";&#x000000000041;", "&#" + std::string(40, '9') + ";A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(ScanEvents("  <func stext=\"" + c.value + "\"/>"),
                  (Events{"func", "stext=" + c.read, "/>", "end"}));
    }
    // In a name too; in text a reference is a character of the text, never
    // a tag or an attribute.
    EXPECT_EQ(ScanEvents("  <product ipl&#117;=\"5\"/>"), (Events{"product", "iplu=5", "/>", "end"}));
    EXPECT_EQ(ScanEvents("  &#65;x=\"1\" &lt;product iplu=\"5\"/&gt; &#60;func name=\"version\"/>"), (Events{"end"}));
}

// Values in either quote, blanks on either side of "=", and what XML does
// not allow, reported as a slip where it stands: an unquoted value, and
// text glued to a value's closing quote, whose attribute is not reported
// and after which the rest of the element is passed over.
TEST(XmlScan, QuotesBlanksAndSlips)
{
    UseLibraryLocale();
    const ScanCase cases[] = {
        {"single quotes, a double quote inside",
         Cp("  <product sname1='Сыр \"Р\"' iplu=\"5\" sname2='x'/>"),
         {"product", Cp("sname1=Сыр \"Р\""), "iplu=5", "sname2=x", "/>", "end"}},
        {"an apostrophe inside double quotes",
         Cp("  <product sname1=\"Квас 'Хлебный'\"/>"),
         {"product", Cp("sname1=Квас 'Хлебный'"), "/>", "end"}},
        {"entities and references inside single quotes",
         "  <func stext='a&apos;b&quot;c&#39;d&#x22;e&lt;'/>",
         {"func", "stext=a'b\"c'd\"e<", "/>", "end"}},
        {"blanks, tabs and line breaks on either side of =",
         "  <product iplu = \"1\" idept= '2' igroup\r\n=\t\"3\" inumber ='4'/>",
         {"product", "iplu=1", "idept=2", "igroup=3", "inumber=4", "/>", "end"}},
        {"an unquoted value",
         "  <product iplu=5 sname1=\"x\"/>",
         {"product", "slip@16", "end"}},
        {"an unquoted value after a blank",
         "  <product iplu= 5/>",
         {"product", "slip@17", "end"}},
        {"text glued to a closing quote passes over the rest of the element",
         "  <product sname1=\"A \"B\" C\" iplu=\"2\"/>  <product iplu=\"3\"/>",
         {"product", "slip@22", "product", "iplu=3", "/>", "end"}},
        {"glued to a single quote",
         "  <product sname1='Tom's'/>  <product iplu='3'/>",
         {"product", "slip@23", "product", "iplu=3", "/>", "end"}},
        {"an attribute glued to the one before it",
         "  <product iplu=\"1\"sname1='x'idept = \"2\"/>",
         {"product", "iplu=1", "sname1=x", "idept=2", "/>", "end"}},
        {"a scale setup parameter before glued text is not reported",
         "  <func name=\"scalesetup\" p601=\"1\"x p602=\"2\"/>",
         {"func", "name=scalesetup", "slip@34", "end"}},
        {"text glued to the last quote of the document",
         "  <product iplu=\"1\"x",
         {"product", "slip@19", "end"}},
        {"<name/> is the element without attributes, a longer word no element",
         "  <func/>  <setup/><image/><Product/>\r\n<products/>",
         {"func", "/>", "setup", "/>", "image", "/>", "product", "/>", "end"}},
        {"apostrophes outside values are characters",
         "<!-- don't -->\r\n  <product sname1=\"O'Neil\"/> it's",
         {"product", "sname1=O'Neil", "/>", "end"}},
        {"a declaration in single quotes gives nothing",
         "<?xml version='1.0' encoding='windows-1251'?>\r\n<product iplu='1'/>",
         {"product", "iplu=1", "/>", "end"}},
        {"a single-quoted value never ended",
         Cp("  <product sname1='Сыр/>\r\n  <product iplu=\"2\"/>"),
         {"product", "quote@18", "end"}},
    };
    for (const ScanCase& c : cases)
        EXPECT_EQ(ScanEvents(c.text), c.events) << c.title;
}

TEST(XmlScan, NameLimitOfAnAttribute)
{
    UseLibraryLocale();
    std::string name38(38, 'a');
    std::string name39(39, 'a');
    EXPECT_EQ(ScanEvents("  <product " + name38 + "=\"x\"/>"), (Events{"product", name38 + "=x", "/>", "end"}));
    EXPECT_EQ(ScanEvents("  <product " + name39 + "=\"x\"/>"), (Events{"product", "/>", "end"}));
}

TEST(XmlScan, OverlongTokenIsCutAndTheScanGoesOn)
{
    UseLibraryLocale();
    std::string text = "  <product sname1=\"" + std::string(3000, 'a') + "\"/>  <product iplu=\"2\"/>";
    Events expected = {"product", "sname1=" + std::string(2175 - 7, 'a'), "/>", "product", "iplu=2", "/>", "end"};
    EXPECT_EQ(ScanEvents(text), expected);
}

TEST(XmlScan, NullTextGivesOnlyTheEnd)
{
    std::vector<int> events;
    Commands::Scan(
        nullptr, 5,
        [](void* ctx, CQorScaleMk::eXmlEvent e, const char*, const char*, size_t) {
            static_cast<std::vector<int>*>(ctx)->push_back(e);
        },
        &events);
    EXPECT_EQ(events, (std::vector<int>{CQorScaleMk::xmlEndOfDocument}));
}

// ------------------------------------------ element words, slips, markup

// An element starts at its own word only; a name glued to it, a word with
// no value and an attribute named twice are slips of the element, each
// where it stands.
TEST(XmlScan, ElementWordsAndTheSlipsOfAnElementsTag)
{
    UseLibraryLocale();
    const ScanCase cases[] = {
        {"a longer word is another tag, whatever follows it",
         "<products />\r\n<records />\r\n<recordset iplu=\"5\"/>\r\n<funcs />\r\n<productlist a=\"1\">\r\n"
         "<Images/><images/>\r\n  <product iplu=\"1\"/>",
         {"product", "iplu=1", "/>", "end"}},
        {"the word before a tab, a line break, '/', '>' or the end of the text",
         "<product\tiplu=\"1\"/><product\r\niplu=\"2\"/><product/><product></product>  <product",
         {"product", "iplu=1", "/>", "product", "iplu=2", "/>", "product", "/>", "product", "/>", "product", "end"}},
        {"a name glued to the element's, blanks around its '=' or not; the letter case rules stay",
         "  <productiplu=\"10\"/>  <funcname = \"version\"/>  <Recordplu='3'/>  <Funcname=\"x\"/>"
         "  <product iplu=\"1\"/>",
         {"product", "slip@10", "func", "slip@28", "product", "slip@55", "product", "iplu=1", "/>", "end"}},
        {"anything else right after the element's word",
         "  <product\"x\"/>  <product&amp;iplu=\"1\"/>  <product iplu=\"2\"/>",
         {"product", "slip@10", "product", "slip@25", "product", "iplu=2", "/>", "end"}},
        {"a word with no '=' and value",
         "  <product iplu \"5\" sname1=\"X\"/>  <product iplu=\"6\" junk sname1=\"Y\"/>"
         "  <func name=\"version\" verbose/>  <product iplu=\"7\" junk>  <product iplu=\"8\"/>",
         {"product", "slip@11", "product", "iplu=6", "slip@52", "func", "name=version", "slip@92", "product",
          "iplu=7", "slip@121", "product", "iplu=8", "/>", "end"}},
        {"an attribute named twice, in either letter case; aliases are names of their own",
         "  <product sname1=\"A\" sname1=\"B\"/>  <product iplu=\"4\" IPLU=\"5\"/>  <product iplu=\"7\" plu=\"8\"/>",
         {"product", "sname1=A", "slip@22", "product", "iplu=4", "slip@54", "product", "iplu=7", "plu=8", "/>",
          "end"}},
        {"each element's names are its own; one glued to the quote before it counts too",
         "  <product iplu=\"1\"/><product iplu=\"2\"iplu=\"3\"/>",
         {"product", "iplu=1", "/>", "product", "iplu=2", "slip@38", "end"}},
    };
    for (const ScanCase& c : cases)
        EXPECT_EQ(ScanEvents(c.text), c.events) << c.title;

    // However many names a tag holds, the one named again is told; a scale
    // setup parameter sent already stays sent, the second is not reported.
    std::string text = "  <func name=\"scalesetup\"";
    Events events = {"func", "name=scalesetup"};
    for (int k = 1; k <= 300; ++k) {
        text += " p" + std::to_string(k) + "=\"" + std::to_string(k) + "\"";
        events.push_back("p" + std::to_string(k) + "=" + std::to_string(k));
    }
    events.push_back("slip@" + std::to_string(text.size() + 1));
    events.push_back("end");
    text += " P17=\"0\"/>";
    EXPECT_EQ(ScanEvents(text), events);
}

// The full form of an empty element, and markup that is no element:
// nothing inside a comment, a processing instruction, a CDATA section or
// a declaration counts but its end.
TEST(XmlScan, EndTagsAndMarkupThatIsNoElement)
{
    UseLibraryLocale();
    const ScanCase cases[] = {
        {"an end tag right after the start tag's '>', blanks between",
         "  <product iplu=\"1\"></product>  <Record iplu=\"2\">\r\n\t </Record >"
         "  <setup></setup><func name=\"version\"></func><image iplu=\"3\"></image>",
         {"product", "iplu=1", "/>", "product", "iplu=2", "/>", "setup", "/>", "func", "name=version", "/>", "image",
          "iplu=3", "/>", "end"}},
        {"anything else before the end tag leaves the element open",
         "  <product iplu=\"1\">x</product>  <product iplu=\"2\"><!-- --></product>  <product iplu=\"3\"></record>"
         "  <Record iplu=\"4\"></record>  <product iplu=\"5\"><product iplu=\"6\"/></product>  <product iplu=\"7\"/>",
         {"product", "iplu=1", "product", "iplu=2", "product", "iplu=3", "product", "iplu=4", "product", "iplu=5",
          "product", "iplu=6", "/>", "product", "iplu=7", "/>", "end"}},
        {"quotes in comments and processing instructions are characters",
         "<!-- old price was 5\" -->  <product iplu=\"1\"/>  <?note 2\" wide?>  <product iplu=\"2\"/>"
         "  <!-- 'a -->  <product iplu=\"3\"/>",
         {"product", "iplu=1", "/>", "product", "iplu=2", "/>", "product", "iplu=3", "/>", "end"}},
        {"elements inside a processing instruction, a CDATA section or a comment",
         "<?note <product iplu=\"32\"/> ?>  <![CDATA[ <product iplu=\"33\"/> ]]>"
         "  <!-- <product iplu=\"34\"/> -- > --->  <product iplu=\"1\"/>",
         {"product", "iplu=1", "/>", "end"}},
        {"a document type declaration with its internal subset, and one without",
         "<!DOCTYPE goods [\r\n  <!ELEMENT goods (product*)>\r\n  <!ATTLIST product iplu CDATA \"0\">\r\n"
         "  <!ENTITY shop 'Shop \"A\" > ] <product iplu=\"35\"/>'>\r\n  <!-- ]> \" -->\r\n  <?pi ]> ' ?>\r\n]>\r\n"
         "<!DOCTYPE goods SYSTEM \"goods.dtd\">  <product iplu=\"1\"/>",
         {"product", "iplu=1", "/>", "end"}},
        {"an XML declaration written with '>' for its '?>'",
         "<?xml version=\"1.0\" encoding=\"utf-8\">\r\n  <product iplu=\"1\"/>  <?xml-note a > b?>",
         {"product", "iplu=1", "/>", "end"}},
        {"markup the text ends inside",
         "  <product iplu=\"1\"/>  <!-- <product iplu=\"2\"/>",
         {"product", "iplu=1", "/>", "<!--@23", "end"}},
        {"a processing instruction never ended, named by its target",
         "<?xml-stylesheet href=\"a.xsl\"  <product iplu=\"1\"/>",
         {"<?xml-stylesheet@0", "end"}},
        {"a CDATA section never ended",
         "x<![CDATA[ a",
         {"<![CDATA[@1", "end"}},
        {"a declaration whose subset never ends",
         "<!DOCTYPE goods [ <!ENTITY a \"]>\">",
         {"<!DOCTYPE@0", "end"}},
        {"another declaration never ended",
         "<!ELEMENT",
         {"<!ELEMENT@0", "end"}},
        {"a comment that a NUL byte ends",
         std::string("<!-- a\0 -->", 11),
         {"<!--@0", "nul@6", "end"}},
    };
    for (const ScanCase& c : cases)
        EXPECT_EQ(ScanEvents(c.text), c.events) << c.title;
}

// ---------------------------------------------------------------- file read

TEST(XmlFileRead, ConvertsUtf8ToTheLibraryText)
{
    qortest::TempDir dir;
    struct Case {
        const char* title;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"Russian text", "<product sname1=\"Молоко\"/>", Cp("<product sname1=\"Молоко\"/>")},
        {"byte-order mark dropped", "\xEF\xBB\xBF<product/>", "<product/>"},
        {"invalid UTF-8 byte", "a\xFF" "b", "a?b"},
        {"cut sequence at the end", "ab\xD0", "ab?"},
        {"character cp1251 lacks", "\xC3\xA4", "?"},
        {"cp1251 punctuation", "№ € —", Cp("№ € —")},
        {"cp1251 declared: the bytes as they are",
         Cp("<?xml version=\"1.0\" encoding=\"Windows-1251\"?><p n=\"Я\"/>") + "\x98",
         Cp("<?xml version=\"1.0\" encoding=\"Windows-1251\"?><p n=\"Я\"/>") + "\x98"},
        {"UTF-16 by its byte-order mark, a lone surrogate replaced", std::string("\xFF\xFE<\0\x2F\x04\x00\xD8>\0", 10),
         Cp("<Я?>")},
        {"UTF-16 without a mark, by its first characters", std::string("\0<\0?\0x\x04\x2F", 8), Cp("<?xЯ")},
    };
    CQorScaleMk d;
    for (const Case& c : cases) {
        std::string path = dir.Write("doc.xml", c.bytes);
        char out[256];
        int len = -1;
        ASSERT_TRUE(d.XML_FileRead(path.c_str(), out, sizeof out, &len)) << c.title;
        EXPECT_EQ(std::string(out), c.text) << c.title;
        EXPECT_EQ(len, static_cast<int>(c.text.size())) << c.title;
    }
}

TEST(XmlFileRead, RefusesWhatCannotBeReadWholeAndLeavesAnEmptyText)
{
    qortest::TempDir dir;
    CQorScaleMk d;
    char out[8];
    int len = -1;
    // The text and its NUL must fit the area.
    std::string fits = dir.Write("fits.xml", "0123456");
    EXPECT_TRUE(d.XML_FileRead(fits.c_str(), out, sizeof out, &len));
    EXPECT_EQ(len, 7);
    len = -1;
    const std::string refused[] = {
        dir.Write("big.xml", "01234567"), // one byte too many for the area
        dir.Write("bigger.xml", std::string(100, 'x')),
        dir.Write("empty.xml", ""),
        dir.Write("bom.xml", "\xEF\xBB\xBF"),
        dir.Path() + "/none.xml",
    };
    for (const std::string& path : refused) {
        std::memset(out, 'x', sizeof out);
        EXPECT_FALSE(d.XML_FileRead(path.c_str(), out, sizeof out, &len)) << path;
        EXPECT_EQ(out[0], '\0') << path << ": an empty text, not a part of one";
    }
    EXPECT_EQ(len, -1);

    // A file in an encoding that cannot be read gives no text at all.
    char wide[256];
    std::memset(wide, 'x', sizeof wide);
    EXPECT_FALSE(d.XML_FileRead(dir.Write("unknown.xml", "<?xml version=\"1.0\" encoding=\"x-none\"?><a/>").c_str(),
                                wide, sizeof wide, &len));
    EXPECT_EQ(wide[0], '\0');
    EXPECT_EQ(len, -1);
}

TEST(XmlLoad, MissingEmptyAndUnreadableFiles)
{
    qortest::TempDir dir;
    CQorScaleMk d;
    CQorScaleMk::ResultDataTAG r;

    std::memset(&r, 0x5A, sizeof r);
    d.XML_Load((dir.Path() + "/none.xml").c_str(), &r);
    EXPECT_FALSE(r.Executed);
    EXPECT_EQ(r.Good, 0u);
    EXPECT_EQ(r.Bad, 1u);
    char text[1024] = {};
    EXPECT_EQ(d.ErrorGet(text), CQorScaleMk::errFileNotFound);
    EXPECT_EQ(std::string(text), Cp("Файл не найден."));
    EXPECT_EQ(qortest::ErrAccumText(d), Cp(qortest::SystemReason(ENOENT)));

    std::memset(&r, 0x5A, sizeof r);
    d.XML_Load(dir.Write("empty.xml", "").c_str(), &r);
    EXPECT_TRUE(r.Executed);
    EXPECT_EQ(r.Good, 0u);
    EXPECT_EQ(r.Bad, 0u);
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errNone);
}

namespace {
class XmlLoadUnreadable : public ::testing::TestWithParam<qortest::UnreadableKind> {};
} // namespace

// Whatever cannot be read as a regular file fails at once, never blocks,
// and says why.
TEST_P(XmlLoadUnreadable, FailsAtOnceWithTheReason)
{
    if (qortest::RanUnprivileged(GetParam()))
        return;
    qortest::TempDir dir;
    const qortest::UnreadableFile file = qortest::MakeUnreadable(GetParam(), dir.Path());
    CQorScaleMk d;
    CQorScaleMk::ResultDataTAG r;
    std::memset(&r, 0x5A, sizeof r);
    EXPECT_TRUE(qortest::ReturnsWithin(1000, file, [&] { d.XML_Load(file.path.c_str(), &r); }));
    EXPECT_FALSE(r.Executed);
    EXPECT_EQ(r.Good, 0u);
    EXPECT_EQ(r.Bad, 1u);
    EXPECT_EQ(d.ErrorGet(nullptr), CQorScaleMk::errFileNotFound);
    EXPECT_EQ(qortest::ErrAccumText(d), Cp(qortest::SystemReason(file.error)));

    char out[64];
    std::memset(out, 'x', sizeof out);
    bool read = true;
    EXPECT_TRUE(qortest::ReturnsWithin(1000, file, [&] { read = d.XML_FileRead(file.path.c_str(), out, sizeof out, nullptr); }));
    EXPECT_FALSE(read);
    EXPECT_EQ(out[0], '\0');
}

INSTANTIATE_TEST_SUITE_P(Kinds, XmlLoadUnreadable, qortest::AllUnreadableKinds(), qortest::UnreadableName);

TEST(XmlLoad, ByteOrderMarkDoesNotHideTheFirstElement)
{
    qortest::TempDir dir;
    CQorScaleMk d;
    CQorScaleMk::ResultDataTAG r{};
    // No scale is named, so the product fails with error 1: it ran.
    d.XML_Load(dir.Write("bom.xml", "\xEF\xBB\xBF<product iplu=\"1\"/>").c_str(), &r);
    EXPECT_TRUE(r.Executed);
    EXPECT_EQ(r.Bad, 1u);
    EXPECT_EQ(qortest::ErrAccumText(d), Cp("[0-Ok, 1-Err]  ПЛУ=1: 1"));
}

// -------------------------------------------------------------- value rules

TEST(XmlValues, PricesAndTares)
{
    struct Case {
        const char* value;
        uint32_t scale;
        bool ok;
        uint32_t result;
    } cases[] = {
        {"12", 100, true, 1200},
        {"12.5", 100, true, 1250},
        {"12,50", 100, true, 1250},
        {"0.05", 100, true, 5},
        {"12.", 100, true, 1200},
        {"1.2.3", 100, true, 123}, // a later separator is skipped
        {"9999999.99", 100, true, 999999999},
        {"12.345", 100, false, 0},  // more fraction digits than hundredths
        {"12345678", 100, false, 0}, // eighth digit
        {"", 100, false, 0},
        {"1a", 100, false, 0},
        {"-5", 100, false, 0},
        {" 5", 100, false, 0},
        {"150", 1000, true, 150},
        {"0.5", 1000, true, 500},
        {"0,150", 1000, true, 150},
        {"0.15", 1000, true, 150},
        {"4294967.295", 1000, true, 4294967295u},
        {"4294967.296", 1000, false, 0}, // past 32 bits
        {"0.1234", 1000, false, 0},
    };
    for (const Case& c : cases) {
        uint32_t out = 77;
        EXPECT_EQ(Commands::Decimal(c.value, c.scale, &out), c.ok) << c.value << " scale " << c.scale;
        EXPECT_EQ(out, c.ok ? c.result : 77u) << c.value << " scale " << c.scale;
    }
}

namespace {
// ddmmyy or ddmmyyyy of today plus n days.
std::string DatePlus(int days, bool fourDigitYear)
{
    std::time_t now = std::time(nullptr);
    std::tm t;
    localtime_r(&now, &t);
    t.tm_mday += days;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    std::mktime(&t);
    char buf[64];
    if (fourDigitYear)
        std::snprintf(buf, sizeof buf, "%02d%02d%04d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
    else
        std::snprintf(buf, sizeof buf, "%02d%02d%02d", t.tm_mday, t.tm_mon + 1, (t.tm_year + 1900) % 100);
    return buf;
}
} // namespace

TEST(XmlValues, ShelfLife)
{
    struct Case {
        std::string value;
        int result; // 0 taken, 1 refused
        uint32_t days;
    } cases[] = {
        {"5", 0, 5},
        {"", 0, 0},
        {" 7", 0, 7},
        {"5d", 1, 0},
        {"-1", 1, 0},
        {"180", 0, 180},
        {"1234", 0, 1234},
        {DatePlus(1, false), 0, 1},
        {DatePlus(1, true), 0, 1},
        {DatePlus(400, true), 0, 400}, // across a year's end
        {DatePlus(0, false), 1, 0},    // today
        {DatePlus(-3, true), 1, 0},
        {"310299", 1, 0},  // no 31 February
        {"011399", 1, 0},  // no month 13
        {"12345", 1, 0},
        {"1x0", 1, 0},
        {"12.12.30", 1, 0},
    };
    for (const Case& c : cases) {
        uint32_t days = 99;
        char text[16] = {};
        EXPECT_EQ(Commands::ShelfLife(c.value.c_str(), &days, text), c.result) << c.value;
        EXPECT_EQ(days, c.days) << c.value;
        if (c.value.size() > 2) {
            EXPECT_EQ(std::string(text), c.value.substr(0, 15)) << c.value;
        }
    }
}
