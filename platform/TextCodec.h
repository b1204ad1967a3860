// Text conversions between cp1251 (the library's 8-bit text), UTF-8 and
// UTF-16, and the module's own runtime locale.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace qor {

// cp1251 -> UTF-8. Every cp1251 byte converts (the unassigned 0x98 becomes U+FFFD).
std::string Cp1251ToUtf8(const char* text, size_t len);
// The same with a choice: without replace, 0x98 fails the conversion.
// Returns success.
bool Cp1251ToUtf8(const char* text, size_t len, std::string& out, bool replace);
inline std::string Cp1251ToUtf8(const std::string& text) { return Cp1251ToUtf8(text.data(), text.size()); }

// UTF-8 -> cp1251. Characters cp1251 lacks become '?' when replace is true;
// otherwise the conversion fails, so that a text is never changed into
// another one. Invalid UTF-8 fails. Returns success.
bool Utf8ToCp1251(const char* text, size_t len, std::string& out, bool replace = true);
inline bool Utf8ToCp1251(const std::string& text, std::string& out, bool replace = true)
{
    return Utf8ToCp1251(text.data(), text.size(), out, replace);
}

// cp1251 <-> UTF-16.
std::u16string Cp1251ToUtf16(const char* text, size_t len);
bool Utf16ToCp1251(const char16_t* text, size_t len, std::string& out, bool replace = true);

// UTF-8 <-> UTF-16.
bool Utf8ToUtf16(const char* text, size_t len, std::u16string& out);
bool Utf16ToUtf8(const char16_t* text, size_t len, std::string& out);

// A runtime locale: the state of one module (the scale library or the
// add-in), never the process's. The default locale knows only the first 256
// code points (Latin-1) and lower-cases ASCII; "ru-RU" works in cp1251,
// lower-cases Cyrillic as well and writes a decimal comma.
class RuntimeLocale {
public:
    enum Kind { kDefault = 0, kRussian = 1 };

    // Accepts "ru-RU", "ru_RU", "ru_RU.CP1251", "Russian", "ru" (Russian) and
    // "", "C", "POSIX", "en-US"... (default). Returns false for a null name.
    bool Set(const char* name);
    void SetKind(Kind kind);
    Kind GetKind() const;
    const char* Name() const;

    // Lower-case one 8-bit character by this locale.
    unsigned char ToLower(unsigned char c) const;
    // Decimal separator of number formatting.
    char DecimalPoint() const;
    // Narrow conversion of UTF-8 text by this locale: false when a character
    // has no 8-bit form here.
    bool Narrow(const std::string& utf8, std::string& out) const;
    // Wide conversion of 8-bit text by this locale.
    std::u16string Widen(const char* text, size_t len) const;

private:
    int m_kind = kDefault;
};

// The runtime locale of the module this code is linked into.
RuntimeLocale& ModuleLocale();

} // namespace qor
