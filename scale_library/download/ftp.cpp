// FTP client of the scale's image folder.
#include "download/ftp.h"

#include <cstring>

ftp::ftp() : m_hSession(nullptr), m_achHost{}, m_uiLastError(0), m_achUser{}, m_achPassword{}, m_iPort(21)
{
}

ftp::~ftp()
{
    CloseSession();
}

void ftp::CloseSession()
{
    m_hSession = nullptr;
}

bool ftp::SetHost(const char*) { return false; }
bool ftp::FileExists(const char*) { return false; }
bool ftp::Upload(const char*, const char*, const char*, ResultDataTAG* r) { if (r) std::memset(r, 0, sizeof *r); return false; }
bool ftp::Delete(const char*, const char*, ResultDataTAG* r) { if (r) std::memset(r, 0, sizeof *r); return false; }
void ftp::SetLogin(const char*, const char*) {}
void ftp::SetPort(int port) { m_iPort = port; }
