// A temporary folder removed with everything in it, and a scoped change
// of the current folder.
#pragma once
#include <string>

namespace qortest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    // Writes a file below the folder; returns its full path.
    std::string Write(const std::string& name, const std::string& content) const;

private:
    std::string m_path;
};

// Changes the current folder for the scope. The current folder is process
// state: tests that use this must not run in threads of the same process.
class ChangeDir {
public:
    explicit ChangeDir(const std::string& path);
    ~ChangeDir();

private:
    std::string m_old;
};

} // namespace qortest
