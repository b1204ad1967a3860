/*
 * Scope guards over mkdtemp, nftw and chdir: constructors throw std::runtime_error when the folder
 * cannot be made or entered, while destructors ignore failures.
 */
#include "support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <stdexcept>
#include <unistd.h>

namespace qortest {

namespace {
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}
} // namespace

TempDir::TempDir()
{
    const char* base = getenv("TMPDIR");
    // mkdtemp replaces the X's in place, so the template must be a writable string.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qortest.XXXXXX";
    if (!mkdtemp(&tmpl[0]))
        throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir()
{
    // FTW_DEPTH visits contents before their folder, since remove() deletes only empty folders;
    // FTW_PHYS removes symbolic links themselves instead of following them.
    nftw(m_path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const
{
    std::string path = m_path + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    return path;
}

ChangeDir::ChangeDir(const std::string& path)
{
    char buf[4096];
    if (getcwd(buf, sizeof buf))
        m_old = buf;
    if (chdir(path.c_str()) != 0)
        throw std::runtime_error("chdir failed");
}

ChangeDir::~ChangeDir()
{
    if (!m_old.empty() && chdir(m_old.c_str()) != 0) {
    }
}

} // namespace qortest
