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
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    struct stat st{};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    std::string data;
    if (st.st_size == 0)
        data.assign("\xEF\xBB\xBF");
    data += utf8;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    const bool ok = done == data.size();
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
