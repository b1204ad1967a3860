// Command files: reading one in its encoding (its byte-order mark or its
// XML declaration tells which) as the library's 8-bit text, and naming the
// places of what is wrong in it by the file's own bytes.
#include "commands/XmlText.h"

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

} // namespace

namespace qor {
namespace xml {

// Characters below the map's bound through its table, ASCII as it is.
unsigned char AnsiByte(uint32_t cp)
{
    if (cp < 0x80)
        return static_cast<unsigned char>(cp);
    if (cp < kMapLimit && Map().byCode[cp])
        return Map().byCode[cp];
    return '?';
}

} // namespace xml
} // namespace qor

namespace {

using qor::xml::AnsiByte;
using qor::xml::IsAsciiLetter;
using qor::xml::IsBlank;

// ---------------------------------------------------------------- encoding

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
            m_lacking = 0;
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
    // The character that the probed one stands for when it is a '?' in
    // the place of one cp1251 lacks (U+FFFD for bytes that are no text);
    // 0 otherwise.
    uint32_t ProbedLacking() const { return m_probed ? m_probeLacking : 0; }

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
        const unsigned char c = AnsiByte(cp);
        m_lacking = c == '?' && cp != '?' ? cp : 0;
        Put(c);
    }
    void Put(unsigned char c)
    {
        if (m_len == m_probe) {
            m_probeAt = m_seqStart;
            m_probeLacking = m_lacking;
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
    uint32_t m_lacking = 0; // of the character being put
    uint32_t m_probeLacking = 0;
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

// The places of a command file's text in the file, and what its '?'
// stand for: the file is decoded again as far as the offset asked for.
// Offsets are mostly asked for in document order, so the decoding goes on
// from the last one.
class FileOffsets {
public:
    FileOffsets(FILE* f, const Encoding& e) : m_file(f), m_mark(e.mark), m_conv(e, nullptr, 0) {}

    static size_t Map(void* context, size_t offset) { return static_cast<FileOffsets*>(context)->At(offset); }
    static uint32_t Lacking(void* context, size_t offset)
    {
        FileOffsets* offsets = static_cast<FileOffsets*>(context);
        offsets->At(offset);
        return offsets->m_conv.ProbedLacking();
    }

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
            const XmlOffsetMapTAG map{&FileOffsets::Map, &offsets, firstBad, encoding.name, &FileOffsets::Lacking};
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
