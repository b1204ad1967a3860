#include "platform/TextCodec.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <strings.h>

namespace qor {
namespace {

// Converts with iconv; false when the input cannot be converted whole.
bool IconvConvert(const char* to, const char* from, const char* in, size_t inLen, std::string& out)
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
    bool ok = true;
    while (inLeft > 0) {
        char* outPtr = &buf[done];
        size_t outLeft = buf.size() - done;
        size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        done = buf.size() - outLeft;
        if (rc == static_cast<size_t>(-1)) {
            if (errno == E2BIG) {
                buf.resize(buf.size() * 2);
                continue;
            }
            ok = false;
            break;
        }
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

// One character of UTF-8 to cp1251 through iconv; false when cp1251 lacks it.
bool CodepointToCp1251(uint32_t cp, char& out)
{
    if (cp < 0x80) {
        out = static_cast<char>(cp);
        return true;
    }
    std::string utf8;
    EncodeUtf8(cp, utf8);
    std::string res;
    if (!IconvConvert("CP1251", "UTF-8", utf8.data(), utf8.size(), res) || res.size() != 1)
        return false;
    out = res[0];
    return true;
}

} // namespace

std::string Cp1251ToUtf8(const char* text, size_t len)
{
    std::string out;
    if (!text || len == 0)
        return out;
    if (IconvConvert("UTF-8", "CP1251", text, len, out))
        return out;
    // A byte that cp1251 leaves unassigned: convert byte by byte.
    out.clear();
    for (size_t i = 0; i < len; ++i) {
        std::string one;
        if (IconvConvert("UTF-8", "CP1251", text + i, 1, one))
            out += one;
        else
            EncodeUtf8(0xFFFD, out);
    }
    return out;
}

bool Utf8ToCp1251(const char* text, size_t len, std::string& out, bool replace)
{
    out.clear();
    if (!text || len == 0)
        return true;
    if (IconvConvert("CP1251", "UTF-8", text, len, out))
        return true;
    out.clear();
    return DecodeEach(text, len, out, [&](uint32_t cp) {
        char c;
        if (CodepointToCp1251(cp, c))
            out += c;
        else if (replace)
            out += '?';
        else
            return false;
        return true;
    });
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
