// The TCP link to the scale's command port.
#include "link/QorScaleMk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <string>

#include "platform/SysText.h"
#include "platform/Ticks.h"

namespace {

const unsigned kMaxFrame = 3072;
const unsigned kMaxAnswer = 1024;
#ifndef QOR_FUZZ_SHORT_WAITS
const uint32_t kConnectPollMs = 32;
const uint32_t kConnectLimitMs = 2048;
const uint32_t kFirstByteMs = 256;
const uint32_t kSilenceMs = 80;
const uint32_t kReadPauseMs = 24;
const uint32_t kAnswerLimitMs = 1280;
#else
// Fuzzing build only: its in-process scale writes each answer whole at once,
// so the waits shrink to keep the runs fast.
const uint32_t kConnectPollMs = 1;
const uint32_t kConnectLimitMs = 64;
const uint32_t kFirstByteMs = 8;
const uint32_t kSilenceMs = 0;
const uint32_t kReadPauseMs = 1;
const uint32_t kAnswerLimitMs = 16;
#endif

bool IsLinkDead(int err)
{
    return err == ECONNRESET || err == EPIPE || err == ENOTCONN || err == ECONNABORTED || err == ETIMEDOUT ||
           err == EHOSTUNREACH || err == ENETUNREACH;
}

} // namespace

bool CQorScaleMk::Open(const char* address, int port)
{
    m_eErr = errNone;
    m_achErrText[0] = 0;
    m_eLinkErr = errNone;
    m_achLinkReason[0] = 0;
    if (!address)
        address = "";

    if (m_Link.Handle != qor::kNoSocket) {
        if (std::strcmp(address, m_Link.Address) == 0 && port == m_Link.Port) {
            std::snprintf(m_Link.Address, sizeof m_Link.Address, "%s", address);
            m_Link.Port = port;
            return true;
        }
        Close();
    }

    // A port out of range is no endpoint: it is never cut to another one.
    if (!*address || !qor::PortInRange(port))
        return LinkDown(errNoEndpoint, nullptr);
    if (std::strlen(address) > sizeof m_Link.Address - 1) {
        // The link record holds 23 characters: a longer name cannot be the
        // scale's address.
        return LinkDown(errAddress, nullptr);
    }

    ++m_WsaData.uiStartups;

    char detail[512];
    qor::AddressList* addresses = nullptr;
    int rc = qor::ResolveIPv4(address, port, &addresses);
    if (rc != 0) {
        // The system's text, then the resolver's name for its result.
        int sysErr = rc == EAI_SYSTEM ? errno : rc;
        Wch2Ch(sysErr, detail, sizeof detail);
        const char* name = qor::ResolverResultName(rc);
        std::string reason = detail;
        reason += name ? std::string(" ") + name : std::string(" iResult=??");
        qor::FreeAddresses(addresses);
        m_Link.Handle = qor::kNoSocket;
        return LinkDown(errAddress, reason.c_str());
    }

    qor::SocketHandle s = qor::CreateSocketFor(addresses);
    bool ok = false;
    eErr failed = errNoLink;
    detail[0] = 0;
    if (s == qor::kNoSocket) {
        failed = errSocketCreate;
        Wch2Ch(qor::LastSocketError(), detail, sizeof detail);
    } else if (qor::SetNonBlocking(s)) {
        qor::StartConnect(s, addresses);
        // The connection counts as made once the socket turns writable with
        // no pending error; a refusal waits out the limit like silence does.
        uint64_t start = qor::TickCount64();
        qor::SleepMs(kConnectPollMs);
        for (;;) {
            uint64_t elapsed = qor::TickCount64() - start;
            if (elapsed >= kConnectLimitMs)
                break;
            int remaining = static_cast<int>(kConnectLimitMs - elapsed);
            int w = qor::WaitWritable(s, remaining);
            if (w == 1) {
                if (qor::SocketError(s) == 0) {
                    ok = true;
                    break;
                }
                elapsed = qor::TickCount64() - start;
                if (elapsed < kConnectLimitMs)
                    qor::SleepMs(static_cast<uint32_t>(kConnectLimitMs - elapsed));
                break;
            }
            if (w < 0)
                qor::SleepMs(kConnectPollMs);
        }
    }
    qor::FreeAddresses(addresses);

    if (!ok) {
        qor::CloseSocket(s);
        m_Link.Handle = qor::kNoSocket;
        return LinkDown(failed, detail);
    }
    std::snprintf(m_Link.Address, sizeof m_Link.Address, "%s", address);
    m_Link.Port = port;
    m_Link.Handle = s;
    return true;
}

void CQorScaleMk::Close()
{
    if (m_Link.Handle == qor::kNoSocket)
        return;
    qor::ShutdownBoth(m_Link.Handle);
    qor::CloseSocket(m_Link.Handle);
    std::memset(m_Link.Address, 0, sizeof m_Link.Address);
    m_Link.Port = 0;
    m_Link.Handle = qor::kNoSocket;
    // Closed on purpose: no failure stands for it.
    m_eLinkErr = errNone;
    m_achLinkReason[0] = 0;
}

bool CQorScaleMk::OpenDevice(const char* address, int port)
{
    return Open(address, port);
}

void CQorScaleMk::CloseDevice()
{
    Close();
}

void CQorScaleMk::LinkLost(int err)
{
    // An orderly close by the scale carries no errno of its own: the link is
    // then simply no longer connected.
    char reason[512] = {};
    Wch2Ch(err ? err : ENOTCONN, reason, sizeof reason);
    Close();
    LinkDown(errLinkLost, reason);
}

void CQorScaleMk::LinkMissing()
{
    if (m_eLinkErr == errLinkLost)
        ErrorSet(errLinkLost);
}

bool CQorScaleMk::LinkDown(eErr code, const char* reason)
{
    ErrorSet(code);
    m_eLinkErr = code;
    std::snprintf(m_achLinkReason, sizeof m_achLinkReason, "%s", reason ? reason : "");
    ErrorAccumDetail(m_achLinkReason);
    m_bLinkReasonShown = true;
    return false;
}

CQorScaleMk::eErr CQorScaleMk::LinkFailureReport()
{
    eErr code = m_eLinkErr;
    if (code == errNone)
        code = !m_ScaleConn.Address[0] || !qor::PortInRange(m_ScaleConn.Port) ? errNoEndpoint : errNoLink;
    // A reason given before the error details were last emptied (by a
    // connection attempt ahead of a command document) is given again.
    if (!m_bLinkReasonShown)
        ErrorAccumDetail(m_achLinkReason);
    m_bLinkReasonShown = true;
    return code;
}

bool CQorScaleMk::DataWrite(const unsigned char* data, unsigned len)
{
    if (m_Link.Handle == qor::kNoSocket) {
        LinkMissing();
        return false;
    }
    if (len > kMaxFrame)
        return false;

    // Whatever is still waiting on the link (a late answer to an earlier
    // command, the rest of an over-long answer) is not this command's answer.
    unsigned char drop[1024];
    for (;;) {
        long n = qor::RecvSome(m_Link.Handle, drop, sizeof drop);
        if (n > 0)
            continue;
        if (n == -2)
            break;
        // The scale closed or reset the connection.
        LinkLost(n == 0 ? 0 : qor::LastSocketError());
        return false;
    }

    long sent = qor::SendAll(m_Link.Handle, data, len);
    if (sent < 0) {
        int err = qor::LastSocketError();
        if (IsLinkDead(err))
            LinkLost(err);
        else
            ErrorSet(errSocketWrite);
        return false;
    }
    return static_cast<unsigned>(sent) == len;
}

bool CQorScaleMk::DataRead(unsigned char* out, unsigned* len)
{
    if (m_Link.Handle == qor::kNoSocket) {
        LinkMissing();
        return false;
    }
    unsigned char area[kMaxAnswer];
    unsigned have = 0;
    uint64_t reference = qor::TickCount64();
    bool closed = false;
    int closedError = 0;
    for (;;) {
        uint32_t limit = have == 0 ? kFirstByteMs : kSilenceMs;
        uint64_t elapsed = qor::TickCount64() - reference;
        if (elapsed >= limit)
            break;
        int r = qor::WaitReadable(m_Link.Handle, static_cast<int>(limit - elapsed));
        if (r == 0)
            break;
        if (r < 0) {
            closed = true;
            closedError = qor::LastSocketError();
            break;
        }
        long n = qor::RecvSome(m_Link.Handle, area + have, kMaxAnswer - have);
        if (n == -2)
            continue;
        if (n <= 0) {
            closed = true;
            closedError = n == 0 ? 0 : qor::LastSocketError();
            break;
        }
        have += static_cast<unsigned>(n);
        if (have >= kMaxAnswer)
            break;
        reference = qor::TickCount64();
    }
    if (closed) {
        // A dead connection is closed here, so the next connection attempt
        // to the same endpoint connects anew; until then every command
        // learns that the link was lost.
        LinkLost(closedError);
    }
    if (have == 0)
        return false;
    if (out)
        std::memcpy(out, area, have);
    if (len)
        *len = have;
    return true;
}

bool CQorScaleMk::GetAnswer(unsigned char* out, unsigned* len, const AnswerKeyTAG* key)
{
    if (!out)
        return false;
    unsigned char area[kMaxAnswer];
    std::memset(area, 0, sizeof area);
    unsigned got = 0;
    unsigned at = 0;
    uint64_t start = qor::TickCount64();
    for (;;) {
        if (DataRead(area, &got)) {
            // An answer that does not name what was asked is a late one to
            // an earlier frame: the awaited one may still come.
            unsigned size = got;
            if (!key || AnswerFind(area, got, *key, &at, &size)) {
                got = size;
                break;
            }
            got = 0;
        }
        if (m_Link.Handle == qor::kNoSocket)
            break;
        qor::SleepMs(kReadPauseMs);
        if (qor::TickCount64() - start >= kAnswerLimitMs)
            break;
    }
    if (got == 0)
        return false;
    std::memmove(out, area + at, got);
    if (len)
        *len = got;
    return true;
}
