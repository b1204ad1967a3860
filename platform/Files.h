// File helpers: UTF-8 appends with a byte-order mark, raw writes, and the
// opening of a file to read that refuses anything but a regular file.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

namespace qor {

// Appends UTF-8 text to path, creating the file when missing; a new or
// empty file begins with the UTF-8 byte-order mark. False when the file
// cannot be opened or written; the text is then not in the file, not even
// in part.
bool AppendUtf8File(const char* path, const std::string& utf8);
// Writes len bytes to path, creating or truncating it. False on failure.
bool WriteRawFile(const char* path, const void* data, size_t len);
// Whether path names an existing folder.
bool IsDirectory(const char* path);
// Whether path names an existing file (not a folder).
bool IsRegularFile(const char* path);
// Opens path to read it as a regular file, without blocking: a named
// pipe, a device or a folder is refused at once, never waited on. Returns
// the stream (binary, blocking reads; the caller closes it) and, when size
// is not null, the file's size in bytes. On failure returns null and, when
// error is not null, the system's reason as an errno value: the open's own
// (ENOENT, EACCES, ENAMETOOLONG...), EISDIR for a folder, EINVAL for any
// other file that is not a regular one. The path is taken as given.
std::FILE* OpenRegularFile(const char* path, long long* size, int* error);
// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const char* path, std::string& out);

} // namespace qor
