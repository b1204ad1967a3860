#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/TextCodec.h"

namespace qor {

bool FsPath(const char* path, std::string& out)
{
    out.clear();
    if (!path)
        return false;
    return Cp1251ToUtf8(path, std::strlen(path), out, false);
}

bool LibName(const std::string& name, std::string& out)
{
    return Utf8ToCp1251(name, out, false);
}

namespace {

// The file system's name of a library path for the calls below: 0, or
// why there is none as an errno value: ENOENT for a null or empty path,
// EILSEQ (errno set too) for one without a name in the file system.
int Native(const char* path, std::string& out)
{
    out.clear();
    if (!path || !*path)
        return ENOENT;
    if (FsPath(path, out))
        return 0;
    errno = EILSEQ;
    return EILSEQ;
}

bool Stat(const char* path, struct stat& st)
{
    std::string native;
    return Native(path, native) == 0 && stat(native.c_str(), &st) == 0;
}

// A name from a folder for messages when cp1251 cannot hold it: '?' for
// each character cp1251 lacks, and for each byte that is no UTF-8.
std::string ShownName(const std::string& name)
{
    std::string shown;
    if (Utf8ToCp1251(name, shown, true))
        return shown;
    shown.clear();
    for (char c : name)
        shown += static_cast<unsigned char>(c) < 0x80 ? c : '?';
    return shown;
}

// Writes len bytes of data to fd, again after an interruption or a short
// write; *done gets how many went in. 0, or the reason as an errno value
// (EIO for a write that took nothing).
int WriteAll(int fd, const char* data, size_t len, size_t* done)
{
    *done = 0;
    while (*done < len) {
        ssize_t n = write(fd, data + *done, len - *done);
        if (n > 0)
            *done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return n < 0 ? errno : EIO;
    }
    return 0;
}

// Opens path with flags (O_CREAT makes a file of mode 0666 less the umask)
// as a regular file, without blocking: a named pipe without its other end,
// or a device that waits for a carrier, answers at once, and fstat tells
// what was opened. 0 with the descriptor in *fd, in blocking mode (a
// regular file works the same either way), and its status in *st; or the
// reason as an errno value: the open's own (ENOENT, EACCES, ENXIO for a
// pipe nobody reads...), EISDIR for a folder, EINVAL for any other file
// that is not a regular one, EILSEQ for a path without a name in the file
// system.
int OpenRegular(const char* path, int flags, int* fd, struct stat* st)
{
    std::string native;
    if (int err = Native(path, native))
        return err;
    int d = open(native.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (d < 0)
        return errno;
    int err = 0;
    if (fstat(d, st) != 0)
        err = errno;
    else if (S_ISDIR(st->st_mode))
        err = EISDIR;
    else if (!S_ISREG(st->st_mode))
        err = EINVAL;
    if (err) {
        close(d);
        return err;
    }
    int mode = fcntl(d, F_GETFL);
    if (mode >= 0)
        fcntl(d, F_SETFL, mode & ~O_NONBLOCK);
    *fd = d;
    return 0;
}

} // namespace

bool AppendUtf8File(const char* path, const std::string& utf8)
{
    int fd = -1;
    struct stat st{};
    if (OpenRegular(path, O_WRONLY | O_APPEND | O_CREAT, &fd, &st) != 0)
        return false;
    std::string data;
    if (st.st_size == 0)
        data.assign("\xEF\xBB\xBF");
    data += utf8;
    size_t done = 0;
    const bool ok = WriteAll(fd, data.data(), data.size(), &done) == 0;
    // The text goes in whole or not at all: a piece of it (a full disk, a
    // size limit) is taken back.
    if (!ok && done > 0) {
        int rc = ftruncate(fd, st.st_size);
        (void)rc; // when even that fails, nothing more can be done
    }
    close(fd);
    return ok;
}

bool WriteRawFile(const char* path, const void* data, size_t len)
{
    std::string native;
    if (Native(path, native) != 0)
        return false;
    FILE* f = std::fopen(native.c_str(), "wb+");
    if (!f)
        return false;
    bool ok = len == 0 || std::fwrite(data, 1, len, f) == len;
    if (std::fclose(f) != 0)
        ok = false;
    return ok;
}

bool IsDirectory(const char* path)
{
    struct stat st{};
    return Stat(path, st) && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const char* path)
{
    struct stat st{};
    return Stat(path, st) && S_ISREG(st.st_mode);
}

bool IsMissing(const char* path)
{
    std::string native;
    int err = Native(path, native);
    struct stat st{};
    if (!err && stat(native.c_str(), &st) != 0)
        err = errno;
    return err == ENOENT;
}

int FolderWriteError(const char* path)
{
    std::string native;
    if (int err = Native(path, native))
        return err;
    struct stat st{};
    if (stat(native.c_str(), &st) != 0)
        return errno ? errno : ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    if (access(native.c_str(), W_OK | X_OK) != 0)
        return errno ? errno : EACCES;
    return 0;
}

std::FILE* OpenRegularFile(const char* path, long long* size, int* error)
{
    int fd = -1;
    struct stat st{};
    int err = OpenRegular(path, O_RDONLY, &fd, &st);
    std::FILE* f = nullptr;
    if (!err) {
        f = fdopen(fd, "rb");
        if (!f) {
            err = errno ? errno : ENOMEM;
            close(fd);
        } else if (size) {
            *size = static_cast<long long>(st.st_size);
        }
    }
    if (!f && error)
        *error = err;
    return f;
}

bool ReadWholeFile(const char* path, std::string& out)
{
    out.clear();
    std::string native;
    if (Native(path, native) != 0)
        return false;
    FILE* f = std::fopen(native.c_str(), "rb");
    if (!f)
        return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool RemoveFile(const char* path)
{
    std::string native;
    return Native(path, native) == 0 && unlink(native.c_str()) == 0;
}

bool ListFolder(const char* path, std::vector<FolderEntry>& entries, int* error)
{
    entries.clear();
    std::string native;
    DIR* dir = nullptr;
    int err = Native(path, native);
    if (!err && !(dir = opendir(native.c_str())))
        err = errno;
    if (!dir) {
        if (error)
            *error = err;
        return false;
    }
    while (struct dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        FolderEntry entry;
        entry.named = LibName(e->d_name, entry.name);
        if (!entry.named)
            entry.name = ShownName(e->d_name);
        struct stat st{};
        entry.folder = fstatat(dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        entries.push_back(entry);
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

bool CopyToUnnamedFile(int fd, int* copy, std::string& path, int* error)
{
    *copy = -1;
    path.clear();
    const char* base = std::getenv("TMPDIR");
    std::string folder = base && *base ? base : "/tmp";
    int out = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (out < 0) {
        // A file system without unnamed files: a named one, whose name is
        // gone before a byte is written into it.
        std::string named = folder + "/qor_run-XXXXXX";
        out = mkostemp(&named[0], O_CLOEXEC);
        if (out >= 0 && unlink(named.c_str()) != 0) {
            int err = errno;
            close(out);
            if (error)
                *error = err;
            return false;
        }
    }
    if (out < 0) {
        if (error)
            *error = errno;
        return false;
    }
    int err = 0;
    std::vector<char> block(65536);
    std::string pending; // read, not yet written
    // The document's code unit, once its first bytes tell it: its NUL
    // character is a whole unit of zero bytes at a unit's place.
    unsigned unit = 0;
    for (bool end = false, eof = false; !end && !eof;) {
        ssize_t n = read(fd, block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        if (n == 0)
            eof = true;
        else
            pending.append(block.data(), static_cast<size_t>(n));
        if (unit == 0) {
            if (pending.size() < 4 && !eof)
                continue;
            UnicodeForm form;
            unit = DocumentUnicodeForm(reinterpret_cast<const unsigned char*>(pending.data()), pending.size(), &form)
                       ? form.unit
                       : 1;
        }
        size_t take = eof ? pending.size() : pending.size() - pending.size() % unit;
        if (unit == 1) {
            if (const void* nul = std::memchr(pending.data(), 0, take)) {
                take = static_cast<size_t>(static_cast<const char*>(nul) - pending.data()) + 1;
                end = true;
            }
        } else {
            for (size_t k = 0; k + unit <= take; k += unit) {
                if (std::memcmp(pending.data() + k, "\0\0\0\0", unit) == 0) {
                    take = k + unit;
                    end = true;
                    break;
                }
            }
        }
        size_t written = 0;
        if ((err = WriteAll(out, pending.data(), take, &written)) != 0)
            break;
        pending.erase(0, take);
    }
    if (err) {
        close(out);
        if (error)
            *error = err;
        return false;
    }
    *copy = out;
    path = "/proc/self/fd/" + std::to_string(out);
    return true;
}

void CloseFile(int fd)
{
    if (fd >= 0)
        close(fd);
}

} // namespace qor
