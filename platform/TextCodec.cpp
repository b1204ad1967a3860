#include "platform/TextCodec.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <strings.h>

namespace qor {
namespace {

// What to do at a sequence the conversion does not take: skip that many
// input bytes and write text (len bytes) in their place; skip 0 fails the
// whole conversion.
struct Replacement {
    size_t skip;
    const char* text;
    size_t len;
};

// A conversion's policy for what iconv cannot convert. Clean(p, n): how
// many of the n bytes at p go to iconv as they are (fewer than n when a
// sequence there must be replaced although iconv would take it). At(p, n):
// the replacement of the sequence at p.
struct Strict {
    size_t Clean(const char*, size_t n) { return n; }
    Replacement At(const char*, size_t) { return Replacement{0, nullptr, 0}; }
};

// Input given to one iconv call. glibc converts through an inner form and,
// at a character it cannot convert, converts the call's input again up to
// that character: a call costs what it was given. After a replacement the
// calls take a short window, which doubles with each call that goes
// through, so that a text full of such characters converts in linear time
// and a clean one in a few long calls.
constexpr size_t kMinWindow = 16;
constexpr size_t kMaxWindow = 64 * 1024;

// Converts with one iconv state for the whole text. At a sequence that
// does not convert (EILSEQ, or EINVAL for one cut off at the end), or that
// the policy keeps from iconv, the policy's replacement is written, the
// sequence skipped, and the conversion goes on. False, with out empty, when
// the policy gives up.
template <class Policy>
bool IconvConvert(const char* to, const char* from, const char* in, size_t inLen, std::string& out, Policy& policy)
{
    out.clear();
    if (inLen == 0)
        return true;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string buf(inLen * 4 + 16, '\0');
    char* inPtr = const_cast<char*>(in);
    size_t inLeft = inLen;
    size_t done = 0;
    size_t window = kMaxWindow;
    bool ok = true;
    while (inLeft > 0) {
        const size_t clean = policy.Clean(inPtr, inLeft);
        if (clean > 0) {
            const size_t given = clean < window ? clean : window;
            size_t givenLeft = given;
            char* outPtr = &buf[done];
            size_t outLeft = buf.size() - done;
            size_t rc = iconv(cd, &inPtr, &givenLeft, &outPtr, &outLeft);
            inLeft -= given - givenLeft;
            done = buf.size() - outLeft;
            if (rc != static_cast<size_t>(-1)) {
                window = window < kMaxWindow ? window * 2 : kMaxWindow;
                continue;
            }
            if (errno == E2BIG) {
                buf.resize(buf.size() * 2);
                continue;
            }
            // A sequence cut by the window's end: the next window begins
            // with it. Cut where the clean part ends, it is replaced.
            if (errno == EINVAL && given < clean)
                continue;
            if (errno != EILSEQ && errno != EINVAL) {
                ok = false;
                break;
            }
        }
        Replacement r = policy.At(inPtr, inLeft);
        if (r.skip == 0 || r.skip > inLeft) {
            ok = false;
            break;
        }
        if (buf.size() - done < r.len)
            buf.resize(buf.size() * 2 + r.len);
        if (r.len)
            std::memcpy(&buf[done], r.text, r.len);
        done += r.len;
        inPtr += r.skip;
        inLeft -= r.skip;
        window = kMinWindow;
    }
    iconv_close(cd);
    if (ok)
        out.assign(buf.data(), done);
    else
        out.clear();
    return ok;
}

// Decodes one UTF-8 sequence; returns its length or 0 when invalid.
size_t DecodeUtf8(const unsigned char* p, size_t n, uint32_t& cp)
{
    if (n == 0)
        return 0;
    unsigned char c = p[0];
    size_t len;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        cp = c & 0x1F;
        len = 2;
    } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F;
        len = 3;
    } else if ((c & 0xF8) == 0xF0) {
        cp = c & 0x07;
        len = 4;
    } else {
        return 0;
    }
    if (n < len)
        return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

void EncodeUtf8(uint32_t cp, std::string& out)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Calls put(code point) for each character of UTF-8 text; false, with out
// cleared, at invalid UTF-8 or when put refuses a character.
template <class Out, class Put>
bool DecodeEach(const char* text, size_t len, Out& out, Put put)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < len) {
        uint32_t cp = 0;
        size_t n = DecodeUtf8(p + i, len - i, cp);
        if (n == 0 || !put(cp)) {
            out.clear();
            return false;
        }
        i += n;
    }
    return true;
}

// The part of a UTF-8 to cp1251 policy that keeps the tag characters
// (U+E0000 to U+E007F, "\xF3\xA0\x80\x80" to "\xF3\xA0\x81\xBF") from
// iconv, which would drop them without a word: each is handed to the
// policy's At like any character that does not convert.
struct TagCharacters {
    const char* tag = nullptr;      // the next tag character, or null
    const char* searched = nullptr; // where the search for one goes on

    static bool IsTag(const char* s, size_t n)
    {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
        return n >= 4 && p[0] == 0xF3 && p[1] == 0xA0 && (p[2] == 0x80 || p[2] == 0x81) && (p[3] & 0xC0) == 0x80;
    }
    // p + n is always the text's end, and p only moves on: the text is
    // searched once, front to back.
    size_t Clean(const char* p, size_t n)
    {
        if (!tag || tag < p) {
            const char* last = p + n;
            const char* q = searched && searched > p ? searched : p;
            tag = nullptr;
            while (q < last) {
                const void* f = std::memchr(q, 0xF3, static_cast<size_t>(last - q));
                if (!f)
                    break;
                q = static_cast<const char*>(f);
                if (IsTag(q, static_cast<size_t>(last - q))) {
                    tag = q;
                    break;
                }
                ++q;
            }
            searched = tag ? tag + 1 : last;
        }
        return tag ? static_cast<size_t>(tag - p) : n;
    }
};

} // namespace

bool Cp1251ToUtf8(const char* text, size_t len, std::string& out, bool replace)
{
    out.clear();
    if (!text || len == 0)
        return true;
    // A byte that cp1251 leaves unassigned becomes U+FFFD, or fails.
    struct UnassignedByte : Strict {
        bool replace;
        explicit UnassignedByte(bool r) : replace(r) {}
        Replacement At(const char*, size_t)
        {
            return replace ? Replacement{1, "\xEF\xBF\xBD", 3} : Replacement{0, nullptr, 0};
        }
    } policy(replace);
    return IconvConvert("UTF-8", "CP1251", text, len, out, policy);
}

std::string Cp1251ToUtf8(const char* text, size_t len)
{
    std::string out;
    Cp1251ToUtf8(text, len, out, true);
    return out;
}

bool Utf8ToCp1251(const char* text, size_t len, std::string& out, bool replace)
{
    out.clear();
    if (!text || len == 0)
        return true;
    // Invalid UTF-8 fails whatever replace says, and so does a character
    // that cp1251 lacks without replace. The tag characters count among
    // those, although iconv would drop them without a word.
    if (!replace) {
        struct Refusing : TagCharacters {
            Replacement At(const char*, size_t) { return Replacement{0, nullptr, 0}; }
        } strict;
        return IconvConvert("CP1251", "UTF-8", text, len, out, strict);
    }
    // With replace, each character that cp1251 lacks becomes '?': one '?'
    // for each. A text that needs none converts as it would without.
    struct Replacing : TagCharacters {
        Replacement At(const char* p, size_t n)
        {
            uint32_t cp = 0;
            size_t len = DecodeUtf8(reinterpret_cast<const unsigned char*>(p), n, cp);
            if (len == 0)
                return Replacement{0, nullptr, 0};
            return Replacement{len, "?", 1};
        }
    } policy;
    return IconvConvert("CP1251", "UTF-8", text, len, out, policy);
}

bool Utf8ToUtf16(const char* text, size_t len, std::u16string& out)
{
    out.clear();
    return DecodeEach(text, len, out, [&](uint32_t cp) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        return true;
    });
}

bool Utf16ToUtf8(const char16_t* text, size_t len, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < len; ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 < len && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                out.clear();
                return false;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            out.clear();
            return false;
        }
        EncodeUtf8(cp, out);
    }
    return true;
}

std::u16string Cp1251ToUtf16(const char* text, size_t len)
{
    std::u16string out;
    std::string utf8 = Cp1251ToUtf8(text, len);
    Utf8ToUtf16(utf8.data(), utf8.size(), out);
    return out;
}

bool Utf16ToCp1251(const char16_t* text, size_t len, std::string& out, bool replace)
{
    out.clear();
    std::string utf8;
    if (!Utf16ToUtf8(text, len, utf8)) {
        if (!replace)
            return false;
        // Lone surrogates: replace them and go on.
        std::u16string fixed(text, len);
        for (auto& c : fixed)
            if (c >= 0xD800 && c <= 0xDFFF)
                c = u'?';
        Utf16ToUtf8(fixed.data(), fixed.size(), utf8);
    }
    return Utf8ToCp1251(utf8, out, replace);
}

bool DocumentUnicodeForm(const unsigned char* head, size_t n, UnicodeForm* form)
{
    struct Known {
        const char* bytes;
        size_t length;
        UnicodeForm form;
    };
    // Longer marks first: FF FE 00 00 is UTF-32's mark, not UTF-16's.
    static const Known kKnown[] = {
        {"\xFF\xFE\x00\x00", 4, {"UTF-32LE", 4, 4}},
        {"\x00\x00\xFE\xFF", 4, {"UTF-32BE", 4, 4}},
        {"\xEF\xBB\xBF", 3, {"UTF-8", 1, 3}},
        {"\xFF\xFE", 2, {"UTF-16LE", 2, 2}},
        {"\xFE\xFF", 2, {"UTF-16BE", 2, 2}},
        {"<\x00?\x00", 4, {"UTF-16LE", 2, 0}},
        {"\x00<\x00?", 4, {"UTF-16BE", 2, 0}},
    };
    if (!head)
        return false;
    for (const Known& k : kKnown) {
        if (n >= k.length && std::memcmp(head, k.bytes, k.length) == 0) {
            if (form)
                *form = k.form;
            return true;
        }
    }
    return false;
}

CharDecoder::~CharDecoder()
{
    if (m_cd)
        iconv_close(static_cast<iconv_t>(m_cd));
}

bool CharDecoder::Open(const char* encoding, unsigned unit)
{
    if (m_cd) {
        iconv_close(static_cast<iconv_t>(m_cd));
        m_cd = nullptr;
    }
    if (!encoding)
        return false;
    iconv_t cd = iconv_open("UTF-32LE", encoding);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    m_cd = cd;
    m_unit = unit == 2 || unit == 4 ? unit : 1;
    Restart();
    return true;
}

bool CharDecoder::IsOpen() const
{
    return m_cd != nullptr;
}

void CharDecoder::Restart()
{
    if (m_cd)
        iconv(static_cast<iconv_t>(m_cd), nullptr, nullptr, nullptr, nullptr);
    m_count = 0;
    m_at = 0;
}

size_t CharDecoder::Byte(unsigned char b, Char* out)
{
    // The pending bytes never fill the buffer: a sequence as long as it
    // is given up below.
    m_pending[m_count++] = b;
    return Convert(out, false);
}

size_t CharDecoder::Finish(Char* out)
{
    const size_t n = Convert(out, true);
    m_count = 0;
    return n;
}

size_t CharDecoder::Convert(Char* out, bool end)
{
    size_t given = 0;
    if (!m_cd) {
        m_at += m_count;
        m_count = 0;
        return 0;
    }
    while (m_count > 0) {
        char* in = reinterpret_cast<char*>(m_pending);
        size_t inLeft = m_count;
        unsigned char buf[4 * 16];
        char* o = reinterpret_cast<char*>(buf);
        size_t outLeft = sizeof buf;
        const size_t rc = iconv(static_cast<iconv_t>(m_cd), &in, &inLeft, &o, &outLeft);
        const int err = errno;
        const size_t produced = (sizeof buf - outLeft) / 4;
        for (size_t k = 0; k < produced && given < kMaxChars; ++k) {
            const unsigned char* c = buf + 4 * k;
            const uint32_t cp = c[0] | (static_cast<uint32_t>(c[1]) << 8) | (static_cast<uint32_t>(c[2]) << 16) |
                                (static_cast<uint32_t>(c[3]) << 24);
            out[given++] = Char{cp, m_at, false};
        }
        const size_t used = m_count - inLeft;
        if (used) {
            std::memmove(m_pending, m_pending + used, inLeft);
            m_count = inLeft;
            m_at += used;
        }
        if (rc != static_cast<size_t>(-1))
            continue;
        if (err == E2BIG && (used || produced))
            continue;
        // An unfinished sequence waits for its next byte while there is
        // room for one.
        if (err == EINVAL && !end && m_count < sizeof m_pending)
            break;
        // No character: one code unit is given up, and what follows it is
        // read afresh.
        const size_t skip = m_count < m_unit ? m_count : m_unit;
        if (given < kMaxChars)
            out[given++] = Char{0xFFFD, m_at, true};
        std::memmove(m_pending, m_pending + skip, m_count - skip);
        m_count -= skip;
        m_at += skip;
    }
    return given;
}

bool RuntimeLocale::Set(const char* name)
{
    if (!name)
        return false;
    if (strncasecmp(name, "ru", 2) == 0 || strncasecmp(name, "russian", 7) == 0)
        SetKind(kRussian);
    else
        SetKind(kDefault);
    return true;
}

void RuntimeLocale::SetKind(Kind kind)
{
    __atomic_store_n(&m_kind, static_cast<int>(kind), __ATOMIC_RELEASE);
}

RuntimeLocale::Kind RuntimeLocale::GetKind() const
{
    return static_cast<Kind>(__atomic_load_n(&m_kind, __ATOMIC_ACQUIRE));
}

const char* RuntimeLocale::Name() const
{
    return GetKind() == kRussian ? "ru-RU" : "C";
}

unsigned char RuntimeLocale::ToLower(unsigned char c) const
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned char>(c + 0x20);
    if (GetKind() == kRussian) {
        if (c >= 0xC0 && c <= 0xDF)
            return static_cast<unsigned char>(c + 0x20);
        switch (c) {
        case 0xA8: return 0xB8; // Ё
        case 0x80: return 0x90; // Ђ
        case 0x81: return 0x83; // Ѓ
        case 0x8A: return 0x9A; // Љ
        case 0x8C: return 0x9C; // Њ
        case 0x8D: return 0x9D; // Ќ
        case 0x8E: return 0x9E; // Ћ
        case 0x8F: return 0x9F; // Џ
        case 0xA1: return 0xA2; // Ў
        case 0xA3: return 0xBC; // Ј
        case 0xA5: return 0xB4; // Ґ
        case 0xAA: return 0xBA; // Є
        case 0xAF: return 0xBF; // Ї
        case 0xB2: return 0xB3; // І
        case 0xBD: return 0xBE; // Ѕ
        default: break;
        }
    }
    return c;
}

char RuntimeLocale::DecimalPoint() const
{
    return GetKind() == kRussian ? ',' : '.';
}

bool RuntimeLocale::Narrow(const std::string& utf8, std::string& out) const
{
    out.clear();
    if (GetKind() == kRussian)
        return Utf8ToCp1251(utf8, out, false);
    return DecodeEach(utf8.data(), utf8.size(), out, [&](uint32_t cp) {
        if (cp > 0xFF)
            return false;
        out += static_cast<char>(cp);
        return true;
    });
}

std::u16string RuntimeLocale::Widen(const char* text, size_t len) const
{
    if (GetKind() == kRussian)
        return Cp1251ToUtf16(text, len);
    std::u16string out;
    for (size_t i = 0; i < len; ++i)
        out += static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    return out;
}

RuntimeLocale& ModuleLocale()
{
    static RuntimeLocale locale;
    return locale;
}

} // namespace qor
