// File helpers: UTF-8 appends with a byte-order mark and the opening of a
// file to read, both of which take nothing but a regular file and wait on
// nothing else; raw writes, folder listings and tests.
//
// Paths are the library's text: cp1251, like all its other text. The file
// system names files in UTF-8, so every function here converts the path
// it is given with FsPath, and names read from a folder come back in
// cp1251. A path that has no UTF-8 form (a byte that cp1251 leaves
// unassigned) names no file: the function fails with EILSEQ. '/' and '\'
// are not told apart here; callers join with '/'.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace qor {

// The file system's name (UTF-8) of a path in the library's text
// (cp1251). False, with out empty, for a null path or one with a byte that
// has no character; such a path is never changed into another one.
bool FsPath(const char* path, std::string& out);
// The library's text (cp1251) of a name the file system gave (UTF-8).
// False, with out empty, when cp1251 cannot hold every character of it.
bool LibName(const std::string& name, std::string& out);

// Appends UTF-8 text to path, creating the file when missing; a new or
// empty file begins with the UTF-8 byte-order mark. Only a regular file
// takes the text: a named pipe, a device or a folder at path is refused at
// once, never waited on. False when the file cannot be opened or written;
// the text is then not in the file, not even in part.
bool AppendUtf8File(const char* path, const std::string& utf8);
// Writes len bytes to path, creating or truncating it. False on failure.
bool WriteRawFile(const char* path, const void* data, size_t len);
// Whether path names an existing folder.
bool IsDirectory(const char* path);
// Whether path names an existing file (not a folder).
bool IsRegularFile(const char* path);
// Whether the system says that path names nothing (ENOENT). False for a
// path that names anything, and for one that cannot be looked at (a folder
// on the way that may not be searched...).
bool IsMissing(const char* path);
// 0 when path names a folder in which files can be created; otherwise the
// reason as an errno value: the system's when it names nothing (ENOENT,
// ENOTDIR for a file on the way, ENAMETOOLONG...), ENOTDIR when it names
// something that is no folder, the system's (EACCES, EROFS...) when the
// folder refuses new files, EILSEQ for a path without a name in the file
// system.
int FolderWriteError(const char* path);
// Opens path to read it as a regular file, without blocking: a named
// pipe, a device or a folder is refused at once, never waited on. Returns
// the stream (binary, blocking reads; the caller closes it) and, when size
// is not null, the file's size in bytes. On failure returns null and, when
// error is not null, the system's reason as an errno value: the open's own
// (ENOENT, EACCES, ENAMETOOLONG...), EISDIR for a folder, EINVAL for any
// other file that is not a regular one, EILSEQ for a path without a name
// in the file system.
std::FILE* OpenRegularFile(const char* path, long long* size, int* error);
// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const char* path, std::string& out);
// Removes a file; false when it cannot be removed.
bool RemoveFile(const char* path);

// One entry of a folder.
struct FolderEntry {
    // The name in cp1251. When named is false, cp1251 cannot hold it and
    // name is only fit for messages: '?' stands for each character that
    // cp1251 lacks, and no path can reach the entry.
    std::string name;
    bool named;
    // A folder, or a link to one.
    bool folder;
};
// Lists the entries of a folder ("." and ".." never), sorted by name.
// False, with the errno reason in *error when error is not null, when the
// folder cannot be read.
bool ListFolder(const char* path, std::vector<FolderEntry>& entries, int* error);

// Copies what can be read from the descriptor fd, up to its end or up to
// and including its first NUL character (a command document ends there:
// a NUL byte, or a zero code unit of a document whose first bytes say it
// is UTF-16 or UTF-32, DocumentUnicodeForm), into
// a file of the temporary folder ($TMPDIR, or /tmp) that no name in the
// folder reaches: made without one where the file system can, otherwise
// unlinked as soon as it is made, so that nothing is left behind whatever
// ends the process. *copy gets the file's descriptor, for CloseFile once
// it is read, and path a name that opens it while the descriptor stays
// open, in the library's text. False, with the errno reason and nothing
// left behind, when that fails.
bool CopyToUnnamedFile(int fd, int* copy, std::string& path, int* error);
// Closes a descriptor that a function here gave.
void CloseFile(int fd);

} // namespace qor
