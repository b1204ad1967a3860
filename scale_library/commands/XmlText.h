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

// The character reference that the ';' at text[i] completes: how many
// characters stand before the ';' and the character it names (XmlScan.cpp).
bool CharReference(const char* text, size_t i, size_t* before, uint32_t* cp);

} // namespace xml
} // namespace qor
