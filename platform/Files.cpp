#include "platform/Files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor {

bool AppendUtf8File(const char* path, const std::string& utf8)
{
    if (!path || !*path)
        return false;
    FILE* f = std::fopen(path, "ab");
    if (!f)
        return false;
    bool ok = true;
    if (std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) == 0) {
        static const unsigned char bom[3] = {0xEF, 0xBB, 0xBF};
        ok = std::fwrite(bom, 1, 3, f) == 3;
    }
    if (ok && !utf8.empty())
        ok = std::fwrite(utf8.data(), 1, utf8.size(), f) == utf8.size();
    if (std::fclose(f) != 0)
        ok = false;
    return ok;
}

bool WriteRawFile(const char* path, const void* data, size_t len)
{
    if (!path || !*path)
        return false;
    FILE* f = std::fopen(path, "wb+");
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
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const char* path)
{
    struct stat st{};
    return path && *path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

std::FILE* OpenRegularFile(const char* path, long long* size, int* error)
{
    int err = 0;
    std::FILE* f = nullptr;
    if (!path || !*path) {
        err = ENOENT;
    } else {
        // O_NONBLOCK: opening a pipe without a writer or a device that waits
        // for a carrier returns at once, and fstat tells what it is.
        int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            err = errno;
        } else {
            struct stat st{};
            if (fstat(fd, &st) != 0)
                err = errno;
            else if (S_ISDIR(st.st_mode))
                err = EISDIR;
            else if (!S_ISREG(st.st_mode))
                err = EINVAL;
            if (!err) {
                // A regular file reads the same either way; clear the flag
                // so that stdio sees the ordinary blocking descriptor.
                int flags = fcntl(fd, F_GETFL);
                if (flags >= 0)
                    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
                f = fdopen(fd, "rb");
                if (!f)
                    err = errno ? errno : ENOMEM;
                else if (size)
                    *size = static_cast<long long>(st.st_size);
            }
            if (!f)
                close(fd);
        }
    }
    if (!f && error)
        *error = err;
    return f;
}

bool ReadWholeFile(const char* path, std::string& out)
{
    out.clear();
    if (!path || !*path)
        return false;
    FILE* f = std::fopen(path, "rb");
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

} // namespace qor
