// The driver's documents as the host reads them, and the add-in loaded
// where the scale library is not installed.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "host_addin/AddinFixture.h"

using qortest::HostTempFolder;
using qortest::TestHost;
using qortest::U16;
using qortest::U8;

namespace {

// Splits on CR LF only, so a lone line feed stays inside its line. The text after the last line
// end is returned too, even if empty: "a\r\nb\r\n" gives "a", "b" and "". The tests below use that
// to tell whether a document ends with a line end.
std::vector<std::u16string> Lines(const std::u16string& text)
{
    std::vector<std::u16string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(u"\r\n", start);
        if (end == std::u16string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
}

size_t Count(const std::u16string& text, const std::u16string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Whether an XML parser takes the document (given in UTF-8, as its
// declaration says).
bool WellFormed(const std::u16string& document)
{
    // The document goes in through the parser's standard input, so nothing in it needs shell
    // quoting. Where python3 cannot be started the shell's exit status is not 0, and the document
    // counts as not well formed.
    FILE* parser = popen("python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parseString(sys.stdin.buffer.read())' "
                         "2>/dev/null",
                         "w");
    if (!parser)
        return false;
    std::string utf8 = U8(document);
    std::fwrite(utf8.data(), 1, utf8.size(), parser);
    // pclose ends the parser's input and waits for it; only then is there an exit status to judge.
    int status = pclose(parser);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The method's own result is just a success flag; the text comes back through its first parameter.
// The checks are EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value, so a failed call still goes on to read the parameter.
std::u16string Document(TestHost& host, const std::u16string& method)
{
    qortest::HostCall call = host.Call(method);
    EXPECT_TRUE(call.returned);
    EXPECT_TRUE(qortest::IsBool(call.result, true));
    return host.Text(call.params[0]);
}

} // namespace

class Documents : public AddinTest {};

TEST_F(Documents, DriverDescription)
{
    std::u16string d = Document(host, u"GetDescription");
    EXPECT_TRUE(WellFormed(d));
    std::vector<std::u16string> lines = Lines(d);
    // The XML declaration, the element's opening line and ten attributes, one to a line. This must
    // stop the test, as the lines are indexed up to 11 below.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], u"<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    EXPECT_EQ(lines[1], u"<DriverDescription");
    const char16_t* attributes[] = {u"Name",          u"Description",   u"EquipmentType",
                                    u"IntegrationComponent", u"MainDriverInstalled", u"DriverVersion",
                                    u"IntegrationComponentVersion", u"DownloadURL", u"LogIsEnabled", u"LogPath"};
    // A match at position 0 fixes the two-blank indent as well as the order: attribute i stands on
    // line i + 2.
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(lines[i + 2].find(u"  " + std::u16string(attributes[i]) + u"=\""), 0u) << U8(lines[i + 2]);
    EXPECT_EQ(lines[2], u"  Name=\"Драйвер весов QOR с печатью.\"");
    EXPECT_EQ(lines[4], u"  EquipmentType=\"ВесыСПечатьюЭтикеток\"");
    EXPECT_EQ(lines[6], u"  MainDriverInstalled=\"Да\"");
    EXPECT_EQ(lines[7], u"  DriverVersion=\"2.19\"");
    EXPECT_EQ(lines[11], u"  LogPath=\"\" />") << "no line end after the element";
}

TEST_F(Documents, ParameterPage)
{
    std::u16string d = Document(host, u"GetParameters");
    EXPECT_TRUE(WellFormed(d));
    std::vector<std::u16string> lines = Lines(d);
    // Keeps the indexes counted back from the end, down to size - 3, from wrapping below zero.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], u"<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    EXPECT_EQ(lines[1], u"<Settings>");
    EXPECT_EQ(lines[2], u"  <Page Caption=\"Параметры драйвера\">");
    EXPECT_EQ(lines[lines.size() - 3], u"  </Page>");
    EXPECT_EQ(lines[lines.size() - 2], u"</Settings>");
    EXPECT_EQ(lines.back(), u"") << "the page ends with a line end";

    const char16_t* names[] = {u"Prm_ScaleIP",  u"Prm_ScalePort",  u"Prm_Timeout",  u"Prm_Model",
                               u"Prm_Unit",     u"Prm_NoStable",   u"Prm_DeptWeight", u"Prm_DeptPiece",
                               u"Prm_FileXML",  u"Prm_DataFormat", u"Prm_RttPort",  u"Prm_RttFolder"};
    std::vector<std::u16string> parameters;
    size_t items = 0;
    for (const std::u16string& line : lines) {
        if (line.find(u"<Parameter ") != std::u16string::npos) {
            EXPECT_EQ(line.find(u"    <Parameter Name=\""), 0u) << U8(line);
            // The prefix checked above is 21 characters long, so the name starts at index 21 and
            // runs to the next quote: for Prm_Unit that quote is at 29, which leaves 8 characters.
            parameters.push_back(line.substr(21, line.find(u'"', 21) - 21));
            EXPECT_LT(line.find(u"\" Caption=\""), line.find(u"\" TypeValue=\""));
            EXPECT_LT(line.find(u"\" TypeValue=\""), line.find(u"\" DefaultValue=\""));
        }
        if (line.find(u"<Item ") != std::u16string::npos) {
            ++items;
            EXPECT_EQ(line.find(u"        <Item Value=\""), 0u) << U8(line);
            // The text of a choice starts two characters after the quote that closes its Value.
            EXPECT_EQ(line[line.find(u"\">") + 2], u' ') << "every choice text starts with a blank: " << U8(line);
        }
    }
    ASSERT_EQ(parameters.size(), 12u);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(parameters[i], names[i]);
    // Four of the twelve parameters hold a choice list and so need a closing tag; the other eight
    // close themselves, as the Prm_ScalePort line below does.
    EXPECT_EQ(Count(d, u"      <ChoiceList>\r\n"), 4u);
    EXPECT_EQ(Count(d, u"    </Parameter>\r\n"), 4u);
    // The sizes of the four choice lists; only their sum is checked.
    EXPECT_EQ(items, 6u + 5u + 2u + 2u);
    EXPECT_NE(d.find(u"Name=\"Prm_ScalePort\" Caption=\"Порт\" TypeValue=\"Number\" DefaultValue=\"20304\"/>"),
              std::u16string::npos);
    EXPECT_NE(d.find(u"<Item Value=\"4\"> VX20, VX20E</Item>"), std::u16string::npos);
}

TEST_F(Documents, AdditionalActions)
{
    std::u16string d = Document(host, u"GetAdditionalActions");
    EXPECT_TRUE(WellFormed(d));
    // Compared whole, so indents, line ends and the upper-case encoding name all count.
    EXPECT_EQ(d, u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                 u"  <Actions>\r\n"
                 u"      <Action Name=\"RttStart\" Caption=\"RTT запустить\" />\r\n"
                 u"      <Action Name=\"RttEnd\" Caption=\"RTT остановить\" />\r\n"
                 u"  </Actions>\r\n");
}

// The add-in copied alone into a folder: it loads (the process holds the
// scale library already, loaded from the build folder), but the library
// is not installed with it.
TEST(NotInstalled, SecondDescriptionAndNoDevices)
{
    // A library found through this path would defeat the test's premise, so each folder in the
    // colon-separated list is tried and the test is skipped on a hit.
    if (const char* paths = std::getenv("LD_LIBRARY_PATH")) {
        std::stringstream list(paths);
        std::string folder;
        while (std::getline(list, folder, ':'))
            if (!folder.empty() && access((folder + "/" + TestHost::ScaleLibraryName()).c_str(), F_OK) == 0)
                GTEST_SKIP() << "the scale library is on the loader's path here: " << folder;
    }
    std::u16string installed;
    {
        // The description from the add-in's usual place serves as the model; this host is gone
        // before the copy is loaded.
        TestHost reference;
        ASSERT_TRUE(reference.Start());
        installed = Document(reference, u"GetDescription");
    }

    // Held until the dlclose at the end, which comes after the block of the host using the copy.
    void* library = dlopen(TestHost::ScaleLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    HostTempFolder folder;
    std::string copy = folder.File("libQor_Scale_Mk.so");
    {
        // The block closes both streams, so the copy is completely written before it is loaded.
        std::ifstream in(TestHost::AddinPath(), std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    {
        TestHost host(copy);
        ASSERT_TRUE(host.Loaded()) << host.LoadError();
        ASSERT_TRUE(host.Start());

        std::u16string expected = installed;
        size_t at = expected.find(u"MainDriverInstalled=\"Да\"");
        ASSERT_NE(at, std::u16string::npos);
        // The replaced text, MainDriverInstalled="Да", is 24 UTF-16 units: 19 for the name, 2 for
        // =", 2 for the word and 1 for the closing quote. All the rest of the description must
        // equal the installed one.
        expected.replace(at, 24, u"MainDriverInstalled=\"Нет\"");
        EXPECT_EQ(Document(host, u"GetDescription"), expected);

        qortest::HostCall open = host.Call(u"Open", {TestHost::Num(3)});
        EXPECT_TRUE(qortest::IsBool(open.result, false));
        // The parameter still has the integer type the test passed in, so the failed Open handed
        // over no device id.
        EXPECT_EQ(open.params[0].vt, VTYPE_I4);
        qortest::HostCall last = host.Call(u"GetLastError", {TestHost::Num(3)});
        // The failed Open leaves no error code behind, and the untouched parameter shows that no
        // error text was given either.
        EXPECT_EQ(last.result.lVal, 0);
        EXPECT_EQ(last.params[0].vt, VTYPE_I4) << "no device was taken";

        qortest::HostCall test = host.Call(u"DeviceTest", {TestHost::Num(1), TestHost::Num(2)});
        EXPECT_TRUE(qortest::IsBool(test.result, false));
        EXPECT_EQ(test.params[0].vt, VTYPE_I4);
        qortest::HostCall action = host.Call(u"DoAdditionalAction", {host.Str(u"RttStart")});
        EXPECT_TRUE(qortest::IsBool(action.result, false));
        // No Open has succeeded in this host, so the id names no device.
        EXPECT_TRUE(qortest::IsBool(host.Call(u"Status", {host.Str(u"1")}).result, false));
    }
    dlclose(library);
}
