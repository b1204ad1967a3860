// The command document scanner, and the reading of a command file in its
// encoding into 8-bit text before it, alone and as XML_Load runs it with
// the places of its details in the file. The input is the file.
#include <cstdlib>
#include <cstring>

#include "fuzz/FuzzAccess.h"
#include "fuzz/support/FuzzScale.h"

using qorfuzz::Check;

namespace {

struct Events {
    size_t length = 0; // of the text scanned
    size_t count = 0;
    bool ended = false;
    bool cut = false; // a NUL byte ended the text
};

void OnEvent(void* context, CQorScaleMk::eXmlEvent event, const char* name, const char* value, size_t offset)
{
    Events* e = static_cast<Events*>(context);
    Check(!e->ended, "nothing follows the end of the document");
    Check(event >= CQorScaleMk::xmlSetupStart && event <= CQorScaleMk::xmlUnclosedMarkup, "a known event");
    Check(!e->cut || event == CQorScaleMk::xmlEndOfDocument, "only the end follows a NUL byte");
    if (event == CQorScaleMk::xmlEndOfDocument)
        Check(offset <= e->length, "the document ends within its text");
    else
        Check(offset < e->length, "an event stands within the text");
    if (event == CQorScaleMk::xmlAttribute) {
        Check(name && value, "an attribute has a name and a value");
        Check(std::strlen(name) < 40, "an attribute name holds at most 39 characters");
        Check(std::strlen(value) <= 2175, "a value holds at most a token");
    } else if (event == CQorScaleMk::xmlUnclosedMarkup) {
        Check(name && !value && name[0] == '<' && std::strlen(name) < 40, "an unclosed markup is named by its opening");
    } else {
        Check(!name && !value, "only attributes and unclosed markup carry texts");
    }
    e->cut = e->cut || event == CQorScaleMk::xmlNulByte;
    e->ended = event == CQorScaleMk::xmlEndOfDocument;
    ++e->count;
}

void Scan(const char* text, size_t length)
{
    Events e;
    e.length = length;
    FuzzAccess::XmlScan(text, length, &OnEvent, &e);
    Check(e.ended, "the scan ends with the end of the document");
    Check(e.cut == (std::memchr(text, 0, length) != nullptr), "a NUL byte in the text is reported");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The library's lower-casing follows the locale that reading a command
    // file sets; every input runs under it.
    char none[1];
    qorfuzz::Device().XML_FileRead("", none, sizeof none, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The document as 8-bit text already, NUL bytes and all.
    qorfuzz::Text text(data, size);
    Scan(text.c, size);

    // The document as a UTF-8 file: into an area of the size XML_Load
    // gives (one byte more than the file), and into a smaller one.
    const std::string path = qorfuzz::WriteFile("command.xml", data, size);
    CQorScaleMk& d = qorfuzz::Device();
    const unsigned sizes[2] = {static_cast<unsigned>(size + 1), static_cast<unsigned>(size / 2 + 1)};
    for (unsigned area : sizes) {
        qorfuzz::Area out(area, 0xAA);
        int length = -1;
        if (d.XML_FileRead(path.c_str(), out.c, area, &length)) {
            Check(length > 0 && static_cast<unsigned>(length) < area, "the text fits its area");
            Check(out.c[length] == 0, "the text ends at its length");
            Scan(out.c, static_cast<size_t>(length));
        }
    }

    // The whole road of a command file, with no scale to reach: every
    // place its details name lies within the file.
    qorfuzz::Fresh(d);
    qorfuzz::Scale::Get().Play({});
    CQorScaleMk::ResultDataTAG result;
    std::memset(&result, 0xA5, sizeof result);
    d.XML_Load(path.c_str(), &result);
    qorfuzz::CheckTexts(d);
    Check(result.Text[0] == 0, "the run leaves Text clear");
    const char kAt[] = "\xE1\xE0\xE9\xF2="; // "байт=" in cp1251
    for (const char* at = std::strstr(d.m_achErrAccum, kAt); at; at = std::strstr(at + 1, kAt))
        Check(std::strtoull(at + sizeof kAt - 1, nullptr, 10) <= size, "a detail's place lies within the file");
    d.TrnEnd();
    qorfuzz::CleanDebugFiles();
    return 0;
}
