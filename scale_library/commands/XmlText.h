// What the command file reader and the scanner share: XML's blanks and
// letters, and the cp1251 byte of a character.
#pragma once

#include <cstddef>
#include <cstdint>

#include "commands/XmlRun.h"

namespace qor {
namespace xml {

inline bool IsBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

inline bool IsAsciiLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The cp1251 byte of a character, '?' where cp1251 has none.
unsigned char AnsiByte(uint32_t cp);

// The character reference ("&#" and decimal digits, or "&#x" and
// hexadecimal ones, then ';') that begins at p, a '&', before end: its
// length, and the character it names in *cp. None (0) when there is no
// such reference there, or when it names no character of XML (NUL and the
// other control characters but tab, line feed and carriage return, a
// surrogate, U+FFFE, U+FFFF or anything beyond U+10FFFF).
size_t CharReference(const char* p, const char* end, uint32_t* cp);

} // namespace xml
} // namespace qor
