// Command documents: reading a command file in its encoding and the
// one-pass scanner that cuts a document into element starts, attributes
// and end tokens.
#include "commands/XmlRun.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "platform/Files.h"
#include "platform/TextCodec.h"

namespace {

// ---------------------------------------------------------------- cp1251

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

// ---------------------------------------------------------------- encoding

bool IsBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsAsciiLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// How a command file's bytes are read.
struct Encoding {
    enum Kind {
        kUtf8,    // no declaration, one naming UTF-8, or a UTF-8 byte-order mark
        kAnsi,    // the library's own code page: the bytes as they are
        kIconv,   // another encoding, converted by iconv
        kUnknown, // one that iconv does not know: the file is not read
    };
    Kind kind = kUtf8;
    size_t mark = 0;   // the byte-order mark's bytes, no part of the text
    unsigned unit = 1; // an iconv encoding's code unit
    char iconvName[48] = "";
    // The encoding as details name it: as the declaration writes it, with
    // '?' for any byte that is no printable ASCII.
    char name[48] = "UTF-8";
};

const size_t kEncodingNameMax = 40;

// The encoding a declaration names, as written from name (n bytes, at most
// 40 taken).
void DeclaredName(Encoding& e, const unsigned char* name, size_t n)
{
    if (n > kEncodingNameMax)
        n = kEncodingNameMax;
    for (size_t k = 0; k < n; ++k)
        e.name[k] = name[k] > 0x20 && name[k] < 0x7F ? static_cast<char>(name[k]) : '?';
    e.name[n] = 0;
}

// The encoding named by the XML declaration that opens the n bytes of head
// (blanks may lead it): its encoding pseudo-attribute, with blanks around
// "=" and either quote. None named: UTF-8.
Encoding DeclaredEncoding(const unsigned char* head, size_t n)
{
    Encoding e;
    size_t p = 0;
    while (p < n && IsBlank(head[p]))
        ++p;
    if (n - p < 6 || std::memcmp(head + p, "<?xml", 5) != 0 || !IsBlank(head[p + 5]))
        return e;
    size_t end = p + 5;
    while (end < n && !(head[end] == '?' && end + 1 < n && head[end + 1] == '>') && head[end] != '<')
        ++end;
    for (size_t k = p + 6; k + 8 <= end; ++k) {
        if (!IsBlank(head[k - 1]) || std::memcmp(head + k, "encoding", 8) != 0)
            continue;
        size_t v = k + 8;
        while (v < end && IsBlank(head[v]))
            ++v;
        if (v == end || head[v] != '=')
            continue;
        ++v;
        while (v < end && IsBlank(head[v]))
            ++v;
        unsigned char quote = 0;
        if (v < end && (head[v] == '"' || head[v] == '\''))
            quote = head[v++];
        const size_t from = v;
        while (v < end && head[v] != quote && !(quote == 0 && IsBlank(head[v])))
            ++v;
        const size_t length = v - from;
        // A name of XML's form: a letter, then letters, digits, '.', '_'
        // and '-'. Nothing else ever reaches iconv.
        bool wellFormed = length > 0 && length <= kEncodingNameMax && IsAsciiLetter(head[from]) &&
                          (quote == 0 || (v < end && head[v] == quote));
        for (size_t c = from; wellFormed && c < v; ++c) {
            const unsigned char b = head[c];
            wellFormed = IsAsciiLetter(b) || (b >= '0' && b <= '9') || b == '.' || b == '_' || b == '-';
        }
        char name[kEncodingNameMax + 1] = {};
        if (wellFormed)
            std::memcpy(name, head + from, length);
        if (wellFormed && (strcasecmp(name, "utf-8") == 0 || strcasecmp(name, "utf8") == 0))
            return e;
        DeclaredName(e, head + from, length);
        if (wellFormed && (strcasecmp(name, "windows-1251") == 0 || strcasecmp(name, "cp1251") == 0)) {
            e.kind = Encoding::kAnsi;
            return e;
        }
        qor::CharDecoder decoder;
        if (!wellFormed || !decoder.Open(name, 1)) {
            e.kind = Encoding::kUnknown;
            return e;
        }
        // The declaration was read as ASCII: an encoding that does not give
        // its bytes back as written (UTF-16 or UTF-32 without a byte-order
        // mark, EBCDIC) cannot be the file's, whose bytes are then UTF-8.
        qor::CharDecoder::Char chars[qor::CharDecoder::kMaxChars];
        size_t got = 0;
        bool same = true;
        const size_t declared = end < n && head[end] == '?' ? end + 2 : end;
        for (size_t c = 0; same && c < declared; ++c) {
            const size_t k = decoder.Byte(head[c], chars);
            for (size_t j = 0; j < k && same; ++j)
                same = got < declared && !chars[j].bad && chars[j].cp == head[got++];
        }
        if (!same || got != declared) {
            std::strcpy(e.name, "UTF-8");
            return e;
        }
        e.kind = Encoding::kIconv;
        std::memcpy(e.iconvName, name, length + 1);
        return e;
    }
    return e;
}

// The encoding of a command file from its first n bytes: a byte-order mark
// (UTF-16 also by the "<?" that opens it), or else the XML declaration.
Encoding FileEncodingOf(const unsigned char* head, size_t n)
{
    qor::UnicodeForm form;
    if (!qor::DocumentUnicodeForm(head, n, &form))
        return DeclaredEncoding(head, n);
    Encoding e;
    e.mark = form.mark;
    if (form.unit > 1) {
        e.kind = Encoding::kIconv;
        e.unit = form.unit;
        std::snprintf(e.iconvName, sizeof e.iconvName, "%s", form.encoding);
        std::snprintf(e.name, sizeof e.name, "%s", form.unit == 2 ? "UTF-16" : "UTF-32");
    }
    return e;
}

// Streaming decoder of a command file's bytes in its encoding that writes
// cp1251 bytes into a bounded area. Bytes that are no text of the encoding
// and characters cp1251 lacks become '?', as the system's conversion does
// with its replacement character; the place of the first of the former is
// kept. Without an area it only counts, and can tell where in its input
// the character of one index began.
class TextDecoder {
public:
    TextDecoder(const Encoding& e, char* out, size_t room) : m_kind(e.kind), m_out(out), m_room(room)
    {
        if (m_kind == Encoding::kIconv)
            m_iconv.Open(e.iconvName, e.unit);
    }

    // Whether the encoding can be read at all.
    bool Ready() const
    {
        return m_kind == Encoding::kUtf8 || m_kind == Encoding::kAnsi || m_iconv.IsOpen();
    }
    void Feed(const unsigned char* data, size_t n)
    {
        if (m_kind == Encoding::kUtf8) {
            for (size_t i = 0; i < n; ++i)
                Utf8Byte(data[i], m_in++);
        } else {
            for (size_t i = 0; i < n; ++i)
                Byte(data[i]);
        }
    }
    void Byte(unsigned char b)
    {
        const size_t at = m_in++;
        if (m_kind == Encoding::kAnsi) {
            m_seqStart = at;
            Put(b);
        } else if (m_kind == Encoding::kIconv) {
            qor::CharDecoder::Char chars[qor::CharDecoder::kMaxChars];
            Give(chars, m_iconv.Byte(b, chars));
        } else {
            Utf8Byte(b, at);
        }
    }
    // Input bytes passed over at the start without being decoded (a
    // byte-order mark).
    void Skip(size_t n)
    {
        m_in += n;
        m_base += n;
    }
    void Finish()
    {
        if (m_kind == Encoding::kIconv) {
            qor::CharDecoder::Char chars[qor::CharDecoder::kMaxChars];
            Give(chars, m_iconv.Finish(chars));
        } else if (m_need) {
            Emit(0xFFFD, true);
        }
        m_need = 0;
    }
    // Back to the start of the input.
    void Restart()
    {
        m_len = 0;
        m_overflow = false;
        m_need = 0;
        m_in = m_base = m_seqStart = 0;
        m_probe = SIZE_MAX;
        m_probed = false;
        m_firstBad = SIZE_MAX;
        m_iconv.Restart();
    }
    size_t Length() const { return m_len; }
    bool Overflow() const { return m_overflow; }
    size_t InputLength() const { return m_in; }
    // The index in the text of the first character that stands for bytes
    // that are no text of the encoding; SIZE_MAX when there is none.
    size_t FirstBad() const { return m_firstBad; }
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
    void Utf8Byte(unsigned char b, size_t at)
    {
        if (m_need) {
            if ((b & 0xC0) == 0x80) {
                m_cp = (m_cp << 6) | (b & 0x3F);
                if (--m_need == 0) {
                    if (m_cp < m_min || m_cp > 0x10FFFF || (m_cp >= 0xD800 && m_cp <= 0xDFFF))
                        Emit(0xFFFD, true);
                    else
                        Emit(m_cp, false);
                }
                return;
            }
            // The sequence broke off: replace it and read b afresh.
            m_need = 0;
            Emit(0xFFFD, true);
        }
        m_seqStart = at;
        if (b < 0x80) {
            Emit(b, false);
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
            Emit(0xFFFD, true);
        }
    }
    void Give(const qor::CharDecoder::Char* chars, size_t n)
    {
        for (size_t k = 0; k < n; ++k) {
            m_seqStart = m_base + chars[k].at;
            Emit(chars[k].cp, chars[k].bad);
        }
    }
    void Emit(uint32_t cp, bool bad)
    {
        if (bad && m_firstBad == SIZE_MAX)
            m_firstBad = m_len;
        Put(AnsiByte(cp));
    }
    void Put(unsigned char c)
    {
        if (m_len == m_probe) {
            m_probeAt = m_seqStart;
            m_probed = true;
        }
        if (!m_out) {
            ++m_len;
            return;
        }
        if (m_len + 1 >= m_room) {
            m_overflow = true;
            return;
        }
        m_out[m_len++] = static_cast<char>(c);
    }

    Encoding::Kind m_kind;
    qor::CharDecoder m_iconv;
    char* m_out;
    size_t m_room;
    size_t m_len = 0;
    bool m_overflow = false;
    unsigned m_need = 0;
    uint32_t m_cp = 0;
    uint32_t m_min = 0;
    size_t m_in = 0;
    size_t m_base = 0;
    size_t m_seqStart = 0;
    size_t m_probe = SIZE_MAX;
    size_t m_probeAt = 0;
    bool m_probed = false;
    size_t m_firstBad = SIZE_MAX;
};

const size_t kReadBlock = 16384;
// The first bytes of a command file, where its encoding is told.
const size_t kHeadBytes = 1024;

bool Rewind(FILE* f, int* readError)
{
    errno = 0;
    if (std::fseek(f, 0, SEEK_SET) == 0)
        return true;
    *readError = errno ? errno : EIO;
    return false;
}

// The encoding of an open command file, told by its first bytes; the file
// is back at its start. False, with the errno, when they cannot be read.
bool FileEncoding(FILE* f, Encoding* e, int* readError)
{
    unsigned char head[kHeadBytes];
    errno = 0;
    const size_t n = std::fread(head, 1, sizeof head, f);
    if (n < sizeof head && std::ferror(f)) {
        *readError = errno ? errno : EIO;
        return false;
    }
    *e = FileEncodingOf(head, n);
    return Rewind(f, readError);
}

// Reads the size bytes of an open command file, from where it stands, in
// its encoding as 8-bit text into out (room bytes, the NUL included), or
// without out only counts the text's characters. *firstBad (when not
// null) gets the index in the text of the first character that stands for
// bytes that are no text of the encoding, SIZE_MAX for none. False, out
// holding an empty text, when a read fails (*readError, when not null, its
// errno; 0 for any other failure), the text is empty or does not fit.
bool ReadText(FILE* f, long long size, const Encoding& e, char* out, size_t room, size_t* length, int* readError,
              size_t* firstBad)
{
    if (readError)
        *readError = 0;
    if (out) {
        if (room == 0)
            return false;
        out[0] = 0;
    }
    if (!f || size <= 0)
        return false;
    TextDecoder conv(e, out, room);
    if (!conv.Ready())
        return false;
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
            if (out)
                out[0] = 0;
            return false;
        }
        left -= static_cast<long long>(got);
        size_t skip = 0;
        if (first) {
            first = false;
            skip = e.mark < got ? e.mark : got;
            conv.Skip(skip);
        }
        conv.Feed(chunk + skip, got - skip);
        if (conv.Overflow()) {
            out[0] = 0;
            return false;
        }
    }
    conv.Finish();
    if (conv.Overflow() || conv.Length() == 0) {
        if (out)
            out[0] = 0;
        return false;
    }
    if (out)
        out[conv.Length()] = 0;
    if (length)
        *length = conv.Length();
    if (firstBad)
        *firstBad = conv.FirstBad();
    return true;
}

// The places of a command file's text in the file: the file is decoded
// again as far as the offset asked for. Offsets are mostly asked for in
// document order, so the decoding goes on from the last one.
class FileOffsets {
public:
    FileOffsets(FILE* f, const Encoding& e) : m_file(f), m_mark(e.mark), m_conv(e, nullptr, 0) {}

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
                    m_pos = m_mark < m_got ? m_mark : m_got;
                    m_conv.Skip(m_pos);
                }
            }
            m_conv.Byte(m_block[m_pos++]);
        }
        return at;
    }
    void Restart()
    {
        m_conv.Restart();
        m_started = true;
        m_first = true;
        m_pos = m_got = 0;
        if (m_file)
            std::fseek(m_file, 0, SEEK_SET);
    }

    FILE* m_file;
    size_t m_mark;
    TextDecoder m_conv;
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

// XML's name characters, as far as the scanner tells them: letters,
// digits, '_', ':', '.', '-', and every byte of a Cyrillic letter.
bool IsNameChar(unsigned char c)
{
    return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '.' || c == '-' || c >= 0x80;
}

// An element's own word, which "/>" may follow directly ("<func/>"); a
// longer word that begins with one ("<products/>") is no element.
bool IsElementWord(const char* token, int len)
{
    return (len == 6 && (Begins(token, len, "<setup") || Begins(token, len, "<image"))) ||
           (len == 5 && Begins(token, len, "<func")) || (len == 8 && BeginsAnyCase(token, len, "<product")) ||
           (len == 7 && BeginsAnyCase(token, len, "<record"));
}

// The one pass over a command document: bytes in, events out.
class Scanner {
    using D = CQorScaleMk;

public:
    Scanner(const char* text, size_t length, D::XmlEventFunc onEvent, void* context)
        : m_text(text), m_length(length), m_onEvent(onEvent), m_context(context), m_locale(qor::ModuleLocale())
    {
        m_token[0] = 0;
    }

    // The byte at i. False when it is a NUL byte, which ends the document
    // there: its events, the end of the document's included, are given.
    bool Byte(size_t i)
    {
        const char c = m_text[i];
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == 0) {
            // What follows a NUL byte is no text.
            Close();
            Event(D::xmlNulByte, i);
            Event(D::xmlEndOfDocument, i);
            return false;
        }
        if (m_skip && Skipped(c))
            return true;
        if (m_afterValue) {
            // The byte after a value's closing quote.
            m_afterValue = false;
            if (IsBlank(u) || c == '/' || c == '>' || c == '?' || c == '<') {
                ReportValue();
                EmptyToken();
            } else {
                // Text glued to the quote: the next attribute written
                // without a blank, or a slip. The attribute waits until
                // the text tells which.
                Hold();
                EmptyToken();
                m_glued = true;
                m_gluedAt = i;
                m_gluedEq = false;
                m_gluedBlank = false;
            }
        }
        if (m_glued && (Glued(i, c) || Skipped(c)))
            return true;
        if (m_quote) {
            InQuote(i, c);
            return true;
        }
        if (m_comment) {
            // Inside a comment only double quotes and blanks count, and
            // what ends the comment.
            if (c == '"') {
                OpenQuote(i, c, false);
                return true;
            }
            if (IsBlank(u)) {
                EmptyToken();
                return true;
            }
            if (c == '<')
                EmptyToken();
            if (Append(i, c))
                Checks();
            return true;
        }
        if (m_awaitValue) {
            // After "name=": blanks, then the value's quote.
            if (IsBlank(u))
                return true;
            m_awaitValue = false;
            if (c == '"' || c == '\'') {
                OpenQuote(i, c, true);
                return true;
            }
            // An unquoted value is no attribute, and the element it stands
            // in does not run. The byte is read as any other.
            Event(D::xmlSlip, i);
        }
        if (m_pendingName) {
            // A name that blanks part from its "=".
            if (IsBlank(u))
                return true;
            m_pendingName = false;
            if (c == '=') {
                m_eqAt = m_len;
                m_awaitValue = true;
                Append(i, c);
                return true;
            }
            EmptyToken();
        }
        if (c == '"') {
            // A double quote that opens no value ("name"" in a DOCTYPE) is
            // read as ever.
            OpenQuote(i, c, false);
            return true;
        }
        if (IsBlank(u)) {
            // XML's white space ends a token, but a name may still meet its "=".
            if (NameToken())
                m_pendingName = true;
            else
                EmptyToken();
            return true;
        }
        if (c == '=' && m_eqAt < 0) {
            m_eqAt = m_len;
            m_awaitValue = true;
        } else if (c == '<' || (c == '/' && i + 1 < m_length && m_text[i + 1] == '>' && IsElementWord(m_token, m_len))) {
            // Outside quotes a '<' always begins a token of its own, and so
            // does the "/>" right after an element's word.
            EmptyToken();
        }
        if (Append(i, c))
            Checks();
        return true;
    }

    // The text ended at i.
    void End(size_t i)
    {
        Close();
        Event(D::xmlEndOfDocument, i);
    }

private:
    void Event(D::eXmlEvent event, size_t at) { m_onEvent(m_context, event, nullptr, nullptr, at); }

    // What the end of the text leaves: an attribute whose quote just
    // closed, glued text that never became an attribute, an open quote.
    void Close()
    {
        if (m_afterValue) {
            m_afterValue = false;
            ReportValue();
        }
        if (m_glued)
            GluedSlip();
        if (m_quote)
            Event(D::xmlUnclosedQuote, m_quoteAt);
    }

    void OpenQuote(size_t i, char c, bool value)
    {
        m_quote = c;
        m_valueQuote = value;
        m_quoteAt = i;
    }

    void InQuote(size_t i, char c)
    {
        if (c != m_quote) {
            if (Append(i, c))
                Checks();
            return;
        }
        m_quote = 0;
        if (m_valueQuote) {
            m_afterValue = true;
            return;
        }
        // A double quote that opened no value: its token is an attribute
        // when an "=" stands among its first characters.
        for (int k = 0; k < m_len && k < kNameScan; ++k) {
            if (m_token[k] == '=') {
                if (!m_comment)
                    Report(k, m_name);
                break;
            }
        }
        EmptyToken();
    }

    // A byte of text glued to a value's closing quote: a name, its "=" and
    // the next value's quote, blanks around the "=" allowed, make the next
    // attribute. True when the byte is taken so; false when it shows a
    // slip, which is reported and skips the rest of the element.
    bool Glued(size_t i, char c)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        if (IsNameChar(u) && !m_gluedEq && !m_gluedBlank) {
            Append(i, c);
            return true;
        }
        if (IsBlank(u)) {
            m_gluedBlank = true;
            return true;
        }
        if (c == '=' && !m_gluedEq) {
            m_gluedEq = true;
            m_eqAt = m_len;
            Append(i, c);
            return true;
        }
        if ((c == '"' || c == '\'') && m_gluedEq) {
            m_glued = false;
            if (m_held) {
                m_held = false;
                m_onEvent(m_context, D::xmlAttribute, m_heldName, m_heldValue, m_heldAt);
            }
            OpenQuote(i, c, true);
            return true;
        }
        GluedSlip();
        return false;
    }

    // Glued text that is no attribute, as from a quote inside a value that
    // ended it early: the attribute before it is dropped, and the quoting
    // of what follows is not to be trusted up to the element's end.
    void GluedSlip()
    {
        m_glued = false;
        m_held = false;
        Event(D::xmlSlip, m_gluedAt);
        EmptyToken();
        m_skip = true;
    }

    // Skipping after a slip: up to and including the next '>', or up to
    // the next '<', which begins a token as ever. True when c is skipped.
    bool Skipped(char c)
    {
        if (c == '>') {
            m_skip = false;
            return true;
        }
        if (c == '<') {
            m_skip = false;
            return false;
        }
        return true;
    }

    // The token could be an attribute's name that meets its "=" after blanks.
    bool NameToken() const
    {
        if (m_len == 0 || m_len >= kNameScan || m_eqAt >= 0)
            return false;
        for (int k = 0; k < m_len; ++k)
            if (!IsNameChar(static_cast<unsigned char>(m_token[k])))
                return false;
        return true;
    }

    bool Reportable() const { return !m_comment && m_eqAt >= 0 && m_eqAt < kNameScan && m_eqAt < m_len; }

    // The name before the token's "=" at eq, lower-cased, into name.
    void LowerName(int eq, char* name) const
    {
        for (int k = 0; k < eq; ++k)
            name[k] = static_cast<char>(m_locale.ToLower(static_cast<unsigned char>(m_token[k])));
        name[eq] = 0;
    }

    void Report(int eq, char* name)
    {
        LowerName(eq, name);
        m_onEvent(m_context, D::xmlAttribute, name, m_token + eq + 1, m_tokenAt);
    }

    // A value's attribute, once the byte after its quote said it ended.
    void ReportValue()
    {
        if (Reportable())
            Report(m_eqAt, m_name);
    }

    // The same attribute kept while glued text follows it.
    void Hold()
    {
        m_held = Reportable();
        if (!m_held)
            return;
        LowerName(m_eqAt, m_heldName);
        std::memcpy(m_heldValue, m_token + m_eqAt + 1, static_cast<size_t>(m_len - m_eqAt));
        m_heldAt = m_tokenAt;
    }

    void EmptyToken()
    {
        m_len = 0;
        m_token[0] = 0;
        m_reported = false;
        m_eqAt = -1;
        m_awaitValue = false;
        m_pendingName = false;
    }

    // Appends the byte at i to the token, or completes an entity or a
    // character reference with it. True when the byte was appended.
    bool Append(size_t i, char c)
    {
        if (c == ';' && Replaced(i))
            return false;
        // A token at its limit keeps what it holds; the bytes beyond are
        // dropped until the token ends.
        if (m_len >= kTokenMax)
            return false;
        if (m_len == 0)
            m_tokenAt = i;
        m_token[m_len++] = c;
        m_token[m_len] = 0;
        return true;
    }

    // The entity or character reference that the ';' at i completes, put
    // in the token in its place: whether there was one.
    bool Replaced(size_t i)
    {
        // Its characters before the ';' and what replaces them.
        size_t k = 0;
        char replacement = 0;
        for (const Entity& e : kEntities) {
            const size_t n = std::strlen(e.text) - 1;
            if (i >= n && std::memcmp(m_text + i - n, e.text, n) == 0) {
                k = n;
                replacement = e.replacement;
                break;
            }
        }
        uint32_t cp = 0;
        if (k == 0 && CharReference(m_text, i, &k, &cp))
            replacement = static_cast<char>(AnsiByte(cp));
        // One whose '&' is among the document's first two bytes stays as
        // written, and so does one whose characters a cut of the token
        // dropped.
        if (!k || i - k < kFirstEntityAt || static_cast<size_t>(m_len) < k ||
            std::memcmp(m_token + m_len - k, m_text + i - k, k) != 0)
            return false;
        m_token[m_len - k] = replacement;
        m_len -= static_cast<int>(k - 1);
        m_token[m_len] = 0;
        return true;
    }

    // The comment state and an element's start or end token, after the
    // token grew. Only a token that begins with '<', '/' or '-', or ends
    // with '>', can change them.
    void Checks()
    {
        const char first = m_token[0];
        if (first == '<' || first == '/' || first == '-' || m_token[m_len - 1] == '>')
            TokenChecks(first);
    }

    void TokenChecks(char first)
    {
        if (first == '<' && m_len >= 4 && std::memcmp(m_token, "<!--", 4) == 0)
            m_comment = true;
        if (m_len >= 3 &&
            (std::memcmp(m_token, "-->", 3) == 0 || std::memcmp(m_token + m_len - 3, "-->", 3) == 0))
            m_comment = false;
        // A token that grows keeps beginning with the same word: its start
        // or end token is reported once.
        if (m_comment || m_reported || (first != '<' && first != '/'))
            return;
        D::eXmlEvent start = D::xmlEndOfDocument;
        if (Begins(m_token, m_len, "<setup"))
            start = D::xmlSetupStart;
        else if (Begins(m_token, m_len, "<func"))
            start = D::xmlFuncStart;
        else if (BeginsAnyCase(m_token, m_len, "<product") || BeginsAnyCase(m_token, m_len, "<record"))
            start = D::xmlProductStart;
        else if (Begins(m_token, m_len, "<image"))
            start = D::xmlImageStart;
        else if (Begins(m_token, m_len, "/>"))
            start = D::xmlEndToken;
        if (start != D::xmlEndOfDocument) {
            m_reported = true;
            Event(start, m_tokenAt);
        }
    }

    const char* m_text;
    size_t m_length;
    D::XmlEventFunc m_onEvent;
    void* m_context;
    const qor::RuntimeLocale& m_locale;

    char m_token[kTokenMax + 1];
    int m_len = 0;
    size_t m_tokenAt = 0;    // where the token's first byte stands
    bool m_reported = false; // the token's start or end token was reported
    int m_eqAt = -1;         // the token's "=" that ends a name
    char m_name[kNameScan + 1];
    bool m_comment = false;
    // Quotes: the open one ('"' or '\''), whether it opened a value after
    // "name=", and where.
    char m_quote = 0;
    bool m_valueQuote = false;
    size_t m_quoteAt = 0;
    bool m_awaitValue = false;  // the token is "name=": its value's quote comes next
    bool m_pendingName = false; // a name token that blanks ended
    bool m_afterValue = false;  // a value's quote closed at the last byte
    // Text glued to a value's closing quote, where it began, whether its
    // "=" or a blank came, and the attribute before it that waits.
    bool m_glued = false;
    size_t m_gluedAt = 0;
    bool m_gluedEq = false;
    bool m_gluedBlank = false;
    bool m_held = false;
    char m_heldName[kNameScan + 1];
    char m_heldValue[kTokenMax + 1];
    size_t m_heldAt = 0;
    bool m_skip = false; // after a slip, to the end of the element
};

} // namespace

// ------------------------------------------------------------- file reading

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
    Encoding encoding;
    int readError = 0;
    bool ok = fileSize > 0 && FileEncoding(f, &encoding, &readError) &&
              ReadText(f, fileSize, encoding, out, size, &textLength, nullptr, nullptr);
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
    Encoding encoding;
    FILE* f = qor::OpenRegularFile(path, &size, &err);
    if (!f) {
        XML_FileFailed(err, result);
    } else if (size <= 0) {
        result.Executed = true;
    } else if (!FileEncoding(f, &encoding, &err)) {
        XML_FileFailed(err, result);
    } else if (encoding.kind == Encoding::kUnknown) {
        // Nothing of a file is run whose characters cannot be read.
        ErrorSet(errUnknownDataType);
        XML_ItemLine((std::string("encoding=") + encoding.name).c_str(), errUnknownDataType);
        result.Bad = 1;
    } else {
        // The 8-bit text is never longer than the file, but where one byte
        // of an encoding may stand for more than one character: that text
        // is counted first.
        unsigned long long want = static_cast<unsigned long long>(size) + 1;
        bool counted = true;
        if (encoding.kind == Encoding::kIconv && encoding.unit == 1) {
            size_t characters = 0;
            counted = ReadText(f, size, encoding, nullptr, 0, &characters, &err, nullptr) && Rewind(f, &err);
            want = static_cast<unsigned long long>(characters) + 1;
        }
        char* text = nullptr;
        if (counted && want <= 0xFFFFFFFFull && want <= static_cast<unsigned long long>(SIZE_MAX))
            text = new (std::nothrow) char[static_cast<size_t>(want)];
        size_t len = 0;
        size_t firstBad = SIZE_MAX;
        if (!counted) {
            if (err)
                XML_FileFailed(err, result);
        } else if (!text) {
            ErrorSet(errXmlMemory);
            std::string detail = " Не могу получить память в размере ";
            detail += std::to_string(want);
            detail += " байт.";
            ErrorAccumAdd(detail.c_str());
        } else if (ReadText(f, size, encoding, text, static_cast<size_t>(want), &len, &err, &firstBad)) {
            // The text is all read: the file serves again to name the
            // places of what is wrong in it by its own bytes.
            FileOffsets offsets(f, encoding);
            const XmlOffsetMapTAG map{&FileOffsets::Map, &offsets, firstBad, encoding.name};
            XML_Run(text, len, &map, &result);
        } else if (err) {
            XML_FileFailed(err, result);
        }
        delete[] text;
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
    if (!text || !length) {
        onEvent(context, xmlEndOfDocument, nullptr, nullptr, 0);
        return;
    }
    Scanner scanner(text, length, onEvent, context);
    for (size_t i = 0; i < length; ++i)
        if (!scanner.Byte(i))
            return;
    scanner.End(length);
}
