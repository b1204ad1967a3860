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

// What the first bytes of a document say of its form: a byte-order mark of
// UTF-8, UTF-16 or UTF-32 in either byte order, or an XML document's "<?"
// written in UTF-16 without one. The encoding's name as iconv knows it
// ("UTF-8", "UTF-16LE"...), the width of its code unit in bytes and the
// mark's length. False when they say nothing of the kind (fewer than four
// bytes may be too few to tell).
struct UnicodeForm {
    const char* encoding;
    unsigned unit;
    size_t mark;
};
bool DocumentUnicodeForm(const unsigned char* head, size_t n, UnicodeForm* form);

// Decodes text of an encoding that iconv knows, one byte at a time, into
// characters, each with the place of its first byte: bytes that are no
// character of the encoding give U+FFFD marked bad, one code unit at a
// time (a sequence cut off at the end as well).
class CharDecoder {
public:
    struct Char {
        uint32_t cp;
        size_t at; // of its first byte, counted from the text's start
        bool bad;
    };
    // What one call gives at most.
    static const size_t kMaxChars = 48;

    CharDecoder() = default;
    ~CharDecoder();
    CharDecoder(const CharDecoder&) = delete;
    CharDecoder& operator=(const CharDecoder&) = delete;

    // Opens the conversion from the encoding of that name, whose code unit
    // has unit bytes (1, 2 or 4). False when iconv does not know it.
    bool Open(const char* encoding, unsigned unit);
    bool IsOpen() const;
    // Back to the start of a text.
    void Restart();
    // The characters that the byte completes, into out (kMaxChars room);
    // returns how many.
    size_t Byte(unsigned char b, Char* out);
    // The text ended: what is left over, bad.
    size_t Finish(Char* out);

private:
    size_t Convert(Char* out, bool end);

    void* m_cd = nullptr;
    unsigned m_unit = 1;
    unsigned char m_pending[8];
    size_t m_count = 0; // bytes pending
    size_t m_at = 0;    // where the first of them stands
};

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
