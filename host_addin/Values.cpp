// Text conversions between the host and the scale library, host strings,
// and the reading of the host's values.
//
// The scale library's 8-bit text is cp1251 throughout (its own texts,
// paths, the command files it converts, the transaction files it writes), so the
// add-in converts to and from cp1251 whatever locale the host set: a
// Cyrillic goods name must reach the scale intact under an English host
// too.
#include "host_addin/AddIn.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The reverse of the cp1251 decoding: UTF-16 code unit -> cp1251 byte, 0
// for none. Built once from the platform's converter.
struct Cp1251Table {
    unsigned char byte[65536];

    Cp1251Table()
    {
        std::memset(byte, 0, sizeof byte);
        for (int b = 1; b < 256; ++b) {
            char c = static_cast<char>(b);
            std::u16string wide = qor::Cp1251ToUtf16(&c, 1);
            if (wide.size() == 1 && wide[0] != 0xFFFD && byte[wide[0]] == 0)
                byte[wide[0]] = static_cast<unsigned char>(b);
        }
    }
};

const Cp1251Table& Table()
{
    static const Cp1251Table table;
    return table;
}

bool IsHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The character of host text that begins at text[*i] (len code units) in
// the library's text: its cp1251 byte, '?' for one that cp1251 lacks; *i
// goes past it and *cp gets its code point (U+FFFD for a lone surrogate).
char LibChar(const char16_t* text, size_t len, size_t* i, uint32_t* cp)
{
    const char16_t c = text[(*i)++];
    *cp = c;
    if (IsHighSurrogate(c) && *i < len && IsLowSurrogate(text[*i])) {
        // One character outside the 8-bit set.
        *cp = 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (text[(*i)++] - 0xDC00u);
        return '?';
    }
    if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
        *cp = 0xFFFD;
        return '?';
    }
    if (c == 0)
        return '\0';
    const unsigned char b = Table().byte[c];
    return b ? static_cast<char>(b) : '?';
}

} // namespace

// ------------------------------------------------------------------ text

std::string Qor_ScaleMk::ToLib(const char16_t* text, size_t len) const
{
    std::string out;
    if (!text || len == 0)
        return out;
    out.reserve(len);
    uint32_t cp = 0;
    for (size_t i = 0; i < len;)
        out += LibChar(text, len, &i, &cp);
    return out;
}

HostTextMap::HostTextMap(const std::u16string& text) : m_text(text)
{
    m_map.Map = nullptr;
    m_map.Context = this;
    m_map.BadBytesAt = SIZE_MAX;
    m_map.Encoding = nullptr;
    m_map.Lacking = &HostTextMap::Lacking;
}

uint32_t HostTextMap::Lacking(void* context, size_t offset)
{
    HostTextMap* m = static_cast<HostTextMap*>(context);
    const char16_t* text = m->m_text.data();
    const size_t len = m->m_text.size();
    // Asked for in document order, mostly: the walk goes on from the last.
    if (offset < m->m_out)
        m->m_in = m->m_out = 0;
    uint32_t cp = 0;
    for (; m->m_out < offset && m->m_in < len; ++m->m_out)
        LibChar(text, len, &m->m_in, &cp);
    if (m->m_in >= len)
        return 0;
    size_t i = m->m_in;
    const char b = LibChar(text, len, &i, &cp);
    return b == '?' && cp != '?' ? cp : 0;
}

std::u16string Qor_ScaleMk::FromLib(const char* text, size_t len) const
{
    if (!text)
        return std::u16string();
    size_t n = 0;
    while (n < len && text[n])
        ++n;
    return qor::Cp1251ToUtf16(text, n);
}

std::u16string Qor_ScaleMk::FromLib(const char* text) const
{
    if (!text)
        return std::u16string();
    return qor::Cp1251ToUtf16(text, std::strlen(text));
}

bool Qor_ScaleMk::ToPath(const std::u16string& text, std::string* path)
{
    return qor::Utf16ToCp1251(text.data(), text.size(), *path, false);
}

// ---------------------------------------------------------- host strings

WCHAR_T* Qor_ScaleMk::_HostStringCopy(const char16_t* text, size_t len)
{
    if (!m_iMemory)
        return nullptr;
    if (len >= (static_cast<size_t>(ULONG_MAX) / sizeof(WCHAR_T)) - 1)
        return nullptr;
    void* memory = nullptr;
    unsigned long bytes = static_cast<unsigned long>((len + 1) * sizeof(WCHAR_T));
    if (!m_iMemory->AllocMemory(&memory, bytes) || !memory)
        return nullptr;
    WCHAR_T* copy = static_cast<WCHAR_T*>(memory);
    if (len)
        std::memcpy(copy, text, len * sizeof(WCHAR_T));
    copy[len] = 0;
    return copy;
}

bool Qor_ScaleMk::PutString(tVariant* value, const std::u16string& text)
{
    if (!value)
        return false;
    WCHAR_T* copy = _HostStringCopy(text.data(), text.size());
    if (!copy)
        return false;
    value->vt = VTYPE_PWSTR;
    value->pwstrVal = copy;
    value->wstrLen = static_cast<uint32_t>(text.size());
    return true;
}

// ---------------------------------------------------------------- values

void Qor_ScaleMk::SetBool(tVariant* value, bool flag)
{
    if (!value)
        return;
    value->vt = VTYPE_BOOL;
    value->bVal = flag;
}

void Qor_ScaleMk::SetI4(tVariant* value, int32_t number)
{
    if (!value)
        return;
    value->vt = VTYPE_I4;
    value->lVal = number;
}

bool Qor_ScaleMk::ReadString(const tVariant* value, std::u16string* out)
{
    out->clear();
    if (!value || value->vt != VTYPE_PWSTR)
        return false;
    if (value->pwstrVal && value->wstrLen)
        out->assign(value->pwstrVal, value->wstrLen);
    return true;
}

bool Qor_ScaleMk::ReadNumber(const tVariant* value, int32_t* out)
{
    if (!value)
        return false;
    int64_t n = 0;
    switch (value->vt) {
    case VTYPE_I1: n = value->i8Val; break;
    case VTYPE_I2: n = value->shortVal; break;
    case VTYPE_I4: n = value->lVal; break;
    case VTYPE_INT: n = value->intVal; break;
    case VTYPE_UI1: n = value->ui8Val; break;
    case VTYPE_UI2: n = value->ushortVal; break;
    case VTYPE_UI4: n = value->ulVal; break;
    case VTYPE_UINT: n = value->uintVal; break;
    case VTYPE_I8: n = value->llVal; break;
    case VTYPE_UI8:
        if (value->ullVal > static_cast<uint64_t>(INT32_MAX))
            return false;
        n = static_cast<int64_t>(value->ullVal);
        break;
    case VTYPE_R4:
    case VTYPE_R8: {
        double d = value->vt == VTYPE_R4 ? static_cast<double>(value->fltVal) : value->dblVal;
        if (!std::isfinite(d) || std::floor(d) != d || d < INT32_MIN || d > INT32_MAX)
            return false;
        n = static_cast<int64_t>(d);
        break;
    }
    default: return false;
    }
    if (n < INT32_MIN || n > INT32_MAX)
        return false;
    *out = static_cast<int32_t>(n);
    return true;
}

bool Qor_ScaleMk::ReadDeviceId(const tVariant* value, long* id) const
{
    *id = 0;
    std::u16string text;
    if (ReadString(value, &text)) {
        std::string narrow = ToLib(text);
        errno = 0;
        long n = std::strtol(narrow.c_str(), nullptr, 10);
        *id = errno == ERANGE ? 0 : n;
        return true;
    }
    int32_t number = 0;
    if (ReadNumber(value, &number)) {
        *id = number;
        return true;
    }
    return false;
}

// -------------------------------------------------------------- parameters

const tVariant* Qor_ScaleMk::Params::In(long i)
{
    if (host && i >= 0 && i < count)
        return &host[i];
    std::memset(&empty, 0, sizeof empty);
    empty.vt = VTYPE_EMPTY;
    return &empty;
}

tVariant* Qor_ScaleMk::Params::Out(long i)
{
    if (host && i >= 0 && i < count)
        return &host[i];
    return nullptr;
}
