// Command documents: reading a UTF-8 command file and the one-pass scanner
// that cuts a document into element starts, attributes and end tokens.
#include "commands/XmlRun.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/Files.h"
#include "platform/TextCodec.h"

namespace {

// ----------------------------------------------------------- UTF-8 -> cp1251

// Code points below this bound that cp1251 has map through a direct table;
// every cp1251 character lies below it.
const unsigned kMapLimit = 0x2200;

struct Cp1251Map {
    unsigned char byCode[kMapLimit];

    Cp1251Map()
    {
        std::memset(byCode, 0, sizeof byCode);
        for (unsigned b = 0x80; b < 0x100; ++b) {
            char c = static_cast<char>(b);
            std::u16string u = qor::Cp1251ToUtf16(&c, 1);
            if (u.size() == 1 && u[0] != 0xFFFD && u[0] < kMapLimit)
                byCode[u[0]] = static_cast<unsigned char>(b);
        }
    }
};

const Cp1251Map& Map()
{
    static const Cp1251Map map;
    return map;
}

// The cp1251 byte of a character, '?' where cp1251 has none.
unsigned char AnsiByte(uint32_t cp)
{
    if (cp < 0x80)
        return static_cast<unsigned char>(cp);
    if (cp < kMapLimit && Map().byCode[cp])
        return Map().byCode[cp];
    return '?';
}

// Streaming UTF-8 decoder that writes cp1251 bytes into a bounded area.
// Invalid sequences and characters cp1251 lacks become '?', as the
// system's conversion does with its replacement character. Without an
// area it only counts, and can tell where in its input the character of
// one index began.
class Utf8ToAnsi {
public:
    Utf8ToAnsi(char* out, size_t room) : m_out(out), m_room(room) {}

    void Feed(const unsigned char* data, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            Byte(data[i]);
    }
    void Byte(unsigned char b)
    {
        const size_t at = m_in++;
        if (m_need) {
            if ((b & 0xC0) == 0x80) {
                m_cp = (m_cp << 6) | (b & 0x3F);
                if (--m_need == 0) {
                    if (m_cp < m_min || m_cp > 0x10FFFF || (m_cp >= 0xD800 && m_cp <= 0xDFFF))
                        Emit(0xFFFD);
                    else
                        Emit(m_cp);
                }
                return;
            }
            // The sequence broke off: replace it and read b afresh.
            m_need = 0;
            Emit(0xFFFD);
        }
        m_seqStart = at;
        if (b < 0x80) {
            Emit(b);
        } else if ((b & 0xE0) == 0xC0) {
            m_cp = b & 0x1F;
            m_need = 1;
            m_min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            m_cp = b & 0x0F;
            m_need = 2;
            m_min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            m_cp = b & 0x07;
            m_need = 3;
            m_min = 0x10000;
        } else {
            Emit(0xFFFD);
        }
    }
    // Input bytes passed over without being decoded (a byte-order mark).
    void Skip(size_t n) { m_in += n; }
    void Finish()
    {
        if (m_need)
            Emit(0xFFFD);
        m_need = 0;
    }
    size_t Length() const { return m_len; }
    bool Overflow() const { return m_overflow; }
    size_t InputLength() const { return m_in; }
    // The input offset of the character of index index is kept once the
    // decoder gives it.
    void Probe(size_t index)
    {
        m_probe = index;
        m_probed = false;
    }
    bool Probed(size_t* at) const
    {
        if (m_probed)
            *at = m_probeAt;
        return m_probed;
    }

private:
    void Emit(uint32_t cp)
    {
        if (m_len == m_probe) {
            m_probeAt = m_seqStart;
            m_probed = true;
        }
        if (!m_out) {
            ++m_len;
            return;
        }
        const unsigned char c = AnsiByte(cp);
        if (m_len + 1 >= m_room) {
            m_overflow = true;
            return;
        }
        m_out[m_len++] = static_cast<char>(c);
    }

    char* m_out;
    size_t m_room;
    size_t m_len = 0;
    bool m_overflow = false;
    unsigned m_need = 0;
    uint32_t m_cp = 0;
    uint32_t m_min = 0;
    size_t m_in = 0;
    size_t m_seqStart = 0;
    size_t m_probe = SIZE_MAX;
    size_t m_probeAt = 0;
    bool m_probed = false;
};

// A UTF-8 byte-order mark opens the first block read: it is no part of
// the document.
size_t ByteOrderMark(const unsigned char* block, size_t n)
{
    return n >= 3 && block[0] == 0xEF && block[1] == 0xBB && block[2] == 0xBF ? 3 : 0;
}

const size_t kReadBlock = 16384;

// The places of a command file's text in the file: the file is decoded
// again as far as the offset asked for. Offsets are mostly asked for in
// document order, so the decoding goes on from the last one.
class FileOffsets {
public:
    explicit FileOffsets(FILE* f) : m_file(f) {}

    static size_t Map(void* context, size_t offset) { return static_cast<FileOffsets*>(context)->At(offset); }

private:
    size_t At(size_t offset)
    {
        if (!m_started || offset < m_conv.Length())
            Restart();
        m_conv.Probe(offset);
        size_t at = 0;
        while (!m_conv.Probed(&at)) {
            if (m_pos == m_got) {
                m_pos = 0;
                m_got = m_file ? std::fread(m_block, 1, sizeof m_block, m_file) : 0;
                if (m_got == 0) {
                    // Past the end: the end of the file.
                    m_conv.Finish();
                    return m_conv.Probed(&at) ? at : m_conv.InputLength();
                }
                if (m_first) {
                    m_first = false;
                    m_pos = ByteOrderMark(m_block, m_got);
                    m_conv.Skip(m_pos);
                }
            }
            m_conv.Byte(m_block[m_pos++]);
        }
        return at;
    }
    void Restart()
    {
        m_conv = Utf8ToAnsi(nullptr, 0);
        m_started = true;
        m_first = true;
        m_pos = m_got = 0;
        if (m_file)
            std::fseek(m_file, 0, SEEK_SET);
    }

    FILE* m_file;
    Utf8ToAnsi m_conv{nullptr, 0};
    unsigned char m_block[kReadBlock];
    size_t m_pos = 0;
    size_t m_got = 0;
    bool m_started = false;
    bool m_first = true;
};

// ------------------------------------------------------------------ scanner

const int kTokenMax = 2175;  // characters a token holds
const int kNameScan = 39;    // an attribute's "=" is looked for among these

struct Entity {
    const char* text; // the entity up to and including ';'
    char replacement;
};

const Entity kEntities[] = {
    {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''},
};

// The first place in the document from which an entity's or a character
// reference's '&' is read.
const size_t kFirstEntityAt = 2;

// The character reference that the ';' at text[i] completes ("&#" and
// decimal digits, or "&#x" and hexadecimal ones): how many characters
// stand before the ';' and the character it names. None when the text
// holds no such reference there, or when it names no character of XML
// (NUL and the other control characters but tab, line feed and carriage
// return, a surrogate, U+FFFE, U+FFFF or anything beyond U+10FFFF).
bool CharReference(const char* text, size_t i, size_t* before, uint32_t* cp)
{
    auto hexDigit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    size_t k = i;
    while (k > 0 && hexDigit(text[k - 1]))
        --k;
    const size_t digitsAt = k;
    if (digitsAt == i)
        return false;
    bool hex = false;
    if (k >= 1 && text[k - 1] == 'x') {
        hex = true;
        --k;
    }
    if (k < 2 || text[k - 1] != '#' || text[k - 2] != '&')
        return false;
    uint32_t value = 0;
    for (size_t d = digitsAt; d < i; ++d) {
        const unsigned char c = static_cast<unsigned char>(text[d]);
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex)
            digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
        else
            return false; // a letter among decimal digits
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x10FFFF)
            return false;
    }
    const bool allowed = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                         (value >= 0xE000 && value <= 0xFFFD) || value >= 0x10000;
    if (!allowed)
        return false;
    *before = i - (k - 2);
    *cp = value;
    return true;
}

bool Begins(const char* token, int len, const char* word)
{
    size_t n = std::strlen(word);
    return static_cast<size_t>(len) >= n && std::memcmp(token, word, n) == 0;
}

// Begins with word, ASCII letters in either case.
bool BeginsAnyCase(const char* token, int len, const char* word)
{
    size_t n = std::strlen(word);
    if (static_cast<size_t>(len) < n)
        return false;
    for (size_t k = 0; k < n; ++k) {
        unsigned char a = static_cast<unsigned char>(token[k]);
        unsigned char b = static_cast<unsigned char>(word[k]);
        if (a >= 'A' && a <= 'Z')
            a = static_cast<unsigned char>(a - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

} // namespace

// ------------------------------------------------------------- file reading

bool CQorScaleMk::XML_StreamRead(void* file, long long size, char* out, unsigned area, size_t* length, int* readError)
{
    FILE* f = static_cast<FILE*>(file);
    if (readError)
        *readError = 0;
    if (!out || area == 0)
        return false;
    // Whatever fails below leaves an empty text, never a part of one.
    out[0] = 0;
    if (!f || size <= 0)
        return false;
    Utf8ToAnsi conv(out, area);
    unsigned char chunk[kReadBlock];
    long long left = size;
    bool first = true;
    while (left > 0) {
        size_t want = left < static_cast<long long>(sizeof chunk) ? static_cast<size_t>(left) : sizeof chunk;
        errno = 0;
        size_t got = std::fread(chunk, 1, want, f);
        if (got != want) {
            // A read error, or a file shorter than it was when opened.
            if (std::ferror(f) && readError)
                *readError = errno ? errno : EIO;
            out[0] = 0;
            return false;
        }
        left -= static_cast<long long>(got);
        size_t skip = 0;
        if (first) {
            first = false;
            skip = ByteOrderMark(chunk, got);
        }
        conv.Feed(chunk + skip, got - skip);
        if (conv.Overflow()) {
            out[0] = 0;
            return false;
        }
    }
    conv.Finish();
    if (conv.Overflow() || conv.Length() == 0) {
        out[0] = 0;
        return false;
    }
    out[conv.Length()] = 0;
    if (length)
        *length = conv.Length();
    return true;
}

bool CQorScaleMk::XML_FileRead(const char* path, char* out, unsigned size, int* length)
{
    qor::ModuleLocale().Set("ru-RU");
    if (!out || size == 0)
        return false;
    out[0] = 0;
    long long fileSize = 0;
    FILE* f = qor::OpenRegularFile(path, &fileSize, nullptr);
    if (!f)
        return false;
    size_t textLength = 0;
    bool ok = XML_StreamRead(f, fileSize, out, size, &textLength, nullptr);
    std::fclose(f);
    if (ok && length)
        *length = textLength > INT_MAX ? INT_MAX : static_cast<int>(textLength);
    return ok;
}

void CQorScaleMk::XML_FileFailed(int err, ResultDataTAG& result)
{
    ErrorSet(errFileNotFound);
    char reason[512] = {};
    Wch2Ch(err, reason, sizeof reason);
    ErrorAccumDetail(reason);
    result.Bad = 1;
}

void CQorScaleMk::XML_Load(const char* path, ResultDataTAG* out)
{
    ErrorReset(false);
    // The details of this call only, as a run gives them, whether or not
    // the file can be read.
    ErrorAccumClear();
    AccumDataClear();
    ResultDataTAG result;
    std::memset(&result, 0, sizeof result);
    qor::ModuleLocale().Set("ru-RU");

    // One open handle serves for the size and for the reading. Whatever
    // cannot be read as a regular file (missing, a folder, no permission,
    // a name too long, a pipe or a device) fails here at once.
    long long size = 0;
    int err = 0;
    FILE* f = qor::OpenRegularFile(path, &size, &err);
    if (!f) {
        XML_FileFailed(err, result);
    } else if (size <= 0) {
        result.Executed = true;
    } else {
        // The 8-bit text is never longer than its UTF-8 form.
        unsigned long long want = static_cast<unsigned long long>(size) + 1;
        char* text = nullptr;
        if (want <= 0xFFFFFFFFull && want <= static_cast<unsigned long long>(SIZE_MAX))
            text = new (std::nothrow) char[static_cast<size_t>(want)];
        if (!text) {
            ErrorSet(errXmlMemory);
            std::string detail = " Не могу получить память в размере ";
            detail += std::to_string(want);
            detail += " байт.";
            ErrorAccumAdd(detail.c_str());
        } else {
            size_t len = 0;
            int readError = 0;
            if (XML_StreamRead(f, size, text, static_cast<unsigned>(want), &len, &readError)) {
                // The text is all read: the file serves again to name the
                // places of what is wrong in it by its own bytes.
                FileOffsets offsets(f);
                const XmlOffsetMapTAG map{&FileOffsets::Map, &offsets};
                XML_Run(text, len, &map, &result);
            } else if (readError) {
                XML_FileFailed(readError, result);
            }
            delete[] text;
        }
    }
    if (f)
        std::fclose(f);
    if (out)
        *out = result;
}

// ----------------------------------------------------------------- scanning

void CQorScaleMk::XML_Scan(const char* text, size_t length, XmlEventFunc onEvent, void* context)
{
    if (!onEvent)
        return;
    size_t i = 0;
    if (text && length) {
        const qor::RuntimeLocale& locale = qor::ModuleLocale();
        char token[kTokenMax + 1];
        char name[40];
        int len = 0;
        size_t tokenAt = 0;    // where the token's first byte stands
        bool reported = false; // the token's start or end token was reported
        bool quoteOpen = false;
        bool quoteClosed = false;
        size_t quoteAt = 0;
        bool comment = false;
        token[0] = 0;
        auto emptyToken = [&]() {
            len = 0;
            token[0] = 0;
            reported = false;
        };

        for (; i < length; ++i) {
            const char c = text[i];
            if (c == 0) {
                // The document ends at a NUL byte; what follows is no text.
                if (quoteOpen && !quoteClosed)
                    onEvent(context, xmlUnclosedQuote, nullptr, nullptr, quoteAt);
                onEvent(context, xmlNulByte, nullptr, nullptr, i);
                onEvent(context, xmlEndOfDocument, nullptr, nullptr, i);
                return;
            }
            if (c == '"') {
                if (!quoteOpen) {
                    quoteOpen = true;
                    quoteAt = i;
                } else if (!quoteClosed) {
                    quoteClosed = true;
                }
            } else if ((c == ' ' || c == '\t' || c == '\r' || c == '\n') && !quoteOpen) {
                // XML's white space ends a token outside quotes.
                emptyToken();
            } else {
                // Outside quotes a '<' always begins a token of its own.
                if (c == '<' && !quoteOpen)
                    emptyToken();
                if (c == ';') {
                    // An entity or a character reference: its characters
                    // before the ';' and what replaces them.
                    size_t k = 0;
                    char replacement = 0;
                    for (const Entity& e : kEntities) {
                        const size_t n = std::strlen(e.text) - 1;
                        if (i >= n && std::memcmp(text + i - n, e.text, n) == 0) {
                            k = n;
                            replacement = e.replacement;
                            break;
                        }
                    }
                    uint32_t cp = 0;
                    if (k == 0 && CharReference(text, i, &k, &cp))
                        replacement = static_cast<char>(AnsiByte(cp));
                    // One whose '&' is among the document's first two bytes
                    // stays as written, and so does one whose characters a
                    // cut of the token dropped.
                    if (k && i - k >= kFirstEntityAt && static_cast<size_t>(len) >= k &&
                        std::memcmp(token + len - k, text + i - k, k) == 0) {
                        token[len - k] = replacement;
                        len -= static_cast<int>(k - 1);
                        token[len] = 0;
                        continue;
                    }
                }
                // A token at its limit keeps what it holds; the bytes beyond
                // are dropped until the token ends.
                if (len >= kTokenMax)
                    continue;
                if (len == 0)
                    tokenAt = i;
                token[len++] = c;
            }
            token[len] = 0;

            if (len >= 4 && std::memcmp(token, "<!--", 4) == 0)
                comment = true;
            if (len >= 3 && (std::memcmp(token, "-->", 3) == 0 || std::memcmp(token + len - 3, "-->", 3) == 0))
                comment = false;

            // A token that grows keeps beginning with the same word: its
            // start or end token is reported once.
            if (!comment && !reported) {
                eXmlEvent start = xmlEndOfDocument;
                if (Begins(token, len, "<setup"))
                    start = xmlSetupStart;
                else if (Begins(token, len, "<func"))
                    start = xmlFuncStart;
                else if (BeginsAnyCase(token, len, "<product") || BeginsAnyCase(token, len, "<record"))
                    start = xmlProductStart;
                else if (Begins(token, len, "<image"))
                    start = xmlImageStart;
                else if (Begins(token, len, "/>"))
                    start = xmlEndToken;
                if (start != xmlEndOfDocument) {
                    reported = true;
                    onEvent(context, start, nullptr, nullptr, tokenAt);
                }
            }

            if (quoteOpen && quoteClosed) {
                int eq = -1;
                for (int k = 0; k < len && k < kNameScan; ++k) {
                    if (token[k] == '=') {
                        eq = k;
                        break;
                    }
                }
                if (eq >= 0 && !comment) {
                    for (int k = 0; k < eq; ++k)
                        name[k] = static_cast<char>(locale.ToLower(static_cast<unsigned char>(token[k])));
                    name[eq] = 0;
                    onEvent(context, xmlAttribute, name, token + eq + 1, tokenAt);
                }
                emptyToken();
                quoteOpen = false;
                quoteClosed = false;
            }
        }
        if (quoteOpen && !quoteClosed)
            onEvent(context, xmlUnclosedQuote, nullptr, nullptr, quoteAt);
    }
    onEvent(context, xmlEndOfDocument, nullptr, nullptr, i);
}
