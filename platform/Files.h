// File helpers: UTF-8 appends with a byte-order mark, raw writes.
#pragma once
#include <cstddef>
#include <string>

namespace qor {

// Appends UTF-8 text to path, creating the file when missing; a new or
// empty file begins with the UTF-8 byte-order mark. False when the file
// cannot be opened or written.
bool AppendUtf8File(const char* path, const std::string& utf8);
// Writes len bytes to path, creating or truncating it. False on failure.
bool WriteRawFile(const char* path, const void* data, size_t len);
// Whether path names an existing folder.
bool IsDirectory(const char* path);
// Whether path names an existing file (not a folder).
bool IsRegularFile(const char* path);
// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const char* path, std::string& out);

} // namespace qor
